#include "engine/tags/zuqAudioTag.h"

#include "engine/tags/FLACfile.h"
#include "engine/tags/MPEGaudio.h"
#include "engine/tags/OggVorbis.h"
#include "engine/tags/RMFile.h"
#include "engine/tags/WMAfile.h"
#include "engine/tags/zuqMP4Tags.h"
#include "engine/tags/zuqTagIO.h"
#include "core/zuqScanLog.h"
#include "platform/zuqFileOpen.h"

#include <QFile>
#include <QLocale>
#include <atomic>
#include <exception>

using zuqTags::trimText;

namespace {

std::atomic<TMusicTagCancelCheck> gCancelCheck{nullptr};

QString durationText(double seconds) {
  // General format, up to 15 significant digits, with the program's decimal separator.
  QString s = QString::number(seconds, 'g', 15);
  const QString point = QLocale().decimalPoint();
  if (point != QStringLiteral(".")) s.replace(u'.', point);
  return s;
}

// Each property guards its own reading: a failure gives empty text.
template <typename F>
QString guarded(F&& f) {
  try {
    return f();
  } catch (const std::exception&) {
    return {};
  }
}

// Which tag of an MPEG file shows its values: chosen by existence, not field by field.
enum class MpegTag { ID3v2, ID3v1, APE, None };
MpegTag mpegTag(const TMPEGaudio& m) {
  if (m.ID3v2().Exists()) return MpegTag::ID3v2;
  if (m.ID3v1().Exists()) return MpegTag::ID3v1;
  if (m.APEtag().Exists()) return MpegTag::APE;
  return MpegTag::None;
}

}  // namespace

void SetMusicTagCancelCheck(TMusicTagCancelCheck Check) { gCancelCheck.store(Check); }

TAudioParserClass::TAudioParserClass() = default;
TAudioParserClass::~TAudioParserClass() = default;

std::unique_ptr<TAudioParserClass> TAudioParserClass::Recognize(const QString& AFileName) {
  std::unique_ptr<TAudioParserClass> p(new TAudioParserClass());
  {
    auto r = std::make_unique<TMPEGaudio>();
    if (r->ReadFromFile(AFileName) && r->Valid()) {
      p->fMPA = std::move(r);
      return p;
    }
  }
  // A name that leads to a pipe, socket or device now (it was a file when its folder was listed) is said once,
  // not by every reader.
  if (zuqTags::lastOpenError() == twinlark::platform::ErrNotRegularFile) {
    GetLogger().WriteLog(QStringLiteral("Cannot read the tags of \"") + AFileName + QStringLiteral("\": ") +
                             twinlark::platform::OpenErrorText(twinlark::platform::ErrNotRegularFile),
                         lsvWarning);
    return nullptr;
  }
  {
    auto r = std::make_unique<TMP4Tags>();
    if (r->ReadFromFile(AFileName) && r->IsValid()) {
      p->fMP4 = std::move(r);
      return p;
    }
  }
  {
    auto r = std::make_unique<TFLACfile>();
    if (r->ReadFromFile(AFileName) && r->Exists() && r->Valid()) {
      p->fFLAC = std::move(r);
      return p;
    }
  }
  {
    auto r = std::make_unique<TOggVorbis>();
    if (r->ReadFromFile(AFileName) && r->Valid()) {
      p->fOGG = std::move(r);
      return p;
    }
  }
  {
    auto r = std::make_unique<TWMAfile>();
    if (r->ReadFromFile(AFileName) && r->Valid()) {
      p->fWMA = std::move(r);
      return p;
    }
  }
  {
    auto r = std::make_unique<TRealMediaFile>();
    if (r->ReadFromFile(AFileName) && r->IsValid()) {
      p->fRM = std::move(r);
      return p;
    }
  }
  return nullptr;
}

QString TAudioParserClass::FormatName() const {
  if (fMPA) return QStringLiteral("MPEG");
  if (fMP4) return QStringLiteral("MP4");
  if (fFLAC) return QStringLiteral("FLAC");
  if (fOGG) return QStringLiteral("OggVorbis");
  if (fWMA) return QStringLiteral("WMA");
  if (fRM) return QStringLiteral("RealMedia");
  return {};
}

