// The music-tag comparison: recognises an audio file by its content, keeps the one format reader that
// accepted it, and builds the file's tag key from the values selected in the settings.
#pragma once

#include "core/zuqSettings.h"

#include <QString>
#include <QStringList>
#include <memory>

class TFLACfile;
class TOggVorbis;
class TWMAfile;
class TRealMediaFile;
class TMP4Tags;
class TMPEGaudio;
namespace zuqTags {
class TNativeNameBinding;
}

class TAudioParserClass {
 public:
  virtual ~TAudioParserClass();
  // A parser holding the first reader that accepts the file (MPEG audio, MP4, FLAC, Ogg Vorbis, WMA,
  // RealMedia, in that order), or nullptr when none does. The file's name plays no part.
  static std::unique_ptr<TAudioParserClass> Recognize(const QString& AFileName);

  QString Title() const;
  QString Artist() const;
  QString Album() const;
  QString Track() const;
  QString Year() const;
  QString Genre() const;
  QString Duration() const;
  QString BitRate() const;
  // Name of the format whose reader accepted the file ("MPEG", "MP4", "FLAC", "OggVorbis", "WMA",
  // "RealMedia"), for diagnostics.
  QString FormatName() const;

 private:
  TAudioParserClass();

  std::unique_ptr<TFLACfile> fFLAC;
  std::unique_ptr<TOggVorbis> fOGG;
  std::unique_ptr<TWMAfile> fWMA;
  std::unique_ptr<TRealMediaFile> fRM;
  std::unique_ptr<TMP4Tags> fMP4;
  std::unique_ptr<TMPEGaudio> fMPA;
};

// Stop check polled before a file is opened; nullptr, the default, never stops. The scan engine sets none: it
// checks its own run's stop flag before it asks for a file's tags.
using TMusicTagCancelCheck = bool (*)();
void SetMusicTagCancelCheck(TMusicTagCancelCheck Check);

// Key of one file from the tags selected in Options; when List is not null, the eight lines "Title", "Artist",
// "Album", "Track", "Year", "Genre", "Duration", "BitRate" (name=value) are appended to it. Strict: a selected
// tag that is missing empties the key and leaves the list alone.
void BuildMusicTagKey(const QString& FileName, QStringList* List, bool Strict, QString& Key,
                      TMusicTagsOptions Options);
// The same with the settings' MusicTagsOptions.
void BuildMusicTagKey(const QString& FileName, QStringList* List, bool Strict, QString& Key);
// The same for a file known by its native path bytes, so that names which are not valid UTF-8 can be read.
void BuildMusicTagKey(const QByteArray& NativeFileName, QStringList* List, bool Strict, QString& Key,
                      TMusicTagsOptions Options);
void BuildMusicTagKey(const QByteArray& NativeFileName, QStringList* List, bool Strict, QString& Key);

// A key as the scan compares keys: in Unicode's composed form (a title tagged on a Mac is decomposed) and in lower
// case. Two files are tagged alike when their folded keys are equal.
QString MusicTagKeyFolded(const QString& Key);

// For callers that hand the display name on (the folder walk): while an object lives, the tag readers on this
// thread open FileName through NativeFileName, its bytes on disk. An empty NativeFileName binds nothing.
class TMusicTagNativeName {
 public:
  TMusicTagNativeName(const QString& FileName, const QByteArray& NativeFileName);
  ~TMusicTagNativeName();
  TMusicTagNativeName(const TMusicTagNativeName&) = delete;
  TMusicTagNativeName& operator=(const TMusicTagNativeName&) = delete;

 private:
  std::unique_ptr<zuqTags::TNativeNameBinding> fBinding;
};
