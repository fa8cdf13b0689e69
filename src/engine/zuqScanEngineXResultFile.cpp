// Saving and loading the ".dup" result file.
#include "engine/zuqScanEngineXResultFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsDate.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqLeftOutRows.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqPictureDecode.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqSoundPrint.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqIniFile.h"

namespace DupFile {

void ApplyMasks(QByteArray& Data) {
  if (Data.size() < 8) return;
  auto Xor = [&](int Offset, std::uint32_t Mask) {
    for (int I = 0; I < 4; ++I) {
      Data[Offset + I] = static_cast<char>(static_cast<std::uint8_t>(Data[Offset + I]) ^ ((Mask >> (8 * I)) & 0xFF));
    }
  };
  Xor(0, Mask1);
  Xor(4, Mask2);
}

QByteArray Pack(const QByteArray& Text) {
  uLongf Size = compressBound(static_cast<uLong>(Text.size()));
  QByteArray Out(static_cast<qsizetype>(Size), Qt::Uninitialized);
  const int Rc = compress2(reinterpret_cast<Bytef*>(Out.data()), &Size,
                           reinterpret_cast<const Bytef*>(Text.constData()), static_cast<uLong>(Text.size()),
                           Z_BEST_COMPRESSION);
  if (Rc != Z_OK) throw std::runtime_error("Compression of the result file failed");
  Out.resize(static_cast<qsizetype>(Size));
  ApplyMasks(Out);
  return Out;
}

// Packs the text of a result file piece by piece, so a list of millions of rows is never held whole as text
// beside its items: only the packed bytes grow, at a tenth or so of the text's size.
class TPacker {
 public:
  TPacker() {
    if (deflateInit(&fZ, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("Compression of the result file failed");
  }
  ~TPacker() { deflateEnd(&fZ); }
  TPacker(const TPacker&) = delete;
  TPacker& operator=(const TPacker&) = delete;
  void Add(const QByteArray& Text) { Run(Text, Z_NO_FLUSH); }
  QByteArray Finish() {
    Run(QByteArray(), Z_FINISH);
    ApplyMasks(fOut);
    return std::move(fOut);
  }

 private:
  void Run(const QByteArray& Text, int Flush) {
    fZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.constData()));
    fZ.avail_in = static_cast<uInt>(Text.size());
    for (;;) {
      unsigned char Buf[1 << 16];
      fZ.next_out = Buf;
      fZ.avail_out = sizeof Buf;
      const int Rc = deflate(&fZ, Flush);
      if (Rc == Z_STREAM_ERROR) throw std::runtime_error("Compression of the result file failed");
      fOut.append(reinterpret_cast<const char*>(Buf), static_cast<qsizetype>(sizeof Buf - fZ.avail_out));
      if (Flush == Z_FINISH ? Rc == Z_STREAM_END : (fZ.avail_in == 0 && fZ.avail_out != 0)) break;
    }
  }
  z_stream fZ{};
  QByteArray fOut;
};

struct TInflater::TState {
  z_stream Z{};
  bool Ready = false;
  ~TState() {
    if (Ready) inflateEnd(&Z);
  }
};

TInflater::TInflater(TSink Sink, std::int64_t Limit)
    : fState(std::make_unique<TState>()), fSink(std::move(Sink)), fLimit(Limit) {
  fState->Ready = inflateInit(&fState->Z) == Z_OK;
  if (!fState->Ready) Fail(QStringLiteral("inflate could not start"));
}

TInflater::~TInflater() = default;

bool TInflater::Fail(const QString& Why) {
  if (!fFailed) fError = Why;
  fFailed = true;
  return false;
}

bool TInflater::Feed(const char* Data, std::size_t Size) {
  if (fFailed) return false;
  if (Size == 0) return true;
  if (fEnded) return Fail(QStringLiteral("more data follows the end of the compressed stream"));
  const auto* In = reinterpret_cast<const unsigned char*>(Data);
  // The first eight bytes are masked: gather them, unmask, and inflate them before the rest.
  if (fHeadSize < 8) {
    const std::size_t Take = std::min<std::size_t>(Size, static_cast<std::size_t>(8 - fHeadSize));
    std::memcpy(fHead + fHeadSize, In, Take);
    fHeadSize += static_cast<int>(Take);
    In += Take;
    Size -= Take;
    if (fHeadSize < 8) return true;
    for (int I = 0; I < 4; ++I) {
      fHead[I] ^= static_cast<unsigned char>((Mask1 >> (8 * I)) & 0xFF);
      fHead[4 + I] ^= static_cast<unsigned char>((Mask2 >> (8 * I)) & 0xFF);
    }
    if (!Inflate(fHead, 8)) return false;
    if (Size == 0) return true;
    if (fEnded) return Fail(QStringLiteral("more data follows the end of the compressed stream"));
  }
  return Inflate(In, Size);
}

bool TInflater::Inflate(const unsigned char* Data, std::size_t Size) {
  z_stream& Z = fState->Z;
  constexpr unsigned Piece = 65535;
  unsigned char Buffer[Piece];
  while (Size > 0) {
    // avail_in is 32 bits wide: hand very large pieces over in parts.
    const uInt Now = static_cast<uInt>(std::min<std::size_t>(Size, 1u << 30));
    Z.next_in = const_cast<Bytef*>(Data);
    Z.avail_in = Now;
    do {
      Z.next_out = Buffer;
      Z.avail_out = Piece;
      const int Rc = inflate(&Z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that this input is used up; more may follow.
      if (Rc != Z_OK && Rc != Z_STREAM_END && Rc != Z_BUF_ERROR) {
        return Fail(QStringLiteral("the compressed data is damaged (zlib %1)").arg(Rc));
      }
      const std::size_t Got = Piece - Z.avail_out;
      if (fOut + static_cast<std::int64_t>(Got) > fLimit) {
        return Fail(QStringLiteral("the inflated data exceeds %1 bytes").arg(fLimit));
      }
      fOut += static_cast<std::int64_t>(Got);
      if (Got > 0 && !fSink(reinterpret_cast<const char*>(Buffer), Got)) {
        fSinkStopped = true;
        return Fail(QString());
      }
      if (Rc == Z_STREAM_END) {
        fEnded = true;
        if (Z.avail_in > 0 || Size > Now) {
          return Fail(QStringLiteral("more data follows the end of the compressed stream"));
        }
        return true;
      }
    } while (Z.avail_out == 0);
    // With room left for output, inflate has taken all of its input.
    if (Z.avail_in != 0) return Fail(QStringLiteral("the compressed data is damaged"));
    Data += Now;
    Size -= Now;
  }
  return true;
}

bool TInflater::Finish() {
  if (fFailed) return false;
  if (fHeadSize < 8) return Fail(QStringLiteral("the file is too short"));
  if (!fEnded) return Fail(QStringLiteral("the compressed data is cut off"));
  return true;
}

bool Unpack(const QByteArray& Data, QByteArray& Text, QString* ErrorText, std::int64_t Limit) {
  Text.clear();
  TInflater Inflater(
      [&](const char* Piece, std::size_t Size) {
        Text.append(Piece, static_cast<qsizetype>(Size));
        return true;
      },
      Limit);
  if (Inflater.Feed(Data.constData(), static_cast<std::size_t>(Data.size())) && Inflater.Finish()) return true;
  if (ErrorText) *ErrorText = Inflater.Error();
  Text.clear();
  return false;
}

}  // namespace DupFile

void GetDupFileVersion(QString& S) { S = QString::fromLatin1(DupFile::VersionLine); }

namespace {

// The forms of the causes a list is refused for, as the reader and the loader write them. The most particular
// comes first where two could match one text.
constexpr const char* kCauseForms[] = {
    "line %1 is longer than %2 bytes",
    "line %1: %2",  // %2 is the line's own fault, one of the forms below
    "the first line holds more than \"%1\"",
    "the first line is not \"%1\"",
    "the line has more than 29 fields",
    "the line has %1 fields, not 29",
    "field Name is longer than 255 bytes",
    "field Name is empty",
    "field Name is not a plain file name",
    "field Path is not an absolute folder",
    "field Size is negative",
    "field Size is above 2^62",
    "field DupGroup is 0",
    "field %1 is not a number",
    "the path is longer than 4096 bytes",
    "the path is empty",
    "the items would take more than %1 MiB of memory",
    "inflate could not start",
    "more data follows the end of the compressed stream",
    "the compressed data is damaged (zlib %1)",
    "the compressed data is damaged",
    "the compressed data is cut off",
    "the inflated data exceeds %1 bytes",
    "the file is too short",
    "the file is larger than %1 bytes",
    "result files are not used with a file-system plug-in",
    "a scan is running",
    "the reading was stopped",
};

// The pattern of a form: its words as they are, each "%N" any text.
QRegularExpression CausePattern(const QString& Form) {
  static const QRegularExpression Placeholder(QStringLiteral("%\\d"));
  QString Pattern = QStringLiteral("^");
  qsizetype At = 0;
  for (auto It = Placeholder.globalMatch(Form); It.hasNext();) {
    const auto M = It.next();
    Pattern += QRegularExpression::escape(Form.mid(At, M.capturedStart() - At)) + QStringLiteral("(.+?)");
    At = M.capturedEnd();
  }
  Pattern += QRegularExpression::escape(Form.mid(At)) + QStringLiteral("$");
  return QRegularExpression(Pattern, QRegularExpression::DotMatchesEverythingOption);
}

}  // namespace

QStringList ResultFileCauseForms() {
  QStringList Out;
  for (const char* F : kCauseForms) Out << QString::fromLatin1(F);
  return Out;
}

QString ShownResultFileCause(const QString& Why) {
  static const std::vector<std::pair<QString, QRegularExpression>> Forms = [] {
    std::vector<std::pair<QString, QRegularExpression>> V;
    for (const char* F : kCauseForms) V.emplace_back(QString::fromLatin1(F), CausePattern(QString::fromLatin1(F)));
    return V;
  }();
  for (const auto& [Form, Pattern] : Forms) {
    const QRegularExpressionMatch M = Pattern.match(Why);
    if (!M.hasMatch()) continue;
    QString Shown = ZuqTranslate(Form);
    for (int I = 1; I <= M.lastCapturedIndex(); ++I) {
      const QString Part = M.captured(I);
      // Only a line's fault is a cause of its own; a figure or the version line is shown as the file has it.
      Shown = Shown.arg(Form == QLatin1String("line %1: %2") && I == 2 ? ShownResultFileCause(Part) : Part);
    }
    return Shown;
  }
  return Why;
}

void RegisterResultFileHooks() {
  TScanEngine::Hooks.AutoSave = [](TScanEngine& Engine, const QString& FileName) {
    Engine.SaveToFile(FileName, Engine.CompareMode());
  };
}

namespace {

// An absolute folder without "." or ".." parts; the root folder is stored as an empty text.
bool IsPlainFolder(const QString& Folder) {
  if (Folder.isEmpty()) return true;
  if (!Folder.startsWith(QLatin1Char('/')) || Folder.contains(QChar(0))) return false;
  for (const QStringView Part : QStringView(Folder).split(QLatin1Char('/')))
    if (Part == QLatin1String(".") || Part == QLatin1String("..")) return false;
  return true;
}

const QString kSep = QString::fromLatin1(DupFile::Separator);

// "Modified" and "ReceivedDate" always use "." so a file reads the same under every locale.
QString DateText(double D) { return QString::number(D, 'g', 15); }

bool Unwritable(const QString& S) {
  return S.contains(kSep) || S.contains(u'\r') || S.contains(u'\n');
}

// Whether every text of the item can stand in a line of the file.
bool CanWrite(PFileItem It, QString& Why) {
  if (!It->NativeName.isEmpty() || !It->NativePath.isEmpty()) {
    Why = QStringLiteral("its name is not valid UTF-8");
    return false;
  }
  QStringList Texts{It->Name, It->Path, It->AudioTagValues};
  if (It->MusicTags) {
    const TMusicTagsInfo& T = *It->MusicTags;
    Texts << T.Title << T.Artist << T.Album << T.Track << T.Year << T.Genre << T.Duration << T.BitRate;
  }
  if (It->Emails) {
    const TEmailInfo& E = *It->Emails;
    Texts << E.From << E.To_ << E.Subject << E.Address1 << E.Address2 << E.Address3;
  }
  for (const QString& S : Texts) {
    if (Unwritable(S)) {
      Why = QStringLiteral("a field holds \"[,]\" or a line break");
      return false;
    }
  }
  // What the loader refuses is not written, so that every file saved loads again.
  const qsizetype NameBytes = It->Name.toUtf8().size();
  if (NameBytes > DupFile::MaxNameBytes) {
    Why = QStringLiteral("its name is longer than %1 bytes").arg(DupFile::MaxNameBytes);
    return false;
  }
  if (It->Path.toUtf8().size() + 1 + NameBytes > DupFile::MaxPathBytes) {
    Why = QStringLiteral("its path is longer than %1 bytes").arg(DupFile::MaxPathBytes);
    return false;
  }
  if (It->Size < 0 || It->Size > DupFile::MaxItemSize) {
    Why = QStringLiteral("its size %1 is out of range").arg(It->Size);
    return false;
  }
  return true;
}

void AppendLine(QString& Out, PFileItem It) {
  auto F = [&](const QString& V) {
    Out += V;
    Out += kSep;
  };
  F(It->Name);
  F(It->Path);
  F(QString::number(It->MediaInfo));
  F(It->AudioTagValues);
  F(QString::number(It->Size));
  F(QString::number(It->CRC32));
  F(QString::number(It->ShortCRC32));
  F(DateText(It->Modified));
  F(QString::number(It->DupGroup));
  F(QString::number(It->SortGroup));
  F(It->fSelected ? QStringLiteral("1") : QStringLiteral("0"));
  F(It->fProcessed ? QStringLiteral("1") : QStringLiteral("0"));
  const TMusicTagsInfo* T = It->MusicTags;
  // A similar picture has no tags: its width, height, similarity and whether it is its group's kept picture stand in
  // the first four tag fields, which a reader outside the music modes skips.
  const twinlark::pictures::TPictureInfo* P = T ? nullptr : It->Picture.get();
  // A recording of the same-music mode likewise: its duration (ms), bitrate, similarity, kept mark, format and
  // whether the format is lossless, in the first six.
  const twinlark::sounds::TSoundInfo* S = T || P ? nullptr : It->Sound.get();
  F(T ? T->Title : P ? QString::number(P->Width) : S ? QString::number(S->DurationMs) : QString());
  F(T ? T->Artist : P ? QString::number(P->Height) : S ? QString::number(S->Bitrate) : QString());
  F(T ? T->Album : P ? QString::number(P->Similarity) : S ? QString::number(S->Similarity) : QString());
  F(T ? T->Track : P ? QString::number(P->Kept ? 1 : 0) : S ? QString::number(S->Kept ? 1 : 0) : QString());
  F(T ? T->Year : S ? S->Format : QString());
  F(T ? T->Genre : S ? QString::number(S->Lossless ? 1 : 0) : QString());
  F(T ? T->Duration : QString());
  F(T ? T->BitRate : QString());
  const TEmailInfo* E = It->Emails;
  F(E ? E->From : QString());
  F(E ? E->To_ : QString());
  F(E ? E->Subject : QString());
  F(E ? DateText(E->ReceivedDate) : QString());
  F(E ? QString::number(E->OutlookIndex) : QString());
  F(It->Master ? QStringLiteral("1") : QStringLiteral("0"));
  F(E ? E->Address1 : QString());
  F(E ? E->Address2 : QString());
  F(E ? E->Address3 : QString());
  Out += QStringLiteral("\r\n");
}

struct TBadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::int64_t ToInt64(QByteArrayView V, const char* Field) {
  bool Ok = false;
  const qlonglong N = V.trimmed().toLongLong(&Ok);
  if (!Ok) throw TBadValue(std::string("field ") + Field + " is not a number");
  return N;
}

std::uint32_t ToLow32(QByteArrayView V, const char* Field) {
  bool Ok = false;
  const QByteArrayView T = V.trimmed();
  qulonglong N = T.toULongLong(&Ok);
  if (!Ok) {
    const qlonglong S = T.toLongLong(&Ok);
    N = static_cast<qulonglong>(S);
  }
  if (!Ok) throw TBadValue(std::string("field ") + Field + " is not a number");
  return static_cast<std::uint32_t>(N & 0xFFFFFFFFull);
}

double ToDate(QByteArrayView V) {
  // Files written where the decimal separator is a comma read the same.
  V = V.trimmed();
  bool Ok = false;
  const double D = V.contains(',') ? V.toByteArray().replace(',', '.').toDouble(&Ok) : V.toDouble(&Ok);
  if (!Ok || !std::isfinite(D)) throw TBadValue("field Modified is not a number");
  return D;
}

QString Text(QByteArrayView V) { return QString::fromUtf8(V); }

// Rough heap cost of a text: its characters plus the block that holds them.
std::int64_t TextBytes(const QString& S) { return S.isEmpty() ? 0 : 32 + 2 * static_cast<std::int64_t>(S.size()); }

// One file on disk as the loader tells repeats apart: its device and inode. A file with several hard links
// has several names, which stay separate items; for it the folder (by device and inode) and the name count too,
// so only the same name reached through two paths is a repeat.
struct TIdentity {
  std::uint64_t Dev = 0, Ino = 0, FolderDev = 0, FolderIno = 0;
  QByteArray Name;
  bool operator==(const TIdentity& O) const {
    return Dev == O.Dev && Ino == O.Ino && FolderDev == O.FolderDev && FolderIno == O.FolderIno && Name == O.Name;
  }
};
struct TIdentityHash {
  std::size_t operator()(const TIdentity& I) const {
    return std::hash<std::uint64_t>()(I.Dev * 0x9E3779B97F4A7C15ull ^ I.Ino) ^ (I.FolderIno * 31 + qHash(I.Name));
  }
};

// Reads the text of a result file line by line as it is inflated, into items of its own; nothing of the text
// is kept beyond the line being read. The files the items name are looked at once every line was read, so a
// file refused for its text costs no look at the disk.
class TResultReader {
 public:
  TResultReader(const QString& FileName, std::uint8_t Mode, bool EscapedNames = false)
      : fFileName(FileName),
        fEscaped(EscapedNames),
        fWithTags(IsMusicTagsMode(Mode)),
        fPictures(IsPicturesMode(Mode)),
        fSounds(IsSoundMode(Mode)),
        fRealFiles(IsFileMode(Mode)),
        fContentMode(IsContentMode(Mode)),
        fOnUiThread(QCoreApplication::instance() != nullptr &&
                    QThread::currentThread() == QCoreApplication::instance()->thread()) {}