QString TAudioParserClass::Title() const {
  return guarded([&]() -> QString {
    if (fMPA) {
      switch (mpegTag(*fMPA)) {
        case MpegTag::ID3v2: return fMPA->ID3v2().Title();
        case MpegTag::ID3v1: return fMPA->ID3v1().Title();
        case MpegTag::APE: return fMPA->APEtag().SeekField("TITLE");
        case MpegTag::None: return {};
      }
    }
    if (fMP4) return fMP4->Title();
    if (fFLAC) return fFLAC->Title;
    if (fOGG) return fOGG->Title();
    if (fWMA) return fWMA->Title();
    if (fRM) return fRM->Title();
    return {};
  });
}

QString TAudioParserClass::Artist() const {
  return guarded([&]() -> QString {
    if (fMPA) {
      switch (mpegTag(*fMPA)) {
        case MpegTag::ID3v2: return fMPA->ID3v2().Artist();
        case MpegTag::ID3v1: return fMPA->ID3v1().Artist();
        case MpegTag::APE: return fMPA->APEtag().SeekField("ARTIST");
        case MpegTag::None: return {};
      }
    }
    if (fMP4) return fMP4->Artist();
    if (fFLAC) return fFLAC->Artist;
    if (fOGG) return fOGG->Artist();
    if (fWMA) return fWMA->Artist();
    if (fRM) return fRM->Author();
    return {};
  });
}

QString TAudioParserClass::Album() const {
  return guarded([&]() -> QString {
    if (fMPA) {
      switch (mpegTag(*fMPA)) {
        case MpegTag::ID3v2: return fMPA->ID3v2().Album();
        case MpegTag::ID3v1: return fMPA->ID3v1().Album();
        case MpegTag::APE: return fMPA->APEtag().SeekField("ALBUM");
        case MpegTag::None: return {};
      }
    }
    if (fMP4) return fMP4->Album();
    if (fFLAC) return fFLAC->Album;
    if (fOGG) return fOGG->Album();
    if (fWMA) return fWMA->Album();
    return {};
  });
}

QString TAudioParserClass::Track() const {
  return guarded([&]() -> QString {
    if (fMPA) {
      switch (mpegTag(*fMPA)) {
        case MpegTag::ID3v2: return QString::number(fMPA->ID3v2().Track());
        case MpegTag::ID3v1: return QString::number(fMPA->ID3v1().Track());
        case MpegTag::APE: return fMPA->APEtag().SeekField("TRACKNUMBER");
        case MpegTag::None: return {};
      }
    }
    if (fMP4) return QString::number(fMP4->Track());
    if (fFLAC) return fFLAC->TrackString;
    if (fOGG) return QString::number(fOGG->Track());
    if (fWMA) return QString::number(fWMA->Track());
    return {};
  });
}

QString TAudioParserClass::Year() const {
  return guarded([&]() -> QString {
    if (fMPA) {
      switch (mpegTag(*fMPA)) {
        case MpegTag::ID3v2: return fMPA->ID3v2().Year();
        case MpegTag::ID3v1: return fMPA->ID3v1().Year();
        case MpegTag::APE: return fMPA->APEtag().SeekField("DATE") + fMPA->APEtag().SeekField("YEAR");
        case MpegTag::None: return {};
      }
    }
    if (fMP4) return fMP4->Year();
    if (fFLAC) return fFLAC->Year;
    if (fOGG) return fOGG->Date();
    if (fWMA) return fWMA->Year();
    return {};
  });
}

QString TAudioParserClass::Genre() const {
  return guarded([&]() -> QString {
    if (fMPA) {
      switch (mpegTag(*fMPA)) {
        case MpegTag::ID3v2: return fMPA->ID3v2().Genre();
        case MpegTag::ID3v1: return fMPA->ID3v1().Genre();
        case MpegTag::APE: return fMPA->APEtag().SeekField("GENRE");
        case MpegTag::None: return {};
      }
    }
    if (fMP4) return fMP4->Genre();
    if (fFLAC) return fFLAC->Genre;
    if (fOGG) return fOGG->Genre();
    if (fWMA) return fWMA->Genre();
    return {};
  });
}

