// Every audio tag reader on any bytes, each on its own and through the recogniser that picks one.
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/tags/APETag.h"
#include "engine/tags/FLACfile.h"
#include "engine/tags/ID3v1.h"
#include "engine/tags/ID3v2.h"
#include "engine/tags/MPEGaudio.h"
#include "engine/tags/OggVorbis.h"
#include "engine/tags/RMFile.h"
#include "engine/tags/WMAfile.h"
#include "engine/tags/zuqAudioTag.h"
#include "engine/tags/zuqMP4Tags.h"

namespace {

// Each call builds a fresh reader, so nothing left by an earlier format's read carries over into
// the next; what it reads is dropped, and only a crash, a sanitizer report or the input budget
// counts.
template <typename TReader>
void Read(const QString& Name) {
  TReader Reader;
  Reader.ReadFromFile(Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  twinlark::fuzz::Setup();
  // The budget lives until the function returns, so all nine readers and the key builder share one
  // heap and time bound.
  const twinlark::fuzz::TInputBudget Heap(Size);
  // The memory file outlives each input; every Write replaces its content under the same name.
  static twinlark::fuzz::TMemoryFile File;
  File.Write(Data, Size);
  const QString& Name = File.Name();
  Read<TID3v1>(Name);
  Read<TID3v2>(Name);
  Read<TAPETag>(Name);
  Read<TMPEGaudio>(Name);
  Read<TFLACfile>(Name);
  Read<TOggVorbis>(Name);
  Read<TWMAfile>(Name);
  Read<TRealMediaFile>(Name);
  Read<TMP4Tags>(Name);
  QStringList Lines;
  QString Key;
  // Lines and Key are only filled and dropped.
  BuildMusicTagKey(Name, &Lines, false, Key);
  return 0;
}