  // Takes the next piece of text; false, with Error, when a line is refused.
  bool Add(const char* Data, std::size_t Size) {
    fPending.append(Data, static_cast<qsizetype>(Size));
    qsizetype Start = 0;
    // Lines end in CR LF as written here, in LF alone as another writer (or a re-packed copy) may have them, or in
    // CR alone as an old Mac writer has them; the first line end tells which. No field holds either character.
    if (fEnd == 0) {
      const qsizetype Cr = fPending.indexOf('\r'), Lf = fPending.indexOf('\n');
      if (Lf >= 0 && (Cr < 0 || Lf < Cr || Lf == Cr + 1))
        fEnd = '\n';
      else if (Cr >= 0 && Cr + 1 < fPending.size())
        fEnd = '\r';
    }
    while (fEnd != 0) {
      const qsizetype End = fPending.indexOf(fEnd, std::max(Start, fSearchFrom));
      if (End < 0) break;
      const qsizetype Stop = fEnd == '\n' && End > Start && fPending[End - 1] == '\r' ? End - 1 : End;
      if (!TakeLine(QByteArrayView(fPending).sliced(Start, Stop - Start))) return false;
      Start = End + 1;
      fSearchFrom = Start;
    }
    fPending.remove(0, Start);
    fSearchFrom = fEnd != 0 ? fPending.size() : 0;
    if (fPending.size() > DupFile::MaxLineBytes) {
      return Refuse(QStringLiteral("line %1 is longer than %2 bytes").arg(fLineNo + 1).arg(DupFile::MaxLineBytes));
    }
    return true;
  }

