// Saving and loading the ".dup" result file.
#include "engine/zuqScanEngineXResultFile.h"
#include "engine/zuqProcessing.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/zuqIniFile.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXSelect.h"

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

bool Unpack(const QByteArray& Data, QByteArray& Text, QString* ErrorText, std::int64_t Limit) {
  auto Fail = [&](const QString& Why) {
    if (ErrorText) *ErrorText = Why;
    Text.clear();
    return false;
  };
  if (Data.size() < 8) return Fail(QStringLiteral("the file is too short"));
  QByteArray In = Data;
  ApplyMasks(In);
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) return Fail(QStringLiteral("inflate could not start"));
  struct TEnd {
    z_stream& S;
    ~TEnd() { inflateEnd(&S); }
  } End{Z};
  Z.next_in = reinterpret_cast<Bytef*>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  Text.clear();
  constexpr int Piece = 65535;
  char Buffer[Piece];
  for (;;) {
    Z.next_out = reinterpret_cast<Bytef*>(Buffer);
    Z.avail_out = Piece;
    const int Rc = inflate(&Z, Z_NO_FLUSH);
    if (Rc != Z_OK && Rc != Z_STREAM_END) {
      return Fail(QStringLiteral("the compressed data is damaged (zlib %1)").arg(Rc));
    }
    const int Got = Piece - static_cast<int>(Z.avail_out);
    if (Text.size() + Got > Limit) return Fail(QStringLiteral("the inflated data exceeds %1 bytes").arg(Limit));
    Text.append(Buffer, Got);
    if (Rc == Z_STREAM_END) return true;
    if (Got == 0 && Z.avail_in == 0) return Fail(QStringLiteral("the compressed data is cut off"));
  }
}

}  // namespace DupFile

void GetDupFileVersion(QString& S) { S = QString::fromLatin1(DupFile::VersionLine); }

void RegisterResultFileHooks() {
  TScanEngine::Hooks.AutoSave = [](TScanEngine& Engine, const QString& FileName) { Engine.SaveToFile(FileName); };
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
  F(T ? T->Title : QString());
  F(T ? T->Artist : QString());
  F(T ? T->Album : QString());
  F(T ? T->Track : QString());
  F(T ? T->Year : QString());
  F(T ? T->Genre : QString());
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

struct TLineReader {
  QStringView Rest;
  QStringView Next() {
    const qsizetype P = Rest.indexOf(kSep);
    if (P < 0) {
      QStringView V = Rest;
      Rest = QStringView();
      return V;
    }
    QStringView V = Rest.left(P);
    Rest = Rest.mid(P + kSep.size());
    return V;
  }
};

struct TBadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::int64_t ToInt64(QStringView V, const char* Field) {
  bool Ok = false;
  const qlonglong N = V.trimmed().toLongLong(&Ok);
  if (!Ok) throw TBadValue(std::string("field ") + Field + " is not a number");
  return N;
}

std::uint32_t ToLow32(QStringView V, const char* Field) {
  bool Ok = false;
  const QStringView T = V.trimmed();
  qulonglong N = T.toULongLong(&Ok);
  if (!Ok) {
    const qlonglong S = T.toLongLong(&Ok);
    N = static_cast<qulonglong>(S);
  }
  if (!Ok) throw TBadValue(std::string("field ") + Field + " is not a number");
  return static_cast<std::uint32_t>(N & 0xFFFFFFFFull);
}

double ToDate(QStringView V) {
  QString T = V.trimmed().toString();
  T.replace(u',', u'.');
  bool Ok = false;
  const double D = T.toDouble(&Ok);
  if (!Ok || !std::isfinite(D)) throw TBadValue("field Modified is not a number");
  return D;
}

bool FileGone(const QString& Path, const QString& Name) {
  struct stat St;
  const QByteArray Native = QFile::encodeName(Path + u'/' + Name);
  return ::lstat(Native.constData(), &St) != 0 && errno == ENOENT;
}

}  // namespace

int TScanEngine::SaveToFile(const QString& AFileName) {
  if (GetActiveScannerPlugin()) return 0;  // results of a file-system plug-in are not saved
  if (fExecuting.load()) throw std::runtime_error("Scan thread still executing");
  QString Text = QString(QChar(0xFEFF)) + QString::fromLatin1(DupFile::VersionLine) + QStringLiteral("\r\n");
  int LeftOut = 0;
  for (PFileItem It : fFiles.List()) {
    QString Why;
    if (!CanWrite(It, Why)) {
      ++LeftOut;
      GetLogger().WriteLog(QStringLiteral("[SaveToFile]: \"%1\" left out of %2: %3")
                               .arg(It->FullName(), AFileName, Why),
                           lsvWarning);
      continue;
    }
    AppendLine(Text, It);
  }
  const QByteArray Packed = DupFile::Pack(Text.toUtf8());
  QString Error;
  if (!ZuqWriteFileAtomic(AFileName, Packed, &Error)) {
    throw std::runtime_error(Error.isEmpty() ? std::string("Failed to save the result file") : Error.toStdString());
  }
  return LeftOut;
}

