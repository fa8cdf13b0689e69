#pragma once
// The ".dup" result file: UTF-8 text (byte-order mark, CR LF lines, first line "[Version 4]", one line of
// 29 fields per visible item, each field followed by "[,]") compressed with zlib at the highest level; the
// first two little-endian 32-bit words of the compressed stream are XORed with two fixed masks.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace DupFile {

constexpr std::uint32_t Mask1 = 0x5A17C3E9u;
constexpr std::uint32_t Mask2 = 0x2B8D46F1u;
// Upper bounds for reading: the file on disk and its inflated text. A result of a million files inflates to
// a few hundred megabytes at most; anything larger is not one of ours.
constexpr std::int64_t MaxFileSize = std::int64_t(1) << 30;
constexpr std::int64_t MaxInflatedSize = std::int64_t(1) << 30;
// What the items of one loaded file may take in memory (estimated from their fields), so that a file of
// millions of tiny lines stays near the size of its text.
constexpr std::int64_t MaxLoadedBytes = MaxInflatedSize;
// The file system's limits: a name of at most 255 bytes, a path (folder, "/", name) of at most 4,096 bytes.
// Items beyond them are neither written nor read.
constexpr int MaxNameBytes = 255;
constexpr int MaxPathBytes = 4096;
// No line of ours comes near this (names and paths are limited, tag texts are short); a longer one is damage.
constexpr int MaxLineBytes = 1 << 20;
// Sizes above 2^62 are no file's: refused when read, so that sums of a few of them cannot overflow.
constexpr std::int64_t MaxItemSize = std::int64_t(1) << 62;
constexpr int FieldCount = 29;
inline const char* const Separator = "[,]";
inline const char* const VersionLine = "[Version 4]";
inline const char* const AutoSaveFileName = "AutoSaveLastScanResults.dup";

// Compresses Text at the highest level and masks the first two words.
QByteArray Pack(const QByteArray& Text);
// Unmasks and inflates Data (in pieces of 65,535 bytes, at most Limit bytes of output). False, with
// ErrorText, for a stream that is damaged, cut off, foreign, too large or followed by more bytes.
bool Unpack(const QByteArray& Data, QByteArray& Text, QString* ErrorText = nullptr,
            std::int64_t Limit = MaxInflatedSize);
// XOR of the first two little-endian 32-bit words with the masks (its own inverse); shorter data is left alone.
void ApplyMasks(QByteArray& Data);

// Unmasks and inflates a result file handed over in pieces of any size, and passes the text on in pieces of
// at most 65,535 bytes as it comes, so that neither the file nor its text is ever held whole.
class TInflater {
 public:
  // Takes each piece of text; returns false to stop (Feed then fails with the sink's own reason).
  using TSink = std::function<bool(const char* Text, std::size_t Size)>;
  explicit TInflater(TSink Sink, std::int64_t Limit = MaxInflatedSize);
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // False, with Error, when the data is damaged, the text passes Limit, bytes follow the end of the stream
  // (trailing garbage, a second stream), or the sink stopped.
  bool Feed(const char* Data, std::size_t Size);
  // The input has ended: false, with Error, when the stream was too short or cut off.
  bool Finish();
  const QString& Error() const { return fError; }
  bool SinkStopped() const { return fSinkStopped; }

 private:
  bool Inflate(const unsigned char* Data, std::size_t Size);
  bool Fail(const QString& Why);

  struct TState;
  std::unique_ptr<TState> fState;
  TSink fSink;
  std::int64_t fLimit;
  std::int64_t fOut = 0;
  unsigned char fHead[8] = {};
  int fHeadSize = 0;
  bool fEnded = false;
  bool fFailed = false;
  bool fSinkStopped = false;
  QString fError;
};

}  // namespace DupFile

// S := "[Version 4]", the version line of the result file (a saved scan stores it as its file version).
void GetDupFileVersion(QString& S);

// The cause a ".dup" list was refused for (as LoadFromFile's log line gives it), in the program's language: the
// cause's form is translated and its figures put in again; the fault after "line %1: " is translated too. A text
// of no known form (a system error, translated where it was made) stays as it is.
QString ShownResultFileCause(const QString& Why);
// Every form ShownResultFileCause knows, as the language files carry them.
QStringList ResultFileCauseForms();

// Lets the engine save its result automatically at the end of a scan (TScanEngine::Hooks.AutoSave).
void RegisterResultFileHooks();