  // The text has ended: a last line without its CR LF still counts. Then the files are looked at: items whose
  // file is gone are processed, a file reached through a second path is left out, and in the content modes
  // groups of mixed sizes go.
  bool Finish() {
    if (!fPending.isEmpty()) {
      QByteArray Last = std::move(fPending);
      fPending = QByteArray();
      if (Last.endsWith('\r')) Last.chop(1);
      if (!TakeLine(Last)) return false;
    }
    try {
      DropRepeatedPaths();
      LookAtFiles();
    } catch (const TBadValue& E) {
      return Refuse(QString::fromUtf8(E.what()));
    }
    if (fDropped > kLoggedDrops) {
      Log(QStringLiteral("%1 more repeated items left out").arg(fDropped - kLoggedDrops));
    }
    if (fContentMode) DropGroupsOfMixedSizes();
    DropLoneItems();
    KeepOneRowOfEachGroup();
    return true;
  }

  QString Error;
  std::vector<std::unique_ptr<TFileItem>> Items;

 private:
  static constexpr int kLoggedDrops = 100;
  char fEnd = 0;  // the line end of the file ('\n' for CR LF and LF, '\r' for CR alone); 0 until seen

  struct TFolder {
    QString Text;
    QByteArray Native;
    TItemFolder Shared;  // the record the folder's items share
  };