bool TScanEngine::LoadFromFile(const QString& AFileName, QString* ErrorText) {
  auto Fail = [&](const QString& Why) {
    GetLogger().WriteLog(QStringLiteral("[LoadFromFile]: %1: %2").arg(AFileName, Why), lsvError);
    if (ErrorText) *ErrorText = QStringLiteral("Failed to load.");
    return false;
  };
  if (GetActiveScannerPlugin()) return Fail(QStringLiteral("result files are not used with a file-system plug-in"));
  if (fExecuting.load()) return Fail(QStringLiteral("a scan is running"));

  QFile File(AFileName);
  if (!File.open(QIODevice::ReadOnly)) return Fail(File.errorString());
  if (File.size() > DupFile::MaxFileSize) return Fail(QStringLiteral("the file is too large"));
  const QByteArray Data = File.readAll();
  File.close();

  QByteArray Raw;
  QString Why;
  if (!DupFile::Unpack(Data, Raw, &Why)) return Fail(Why);

  QString Text = QString::fromUtf8(Raw);
  Raw.clear();
  if (Text.startsWith(QChar(0xFEFF))) Text.remove(0, 1);
  QList<QStringView> Lines = QStringView(Text).split(QStringLiteral("\r\n"));
  if (!Lines.isEmpty() && Lines.back().isEmpty()) Lines.removeLast();  // the CR LF after the last line
  if (!Lines.isEmpty() && Lines.front() != QLatin1String(DupFile::VersionLine)) {
    return Fail(QStringLiteral("the first line is not \"%1\"").arg(QLatin1String(DupFile::VersionLine)));
  }
  if (Lines.size() - 1 > INT_MAX / 2) return Fail(QStringLiteral("too many items"));

  // Parse into a list of our own; the current result is replaced only when every line was read.
  const bool WithTags = Settings.FComparisonMode == 3;
  const bool RealFiles = Settings.FComparisonMode <= 3 || Settings.FComparisonMode == 10;
  const bool OnUiThread = QCoreApplication::instance() != nullptr &&
                          QThread::currentThread() == QCoreApplication::instance()->thread();
  std::vector<std::unique_ptr<TFileItem>> Items;
  qsizetype LineNo = 0;
  Items.reserve(static_cast<std::size_t>(std::max<qsizetype>(0, Lines.size() - 1)));
  try {
    for (qsizetype L = 1; L < Lines.size(); ++L) {
      LineNo = L + 1;
      if (L % 1000 == 0 && OnUiThread) QCoreApplication::processEvents();
      auto It = std::make_unique<TFileItem>();
      TLineReader R{Lines[L]};
      It->Name = R.Next().toString();
      It->Category = DetectCategory(It->Name);
      It->Path = R.Next().toString();
      // A result file is outside input: in the file modes every item must name one file by an absolute folder
      // without "." or ".." parts and a plain name, so no action can reach a file the list does not show.
      if (RealFiles) {
        if (!IsValidFileName(QFile::encodeName(It->Name))) throw TBadValue("field Name is not a plain file name");
        if (!IsPlainFolder(It->Path)) throw TBadValue("field Path is not an absolute folder");
      }
      {
        bool Ok = false;
        const int M = R.Next().trimmed().toInt(&Ok);
        It->MediaInfo = (Ok && M >= 0 && M <= 255) ? static_cast<std::uint8_t>(M) : 0;
      }
      It->AudioTagValues = R.Next().toString();
      It->Size = ToInt64(R.Next(), "Size");
      if (It->Size < 0) throw TBadValue("field Size is negative");
      It->CRC32 = ToLow32(R.Next(), "CRC32");
      It->CRC32Valid = It->CRC32 != 0;
      It->ShortCRC32 = ToLow32(R.Next(), "ShortCRC32");
      It->ShortCRC32Valid = It->ShortCRC32 != 0;
      It->Modified = ToDate(R.Next());
      It->DupGroup = ToLow32(R.Next(), "DupGroup");
      // Every result item belongs to a group; the summary and the group shading rely on it.
      if (It->DupGroup == 0) throw TBadValue("field DupGroup is 0");
      It->SortGroup = ToLow32(R.Next(), "SortGroup");
      const bool Selected = ToInt64(R.Next(), "Selected") == 1;
      const bool Processed = ToInt64(R.Next(), "Processed") == 1 || FileGone(It->Path, It->Name);
      // Restoring saved flags is not a user's selection: no master question is asked here, and a processed
      // item is never selected.
      It->fProcessed = Processed;
      It->fSelected = Selected && !Processed;
      if (WithTags) {
        auto Tags = std::make_unique<TMusicTagsInfo>();
        Tags->Title = R.Next().toString();
        Tags->Artist = R.Next().toString();
        Tags->Album = R.Next().toString();
        Tags->Track = R.Next().toString();
        Tags->Year = R.Next().toString();
        Tags->Genre = R.Next().toString();
        Tags->Duration = R.Next().toString();
        Tags->BitRate = R.Next().toString();
        It->MusicTags = Tags.release();
      } else {
        for (int I = 0; I < 8; ++I) R.Next();
      }
      for (int I = 0; I < 5; ++I) R.Next();  // mail fields are not restored
      It->Master = ToInt64(R.Next(), "Master") == 1;
      Items.push_back(std::move(It));
    }
  } catch (const TBadValue& E) {
    return Fail(QStringLiteral("line %1: %2").arg(LineNo).arg(QString::fromUtf8(E.what())));
  } catch (const std::exception& E) {
    return Fail(QString::fromUtf8(E.what()));
  }

  ClearResults();
  fFiles.Reserve(Items.size());
  for (auto& It : Items) fFiles.Add(It.release());
  fSummaryInfo.TotalFiles = static_cast<int>(fFiles.Count());
  SetMasterSelectWarning(Settings.IsMasterSelectMode());
  return true;
}