QString TAudioParserClass::Duration() const {
  return guarded([&]() -> QString {
    if (fMPA) return durationText(fMPA->Duration());
    if (fMP4) return durationText(fMP4->Duration());
    if (fFLAC) return durationText(fFLAC->Duration());
    if (fOGG) return durationText(fOGG->Duration());
    if (fWMA) return durationText(fWMA->Duration());
    return {};
  });
}

QString TAudioParserClass::BitRate() const {
  return guarded([&]() -> QString {
    if (fMPA) return QString::number(fMPA->BitRate());
    if (fMP4) return QString::number(fMP4->BitRate());
    if (fFLAC) return QString::number(fFLAC->Bitrate());
    if (fOGG) return QString::number(fOGG->BitRate());
    if (fWMA) return QString::number(fWMA->BitRate());
    return {};
  });
}

void BuildMusicTagKey(const QString& FileName, QStringList* List, bool Strict, QString& Key,
                      TMusicTagsOptions Options) {
  Key.clear();
  const TMusicTagCancelCheck cancelled = gCancelCheck.load();
  if (cancelled && cancelled()) return;
  std::unique_ptr<TAudioParserClass> parser;
  try {
    parser = TAudioParserClass::Recognize(FileName);
  } catch (const std::exception&) {
    return;
  }
  if (!parser) return;
  static const char* const kNames[8] = {"Title", "Artist", "Album", "Track", "Year", "Genre", "Duration", "BitRate"};
  const QString values[8] = {trimText(parser->Title()),    trimText(parser->Artist()),
                             trimText(parser->Album()),    trimText(parser->Track()),
                             trimText(parser->Year()),     trimText(parser->Genre()),
                             trimText(parser->Duration()), trimText(parser->BitRate())};
  static const TMusicTagsOption kMembers[8] = {mtTitle, mtArtist, mtAlbum, mtTrack,
                                               mtYear,  mtGenre,  mtDuration, mtBitRate};
  for (int i = 0; i < 8; ++i) {
    if (!Options.Contains(kMembers[i])) continue;
    const bool missing = values[i].isEmpty() || (kMembers[i] == mtTrack && values[i] == QStringLiteral("0"));
    if (missing) {
      if (Strict) {
        Key.clear();
        return;
      }
      continue;
    }
    Key += values[i];
  }
  if (List) {
    for (int i = 0; i < 8; ++i) List->append(QString::fromLatin1(kNames[i]) + u'=' + values[i]);
  }
}

QString MusicTagKeyFolded(const QString& Key) { return Key.normalized(QString::NormalizationForm_C).toLower(); }

void BuildMusicTagKey(const QString& FileName, QStringList* List, bool Strict, QString& Key) {
  // Read without the settings lock: the scan thread polls no lock, and the option set is a plain value.
  BuildMusicTagKey(FileName, List, Strict, Key, Settings.MusicTagsOptions);
}

void BuildMusicTagKey(const QByteArray& NativeFileName, QStringList* List, bool Strict, QString& Key,
                      TMusicTagsOptions Options) {
  const QString display = QFile::decodeName(NativeFileName);
  const zuqTags::TNativeNameBinding binding(display, NativeFileName);
  BuildMusicTagKey(display, List, Strict, Key, Options);
}

void BuildMusicTagKey(const QByteArray& NativeFileName, QStringList* List, bool Strict, QString& Key) {
  BuildMusicTagKey(NativeFileName, List, Strict, Key, Settings.MusicTagsOptions);
}

TMusicTagNativeName::TMusicTagNativeName(const QString& FileName, const QByteArray& NativeFileName) {
  if (!NativeFileName.isEmpty()) fBinding = std::make_unique<zuqTags::TNativeNameBinding>(FileName, NativeFileName);
}

TMusicTagNativeName::~TMusicTagNativeName() = default;