  bool Refuse(const QString& Why) {
    Error = Why;
    return false;
  }

  void Log(const QString& Text) {
    GetLogger().WriteLog(QStringLiteral("[LoadFromFile]: %1: %2").arg(fFileName, Text), lsvWarning);
  }

  void Drop(const QString& Why) {
    if (++fDropped <= kLoggedDrops) Log(Why);
  }

  // Counts what the items read so far hold in memory; throws once that passes the limit.
  void Charge(std::int64_t Bytes) {
    fBytes += Bytes;
    if (fBytes > DupFile::MaxLoadedBytes) {
      throw TBadValue(QStringLiteral("the items would take more than %1 MiB of memory")
                          .arg(DupFile::MaxLoadedBytes >> 20)
                          .toStdString());
    }
  }

  bool TakeLine(QByteArrayView Line) {
    ++fLineNo;
    if (fLineNo == 1) {
      if (Line.startsWith("\xEF\xBB\xBF")) Line = Line.sliced(3);
      if (Line != QByteArrayView(DupFile::VersionLine)) {
        // Said as it is: a first line that only starts right, or one of another version.
        if (Line.startsWith(QByteArrayView(DupFile::VersionLine)))
          return Refuse(QStringLiteral("the first line holds more than \"%1\"").arg(QLatin1String(DupFile::VersionLine)));
        return Refuse(QStringLiteral("the first line is not \"%1\"").arg(QLatin1String(DupFile::VersionLine)));
      }
      return true;
    }
    if ((fLineNo - 1) % 1000 == 0 && fOnUiThread) QCoreApplication::processEvents();
    try {
      ReadItem(Line);
    } catch (const TBadValue& E) {
      return Refuse(QStringLiteral("line %1: %2").arg(fLineNo).arg(QString::fromUtf8(E.what())));
    }
    return true;
  }

  void ReadItem(QByteArrayView Line) {
    // Exactly 29 fields, each followed by "[,]": a line with more or fewer is damaged, not shifted.
    std::array<QByteArrayView, DupFile::FieldCount> F;
    int Count = 0;
    qsizetype Pos = 0;
    for (;;) {
      const qsizetype P = Line.indexOf(QByteArrayView(DupFile::Separator, 3), Pos);
      if (P < 0) break;
      if (Count == DupFile::FieldCount) throw TBadValue("the line has more than 29 fields");
      F[static_cast<std::size_t>(Count++)] = Line.sliced(Pos, P - Pos);
      Pos = P + 3;
    }
    if (Count != DupFile::FieldCount || Pos != Line.size()) {
      throw TBadValue(
          QStringLiteral("the line has %1 fields, not 29").arg(Count + (Pos != Line.size() ? 1 : 0)).toStdString());
    }

    auto It = std::make_unique<TFileItem>();
    QByteArray NativeName;
    if (fEscaped) {
      // A name that is not UTF-8 keeps its bytes; its text is for showing only.
      NativeName = UnescapeNativeBytes(QString::fromUtf8(F[0]));
      It->Name = QString::fromUtf8(NativeName);
      if (It->Name.toUtf8() != NativeName) It->Name = EscapeNativeBytes(NativeName);
      if (QFile::encodeName(It->Name) != NativeName) It->NativeName = NativeName;
    } else {
      It->Name = Text(F[0]);
      NativeName = QFile::encodeName(It->Name);
    }
    const QByteArray EscapedFolder = fEscaped ? UnescapeNativeBytes(QString::fromUtf8(F[1])) : QByteArray();
    const TFolder& Folder = FolderOf(fEscaped ? QByteArrayView(EscapedFolder) : F[1]);
    if (Folder.Native != QFile::encodeName(Folder.Text)) It->NativePath = Folder.Native;
    if (NativeName.size() > DupFile::MaxNameBytes) throw TBadValue("field Name is longer than 255 bytes");
    if (Folder.Native.size() + 1 + NativeName.size() > DupFile::MaxPathBytes) {
      throw TBadValue("the path is longer than 4096 bytes");
    }
    if (It->Name.isEmpty() && Folder.Text.isEmpty()) throw TBadValue("the path is empty");
    // A result file is outside input: in the file modes every item must name one file by an absolute folder
    // without "." or ".." parts and a plain name, so no action can reach a file the list does not show.
    if (fRealFiles) {
      if (It->Name.isEmpty()) throw TBadValue("field Name is empty");
      if (!IsValidFileName(NativeName)) throw TBadValue("field Name is not a plain file name");
      if (!IsPlainFolder(Folder.Text)) throw TBadValue("field Path is not an absolute folder");
    }
    // Items of one folder share its text, as after a scan.
    It->Path = Folder.Shared;
    It->Category = TScanEngine::DetectCategory(It->Name);
    {
      bool Ok = false;
      const int M = F[2].trimmed().toInt(&Ok);
      // Only the four known libraries are kept.
      It->MediaInfo = (Ok && M >= 0 && M <= 255) ? static_cast<std::uint8_t>(M & 15) : 0;
    }
    It->AudioTagValues = Text(F[3]);
    It->Size = ToInt64(F[4], "Size");
    if (It->Size < 0) throw TBadValue("field Size is negative");
    if (It->Size > DupFile::MaxItemSize) throw TBadValue("field Size is above 2^62");
    It->CRC32 = ToLow32(F[5], "CRC32");
    It->CRC32Valid = It->CRC32 != 0;
    It->ShortCRC32 = ToLow32(F[6], "ShortCRC32");
    It->ShortCRC32Valid = It->ShortCRC32 != 0;
    It->Modified = ToDate(F[7]);
    It->DupGroup = ToLow32(F[8], "DupGroup");
    // Every result item belongs to a group; the summary and the group shading rely on it.
    if (It->DupGroup == 0) throw TBadValue("field DupGroup is 0");
    It->SortGroup = ToLow32(F[9], "SortGroup");
    // Restoring saved flags is not a user's selection: no master question is asked here. The flags are
    // settled once the file was looked at (a processed item is never selected).
    It->fSelected = ToInt64(F[10], "Selected") == 1;
    It->fProcessed = ToInt64(F[11], "Processed") == 1;
    if (fWithTags) {
      auto Tags = std::make_unique<TMusicTagsInfo>();
      Tags->Title = Text(F[12]);
      Tags->Artist = Text(F[13]);
      Tags->Album = Text(F[14]);
      Tags->Track = Text(F[15]);
      Tags->Year = Text(F[16]);
      Tags->Genre = Text(F[17]);
      Tags->Duration = Text(F[18]);
      Tags->BitRate = Text(F[19]);
      Charge(static_cast<std::int64_t>(sizeof(TMusicTagsInfo)) + 32 + TextBytes(Tags->Title) +
             TextBytes(Tags->Artist) + TextBytes(Tags->Album) + TextBytes(Tags->Track) + TextBytes(Tags->Year) +
             TextBytes(Tags->Genre) + TextBytes(Tags->Duration) + TextBytes(Tags->BitRate));
      It->MusicTags = Tags.release();
    }
    if (fPictures) ReadPicture(*It, F);
    if (fSounds) ReadSound(*It, F);
    // Fields 21 to 25 and 27 to 29 (mail data) are not restored.
    It->Master = ToInt64(F[25], "Master") == 1;
    // The item, its place in the lists, its texts, and its key when repeated paths are looked for.
    Charge(static_cast<std::int64_t>(sizeof(TFileItem)) + 32 + TextBytes(It->Name) + TextBytes(It->AudioTagValues) +
           (fRealFiles ? 16 : 0));
    Items.push_back(std::move(It));
  }

  // A similar picture's facts from the tag fields, when all four are there and plausible; a list written before they
  // were saved (or by another writer) leaves them empty, and the picture is then shown without them. No fingerprint
  // is saved: before an action both pictures are read again and must still be similar.
  void ReadPicture(TFileItem& It, const std::array<QByteArrayView, DupFile::FieldCount>& F) {
    int V[4];
    for (int K = 0; K < 4; ++K) {
      bool Ok = false;
      V[K] = F[static_cast<std::size_t>(12 + K)].trimmed().toInt(&Ok);
      if (!Ok) return;
    }
    if (V[0] < 1 || V[1] < 1 || std::int64_t{V[0]} * V[1] > twinlark::pictures::PixelLimit || V[2] < 0 || V[2] > 100 ||
        (V[3] != 0 && V[3] != 1))
      return;
    auto Info = std::make_shared<twinlark::pictures::TPictureInfo>();
    Info->Width = V[0];
    Info->Height = V[1];
    Info->Similarity = V[2];
    Info->Kept = V[3] == 1;
    Info->FromList = true;
    Charge(static_cast<std::int64_t>(sizeof(twinlark::pictures::TPictureInfo)) + 32);
    It.Picture = std::shared_ptr<const twinlark::pictures::TPictureInfo>(std::move(Info));
  }

  // A recording's facts from the tag fields (see the writer); like a picture's, shown without them when they are
  // missing or implausible. No print is saved: before an action both files are decoded again and must still match.
  void ReadSound(TFileItem& It, const std::array<QByteArrayView, DupFile::FieldCount>& F) {
    int V[4];
    for (int K = 0; K < 4; ++K) {
      bool Ok = false;
      V[K] = F[static_cast<std::size_t>(12 + K)].trimmed().toInt(&Ok);
      if (!Ok) return;
    }
    if (V[0] < 0 || V[1] < 0 || V[2] < 0 || V[2] > 100 || (V[3] != 0 && V[3] != 1)) return;
    const QByteArrayView Format = F[16].trimmed();
    if (Format.size() > 32) return;
    auto Info = std::make_shared<twinlark::sounds::TSoundInfo>();
    Info->DurationMs = V[0];
    Info->Bitrate = V[1];
    Info->Similarity = V[2];
    Info->Kept = V[3] == 1;
    Info->Format = QString::fromUtf8(Format);
    Info->Lossless = F[17].trimmed() == "1";
    Info->FromList = true;
    Charge(static_cast<std::int64_t>(sizeof(twinlark::sounds::TSoundInfo)) + 64);
    It.Sound = std::shared_ptr<const twinlark::sounds::TSoundInfo>(std::move(Info));
  }

  // One file listed twice would be its own duplicate, and an action on the "duplicate" would reach the
  // original: a later line naming a path already read is left out. Items are sorted by a hash of their path,
  // so only the few with equal hashes are compared.
  void DropRepeatedPaths() {
    if (!fRealFiles) return;
    std::vector<std::pair<std::size_t, std::size_t>> Keys;
    Keys.reserve(Items.size());
    for (std::size_t K = 0; K < Items.size(); ++K) {
      Keys.emplace_back(qHash(Items[K]->Name, qHash(Items[K]->Path)), K);
    }
    std::sort(Keys.begin(), Keys.end());
    std::vector<bool> Repeated(Items.size(), false);
    bool Any = false;
    for (std::size_t A = 0; A < Keys.size();) {
      std::size_t B = A + 1;
      while (B < Keys.size() && Keys[B].first == Keys[A].first) ++B;
      for (std::size_t J = A + 1; J < B; ++J) {
        const TFileItem& Later = *Items[Keys[J].second];
        for (std::size_t I = A; I < J; ++I) {
          const TFileItem& Earlier = *Items[Keys[I].second];
          if (!Repeated[Keys[I].second] && Earlier.Name == Later.Name && Earlier.Path == Later.Path) {
            Repeated[Keys[J].second] = true;
            Any = true;
            break;
          }
        }
      }
      A = B;
    }
    if (!Any) return;
    std::size_t Kept = 0;
    for (std::size_t K = 0; K < Items.size(); ++K) {
      if (Repeated[K]) {
        Drop(QStringLiteral("\"%1\" is listed more than once; the repeat is left out").arg(Items[K]->FullName()));
        Items[K].reset();
        continue;
      }
      if (Kept != K) Items[Kept] = std::move(Items[K]);
      ++Kept;
    }
    Items.resize(Kept);
  }

  const TFolder& FolderOf(QByteArrayView Bytes) {
    if (!fFolders.empty() && fLastFolder->Native == Bytes) return *fLastFolder;
    QString Text = QString::fromUtf8(Bytes);
    // A folder that is not UTF-8 is known by its escaped bytes, so two such folders never read the same.
    if (fEscaped && Text.toUtf8() != Bytes) Text = EscapeNativeBytes(Bytes);
    auto Known = fFolders.find(Text);
    if (Known == fFolders.end()) {
      Charge(64 + TextBytes(Text) + Bytes.size());
      Known = fFolders.emplace(Text, TFolder{Text, fEscaped ? Bytes.toByteArray() : QFile::encodeName(Text), {}}).first;
      Known->second.Shared = Text;
    }
    fLastFolder = &Known->second;
    return Known->second;
  }

  // The file's identity, as the scan records it, when the file on disk is still the one listed (a regular file
  // of the listed size and date, the date to about a second): the figures then count the bytes of a file with
  // several names once, as after a scan, and an action checks the file against what it was at the load. A file
  // changed since the list was written gets none, and an action refuses it by its listed size and date. A size and
  // a date put back (cp -p, rsync -t, tar x) say nothing of the bytes: the identity is marked as the load's, and an
  // action that takes such a file away compares its bytes with the copy that stays.
  static void RecordIdentity(TFileItem& It, const struct stat& St) {
    if (!S_ISREG(St.st_mode) || St.st_size != It.Size) return;
    const timespec M = St.st_mtim;
    if (std::fabs(TimespecToDateTime(M) - It.Modified) * 86400.0 > 1.0) return;
    twinlark::platform::TFileIdentity Id;
    Id.Device = static_cast<std::uint64_t>(St.st_dev);
    Id.Inode = static_cast<std::uint64_t>(St.st_ino);
    Id.Size = static_cast<std::int64_t>(St.st_size);
    Id.ModifyNs = St.st_mtim.tv_sec * 1000000000LL + St.st_mtim.tv_nsec;
    Id.ChangeNs = St.st_ctim.tv_sec * 1000000000LL + St.st_ctim.tv_nsec;
    It.Identity = Id;
    It.IdentityFromList = true;
  }

  // Items whose file is gone are processed; a file already listed under another path (a folder reached
  // through a link, a doubled "/", a bind mount) is left out, checked by device and inode.
  void LookAtFiles() {
    std::unordered_map<TIdentity, const TFileItem*, TIdentityHash> Seen;
    QByteArray Native, Folder;
    const QChar* FolderOfNative = nullptr;
    std::size_t Kept = 0;
    for (std::size_t K = 0; K < Items.size(); ++K) {
      if (K % 1000 == 999 && fOnUiThread) QCoreApplication::processEvents();
      std::unique_ptr<TFileItem>& It = Items[K];
      // Items of one folder share its text: encode it once per run of them.
      if (FolderOfNative == nullptr || It->Path.constData() != FolderOfNative) {
        Folder = It->NativeFolder();
        FolderOfNative = It->Path.constData();
      }
      Native = Folder;
      Native += '/';
      Native += It->NativeFileName();
      struct stat St {};
      const bool Exists = ::lstat(Native.constData(), &St) == 0;
      if (!Exists && errno == ENOENT) It->fProcessed = true;
      if (fRealFiles && Exists) {
        TIdentity Id{static_cast<std::uint64_t>(St.st_dev), static_cast<std::uint64_t>(St.st_ino), 0, 0, {}};
        if (St.st_nlink > 1) {
          struct stat Dir {};
          if (::stat(Folder.isEmpty() ? "/" : Folder.constData(), &Dir) == 0) {
            Id.FolderDev = static_cast<std::uint64_t>(Dir.st_dev);
            Id.FolderIno = static_cast<std::uint64_t>(Dir.st_ino);
          }
          Id.Name = It->NativeFileName();
        }
        const auto Where = Seen.find(Id);
        if (Where != Seen.end()) {
          Drop(QStringLiteral("\"%1\" is the same file as \"%2\" listed before; left out")
                   .arg(It->FullName(), Where->second->FullName()));
          It.reset();
          continue;
        }
        Charge(64 + Id.Name.size());
        Seen.emplace(std::move(Id), It.get());
        RecordIdentity(*It, St);
      }
      It->fSelected = It->fSelected && !It->fProcessed;
      if (Kept != K) Items[Kept] = std::move(It);
      ++Kept;
    }
    Items.resize(Kept);
  }

  // In the content modes a group's members have one size; a group whose members differ cannot be a group of
  // duplicates, and removing one of them as a "duplicate" would destroy a unique file.
  void DropGroupsOfMixedSizes() {
    struct TGroup {
      std::int64_t Size;
      bool Mixed;
    };
    std::unordered_map<std::uint32_t, TGroup> Groups;
    for (const auto& It : Items) {
      const auto [Where, New] = Groups.try_emplace(It->DupGroup, TGroup{It->Size, false});
      if (!New && Where->second.Size != It->Size) Where->second.Mixed = true;
    }
    int Mixed = 0;
    for (const auto& [Group, G] : Groups) {
      if (G.Mixed && ++Mixed <= kLoggedDrops) {
        Log(QStringLiteral("group %1 left out: its members differ in size").arg(Group));
      }
    }
    if (Mixed == 0) return;
    if (Mixed > kLoggedDrops) Log(QStringLiteral("%1 more groups of mixed sizes left out").arg(Mixed - kLoggedDrops));
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [&](const std::unique_ptr<TFileItem>& It) { return Groups[It->DupGroup].Mixed; }),
                Items.end());
  }

  // A group needs two files: one left alone (its partner was not written into the list, or was left out above)
  // would show as a group of one, a "duplicate" of nothing.
  void DropLoneItems() {
    std::unordered_map<std::uint32_t, int> Members;
    for (const auto& It : Items) ++Members[It->DupGroup];
    int Lone = 0;
    for (const auto& [Group, Count] : Members) {
      if (Count < 2 && ++Lone <= kLoggedDrops) Log(QStringLiteral("group %1 left out: it holds one file only").arg(Group));
    }
    if (Lone == 0) return;
    if (Lone > kLoggedDrops) Log(QStringLiteral("%1 more groups of one file left out").arg(Lone - kLoggedDrops));
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [&](const std::unique_ptr<TFileItem>& It) { return Members[It->DupGroup] < 2; }),
                Items.end());
  }

  // A group whose kept row was not written (the save leaves out what it cannot write) would come back with every
  // row checked: as a scan does, one row stays unchecked as the kept copy, a master row where there is one, else
  // the first of the group.
  void KeepOneRowOfEachGroup() {
    struct TGroup {
      bool HasKept = false;
      TFileItem* First = nullptr;
      TFileItem* FirstMaster = nullptr;
    };
    std::unordered_map<std::uint32_t, TGroup> Groups;
    for (const auto& It : Items) {
      if (It->fProcessed) continue;
      TGroup& G = Groups[It->DupGroup];
      if (!It->fSelected) G.HasKept = true;
      if (!G.First) G.First = It.get();
      if (It->Master && !G.FirstMaster) G.FirstMaster = It.get();
    }
    int Logged = 0;
    for (auto& [Group, G] : Groups) {
      if (G.HasKept || !G.First) continue;
      TFileItem* Kept = G.FirstMaster ? G.FirstMaster : G.First;
      Kept->fSelected = false;
      if (++Logged <= kLoggedDrops)
        Log(QStringLiteral("group %1 had no kept row; \"%2\" is kept").arg(Group).arg(Kept->ShownFullName()));
    }
  }

  const QString fFileName;
  const bool fEscaped;  // names and folders in the escaped byte form (EscapeNativeBytes)
  const bool fWithTags, fPictures, fSounds, fRealFiles, fContentMode, fOnUiThread;
  QByteArray fPending;
  qsizetype fSearchFrom = 0;
  qsizetype fLineNo = 0;
  std::int64_t fBytes = 0;
  int fDropped = 0;
  std::unordered_map<QString, TFolder> fFolders;
  const TFolder* fLastFolder = nullptr;
};

struct TFdCloser {
  int Fd;
  ~TFdCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

int TScanResults::SaveToFile(const QString& AFileName, std::uint8_t Mode) {
  if (FindScannerPlugin(Mode)) return 0;  // results of a file-system plug-in are not saved
  if (fExecuting.load()) throw std::runtime_error("Scan thread still executing");
  QString Text = QString(QChar(0xFEFF)) + QString::fromLatin1(DupFile::VersionLine) + QStringLiteral("\r\n");
  DupFile::TPacker Packer;
  // The text goes to the packer in pieces of about this many characters.
  constexpr qsizetype Piece = 1 << 19;
  int LeftOut = 0;
  for (PFileItem It : fFiles.List()) {
    QString Why;
    // A name that is not UTF-8 is named by its bytes, the only name that finds the file.
    const auto Named = [It] {
      return It->NativeName.isEmpty() && It->NativePath.isEmpty() ? It->ShownFullName()
                                                                  : EscapeNativeBytes(It->NativeFullName());
    };
    if (!CanWrite(It, Why)) {
      ++LeftOut;
      TLeftOutRows::Add(Named());
      GetLogger().WriteLog(QStringLiteral("[SaveToFile]: \"%1\" left out of %2: %3").arg(Named(), AFileName, Why),
                           lsvWarning);
      continue;
    }
    const qsizetype Start = Text.size();
    AppendLine(Text, It);
    if ((Text.size() - Start) * 3 > DupFile::MaxLineBytes &&
        QStringView(Text).sliced(Start).toUtf8().size() > DupFile::MaxLineBytes) {
      Text.truncate(Start);
      ++LeftOut;
      TLeftOutRows::Add(Named());
      GetLogger().WriteLog(QStringLiteral("[SaveToFile]: \"%1\" left out of %2: its line is longer than %3 bytes")
                               .arg(Named(), AFileName)
                               .arg(DupFile::MaxLineBytes),
                           lsvWarning);
    }
    if (Text.size() >= Piece) {
      Packer.Add(Text.toUtf8());
      Text.clear();
    }
  }
  Packer.Add(Text.toUtf8());
  Text = QString();
  const QByteArray Packed = Packer.Finish();
  QString Error;
  if (!ZuqWriteFileAtomic(AFileName, Packed, &Error)) {
    throw std::runtime_error(Error.isEmpty() ? std::string("Failed to save the result file") : Error.toStdString());
  }
  return LeftOut;
}

bool TScanResults::LoadFromFile(const QString& AFileName, std::uint8_t Mode, QString* ErrorText, bool EscapedNames) {
  auto Fail = [&](const QString& Why) {
    GetLogger().WriteLog(QStringLiteral("[LoadFromFile]: %1: %2").arg(AFileName, Why), lsvError);
    // The cause, with the file and the limit it passed, for the window and the tools to tell, in their language.
    if (ErrorText) *ErrorText = QStringLiteral("%1: %2").arg(AFileName, ShownResultFileCause(Why));
    return false;
  };
  if (FindScannerPlugin(Mode)) return Fail(QStringLiteral("result files are not used with a file-system plug-in"));
  if (fExecuting.load()) return Fail(QStringLiteral("a scan is running"));

  // Only a regular file is read: a FIFO or device in its place would block the open or never end.
  int Err = 0;
  const TFdCloser File{twinlark::platform::OpenRegularForReading(QFile::encodeName(AFileName), Err)};
  if (File.Fd < 0) return Fail(twinlark::platform::OpenErrorText(Err));

  // The file is read, inflated and parsed piece by piece; the current result is replaced only when every line
  // was read.
  // A long list is read on a worker while the window shows the progress (zuqLongWork.h); the reader is made on
  // the thread that reads, so that only a reader on the window's own thread lets the window's events in.
  struct stat St {};
  const std::int64_t FileSize = ::fstat(File.Fd, &St) == 0 ? static_cast<std::int64_t>(St.st_size) : 0;
  std::unique_ptr<TResultReader> ReaderHeld;
  QString Why;
  bool Read = false;
  const bool Done = RunLongWork(TLongWorkKind::lwImport, FileSize > (256 << 10) ? LongWorkRows() : 0, [&](TWorkProgress& P) {
    P.Total = FileSize;
    ReaderHeld = std::make_unique<TResultReader>(AFileName, Mode, EscapedNames);
    TResultReader& Reader = *ReaderHeld;
    try {
      DupFile::TInflater Inflater([&](const char* Text, std::size_t Size) { return Reader.Add(Text, Size); });
      std::vector<char> Buffer(1 << 16);
      std::int64_t Total = 0;
      for (;;) {
        if (P.Stopped()) return;
        const ssize_t Got = ::read(File.Fd, Buffer.data(), Buffer.size());
        if (Got < 0) {
          if (errno == EINTR) continue;
          Why = twinlark::platform::OpenErrorText(errno);
          return;
        }
        if (Got == 0) break;
        // Counted as read, whatever size the file claims (it may grow while it is read).
        Total += Got;
        P.Done = std::min(Total, FileSize);
        if (Total > DupFile::MaxFileSize) {
          Why = QStringLiteral("the file is larger than %1 bytes").arg(DupFile::MaxFileSize);
          return;
        }
        if (!Inflater.Feed(Buffer.data(), static_cast<std::size_t>(Got))) {
          Why = Inflater.SinkStopped() ? Reader.Error : Inflater.Error();
          return;
        }
      }
      if (!Inflater.Finish()) {
        Why = Inflater.Error();
        return;
      }
      if (!Reader.Finish()) {
        Why = Reader.Error;
        return;
      }
      Read = true;
    } catch (const std::exception& E) {
      Why = QString::fromUtf8(E.what());
    }
  });
  if (!Done) return Fail(QStringLiteral("the reading was stopped"));
  if (!Read) return Fail(Why);
  TResultReader& Reader = *ReaderHeld;

  ClearResults();
  fFiles.Reserve(Reader.Items.size());
  for (auto& It : Reader.Items) fFiles.Add(It.release());
  // A loaded list scanned nothing: it claims no files scanned.
  fSummaryInfo.TotalFiles = 0;
  SetMasterSelectWarning(Settings.IsMasterSelectMode(Mode));
  return true;
}
