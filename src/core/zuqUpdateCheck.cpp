/*
 * Checks for and downloads a signed program update. Check fetches the information text, then its
 * detached signature from the same address with ".sig" added, and FinishCheck verifies, parses and
 * reports through checked whether the version is newer. Download is allowed only after a
 * successful check: a HEAD confirms the signed size, then the GET streams into a fresh private
 * cache folder while being hashed, and size and SHA-256 are compared before the file is moved into
 * the downloads folder. fReply holds the one request in flight, and fCancelled turns any finished
 * handler into a cancelled signal.
 */
#include "core/zuqUpdateCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqTrash.h"
#include "zuqProductInfo.h"

namespace {

QString T(const char* Text) { return ZuqTranslate(QString::fromLatin1(Text)); }

void LogRefusal(const QString& Reason) {
  GetLogger().WriteLog(QStringLiteral("Update check: ") + Reason, lsvError);
}

// A part of a version: its number, or false for an empty or non-numeric part.
bool VersionPart(const QStringList& Parts, int I, qulonglong& N) {
  if (I >= Parts.size()) return false;
  const QString& P = Parts[I];
  if (P.isEmpty()) return false;
  // Only ASCII 0–9 pass: isDigit alone also accepts other scripts' digits, and those all lie above
  // '9'.
  for (QChar C : P)
    if (!C.isDigit() || C.unicode() > '9') return false;
  bool Ok = false;
  N = P.toULongLong(&Ok);
  return Ok;
}

}  // namespace

// =========================================================================================================
// The information and its signature

bool ReadUpdateInfo(const QByteArray& Text, TUpdateInfo& Info) {
  TUpdateInfo R;
  QString Product, Sha, Size;
  // A leading UTF-8 byte-order mark is dropped so that the first line's name still matches.
  const QString S = QString::fromUtf8(Text.startsWith("\xEF\xBB\xBF") ? Text.mid(3) : Text);
  // Each line is split at its first colon and lines without one are skipped; names are compared
  // case-free, and a later line with the same name overrides an earlier one.
  for (const QString& Line : S.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
    const int Colon = Line.indexOf(u':');
    if (Colon < 0) continue;
    const QString Name = Line.left(Colon).trimmed().toLower();
    const QString Value = Line.mid(Colon + 1).trimmed();
    if (Name == QLatin1String("product")) Product = Value;
    else if (Name == QLatin1String("version")) R.Version = Value;
    else if (Name == QLatin1String("downloadurl")) R.DownloadUrl = Value;
    else if (Name == QLatin1String("sha256")) Sha = Value.toLower();
    else if (Name == QLatin1String("size")) Size = Value;
  }
  // The digest must be 64 lowercase hex characters (it was lowercased above) and the size at most
  // 18 digits, which always fits a long long; Info is left untouched unless every field passes.
  static const QRegularExpression Hex(QStringLiteral("^[0-9a-f]{64}$"));
  static const QRegularExpression Digits(QStringLiteral("^[0-9]{1,18}$"));
  if (Product != QLatin1String("Twinlark") || R.Version.isEmpty() || R.DownloadUrl.isEmpty() ||
      !Hex.match(Sha).hasMatch() || !Digits.match(Size).hasMatch())
    return false;
  R.Sha256 = Sha;
  R.Size = Size.toLongLong();
  Info = R;
  return true;
}

bool IsNewerVersion(const QString& Remote, const QString& Local) {
  const QStringList R = Remote.split(u'.'), L = Local.split(u'.');
  // Compares part by part: "2.1" against "2.0" is newer at the second part. Equal versions run out
  // of remote parts and give false, as does a non-numeric part or a remote with more parts than
  // the local one.
  for (int I = 0;; ++I) {
    qulonglong RN = 0, LN = 0;
    if (!VersionPart(R, I, RN)) return false;
    if (!VersionPart(L, I, LN) || RN < LN) return false;
    if (RN > LN) return true;
  }
}

bool VerifyUpdateSignature(const QByteArray& Data, const QByteArray& Signature, const QByteArray& PublicKey) {
  // sodium_init may be called repeatedly; only a negative result means the library cannot be used.
  if (sodium_init() < 0) return false;
  // Strict decoding yields an empty array on any bad character, which then fails the size check;
  // an Ed25519 detached signature is 64 bytes and its public key 32.
  const QByteArray Sig = QByteArray::fromBase64(Signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray Key = QByteArray::fromBase64(PublicKey.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (Sig.size() != crypto_sign_BYTES || Key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(Sig.constData()),
                                     reinterpret_cast<const unsigned char*>(Data.constData()),
                                     static_cast<unsigned long long>(Data.size()),
                                     reinterpret_cast<const unsigned char*>(Key.constData())) == 0;
}

bool IsLoopbackHost(const QString& Host) {
  if (Host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress A(Host);
  return !A.isNull() && A.isLoopback();
}

bool IsAllowedUpdateUrl(const QUrl& Url, bool AllowHttpLoopback) {
  if (!Url.isValid() || Url.host().isEmpty()) return false;
  // Any https host is allowed; plain http only for a loopback host, and only when the endpoint
  // permits it.
  if (Url.scheme() == QLatin1String("https")) return true;
  return AllowHttpLoopback && Url.scheme() == QLatin1String("http") && IsLoopbackHost(Url.host());
}

QString SafeDownloadName(const QUrl& Url) {
  QString Name = Url.fileName();
  // Every character outside ASCII letters, digits and "._+-" becomes "_", so "My Setup (2).dmg"
  // gives "My_Setup__2_.dmg"; leading dots are then stripped, so the name is never hidden and
  // never "..".
  for (QChar& C : Name) {
    const char16_t U = C.unicode();
    const bool Ok = (U >= 'a' && U <= 'z') || (U >= 'A' && U <= 'Z') || (U >= '0' && U <= '9') || U == '.' ||
                    U == '_' || U == '+' || U == '-';
    if (!Ok) C = u'_';
  }
  while (Name.startsWith(u'.')) Name.remove(0, 1);
  // A URL ending in "/" has no file name, and a name made only of dots is emptied, so both get the
  // fixed name.
  return Name.isEmpty() ? QStringLiteral("twinlark-update") : Name;
}

TUpdateEndpoint UpdateEndpoint(const QString& DbgAUServer, const QString& DbgAUPublicKey) {
  TUpdateEndpoint E;
  E.PublicKey = QByteArray(UpdatePublicKey);
  const QString Server = DbgAUServer.trimmed();
  // Without a debug server, the built-in information address and public key are used.
  if (Server.isEmpty()) {
    E.InfoUrl = QUrl(QString::fromUtf8(UpdateInfoUrl));
    return E;
  }
  const QUrl Probe(QStringLiteral("http://") + Server);
  if (Probe.isValid() && IsLoopbackHost(Probe.host())) {
    E.InfoUrl = QUrl(QStringLiteral("http://") + Server + QStringLiteral("/files/autoupdate.txt"));
    E.AllowHttpLoopback = true;
    if (!DbgAUPublicKey.trimmed().isEmpty()) E.PublicKey = DbgAUPublicKey.trimmed().toLatin1();
  } else {
    E.InfoUrl = QUrl(QStringLiteral("https://") + Server + QStringLiteral("/files/autoupdate.txt"));
  }
  return E;
}

// =========================================================================================================
// TUpdateCheck

TUpdateCheck::TUpdateCheck(QObject* Parent) : QObject(Parent), fNam(new QNetworkAccessManager(this)) {
  fLocalVersion = GetProgramFileVersion();
  fCacheFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Twinlark");
  fDownloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Used when the platform names no download location.
  if (fDownloadsFolder.isEmpty()) fDownloadsFolder = QDir::homePath() + QStringLiteral("/Downloads");
}

TUpdateCheck::~TUpdateCheck() {
  // Disconnected first so that aborting cannot run a finished handler on an object being
  // destroyed; RemovePartial then deletes any half-written file and its folder.
  if (fReply) {
    fReply->disconnect(this);
    fReply->abort();
  }
  RemovePartial();
}

// Takes effect for the next download, since HeadFinished and Deliver read the folders when they
// run.
void TUpdateCheck::SetFolders(const QString& CacheFolder, const QString& DownloadsFolder) {
  fCacheFolder = CacheFolder;
  fDownloadsFolder = DownloadsFolder;
}

QNetworkReply* TUpdateCheck::Request(const QUrl& Url, const QByteArray& Verb) {
  QNetworkRequest R(Url);
  // Under the user-verified policy each redirect waits for redirectAllowed, which the handler
  // below emits only for an allowed address, with at most five hops; the transfer timeout aborts a
  // transfer that stays silent.
  R.setTransferTimeout(fTimeoutMs);
  R.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  R.setMaximumRedirectsAllowed(5);
  R.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Twinlark/") + fLocalVersion);
  QNetworkReply* Reply = Verb == "HEAD" ? fNam->head(R) : fNam->get(R);
  // A redirect is followed only to an address the update may come from.
  const bool AllowLoopback = fEndpoint.AllowHttpLoopback;
  // The reply itself is the context object, so this handler lives and dies with that reply.
  connect(Reply, &QNetworkReply::redirected, Reply, [Reply, AllowLoopback](const QUrl& To) {
    if (IsAllowedUpdateUrl(To, AllowLoopback)) emit Reply->redirectAllowed();
    else Reply->abort();
  });
  return Reply;
}

void TUpdateCheck::Check() {
  // Only one request runs at a time; Check during another request is ignored.
  if (fReply) return;
  // An earlier check's results are cleared, so a failed check never leaves old information that
  // Download could use.
  fChecked = false;
  fUnverified = false;
  fCheckError.clear();
  fCancelled = false;
  fInfo = TUpdateInfo{};
  if (!IsAllowedUpdateUrl(fEndpoint.InfoUrl, fEndpoint.AllowHttpLoopback)) {
    CheckFailed(T("The update address is not https: %1").replace(QStringLiteral("%1"), fEndpoint.InfoUrl.toString()));
    return;
  }
  fBuffer.clear();
  fTooLong = false;
  QNetworkReply* Reply = Request(fEndpoint.InfoUrl, "GET");
  fReply = Reply;
  // The body is collected as it arrives, and the transfer is aborted as soon as it exceeds
  // MaxUpdateInfoSize, so an oversized answer is never held whole.
  connect(Reply, &QNetworkReply::readyRead, this, [this, Reply] {
    fBuffer += Reply->readAll();
    if (fBuffer.size() > MaxUpdateInfoSize) {
      fTooLong = true;
      Reply->abort();
    }
  });
  connect(Reply, &QNetworkReply::finished, this, [this, Reply] {
    // fReply is cleared before any signal, so a slot that starts a new Check finds nothing
    // running.
    Reply->deleteLater();
    fReply = nullptr;
    if (CheckCancelled()) return;
    // Bytes that arrived after the last readyRead are collected here.
    if (Reply->isOpen()) fBuffer += Reply->readAll();
    const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The size test comes first because the abort above also sets a reply error, which would
    // otherwise be reported as a network failure.
    if (fTooLong || fBuffer.size() > MaxUpdateInfoSize)
      CheckFailed(T("The update information is larger than 64 KiB"));
    else if (Reply->error() != QNetworkReply::NoError || Status != 200)
      CheckFailed(ReplyFailure(Reply));
    else
      FetchSignature(fBuffer);
  });
}

void TUpdateCheck::FetchSignature(const QByteArray& Text) {
  QUrl SigUrl = fEndpoint.InfoUrl;
  // Host, port and query stay the same; only the path gets ".sig".
  SigUrl.setPath(SigUrl.path() + QStringLiteral(".sig"));
  QNetworkReply* Reply = Request(SigUrl, "GET");
  fReply = Reply;
  connect(Reply, &QNetworkReply::finished, this, [this, Reply, Text] {
    Reply->deleteLater();
    fReply = nullptr;
    if (CheckCancelled()) return;
    // At most 4096 bytes are read; a longer answer is cut off and then fails decoding or the size
    // check.
    const QByteArray Sig = Reply->read(4096);
    const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A missing signature is a refusal rather than a check error: fUnverified is set and
    // fCheckError stays empty.
    if (Reply->error() != QNetworkReply::NoError || Status != 200)
      RefuseInfo(QStringLiteral("no signature of the update information"), true);
    else
      FinishCheck(Text, Sig);
  });
}

void TUpdateCheck::FinishCheck(const QByteArray& Text, const QByteArray& Signature) {
  // The signature is checked before a byte of the text is read.
  if (!VerifyUpdateSignature(Text, Signature, fEndpoint.PublicKey)) {
    RefuseInfo(QStringLiteral("the signature of the update information is not valid"), true);
    return;
  }
  TUpdateInfo Info;
  if (!ReadUpdateInfo(Text, Info)) {
    CheckFailed(T("The update information is incomplete"));
    return;
  }
  // The download address must meet the same https-or-loopback rule as the information address.
  if (!IsAllowedUpdateUrl(QUrl(Info.DownloadUrl), fEndpoint.AllowHttpLoopback)) {
    CheckFailed(T("The download address is not https: %1").replace(QStringLiteral("%1"), Info.DownloadUrl));
    return;
  }
  fInfo = Info;
  // fChecked allows Download even when the version is not newer; the signal's argument carries
  // only whether it is newer.
  fChecked = true;
  emit checked(IsNewerVersion(Info.Version, fLocalVersion));
}

void TUpdateCheck::RefuseInfo(const QString& Reason, bool Unverified) {
  // Logs the untranslated reason and marks the result unverified without setting fCheckError, so
  // the caller can tell a refused signature from a failed check.
  LogRefusal(Reason);
  fUnverified = Unverified;
  emit checked(false);
}

void TUpdateCheck::CheckFailed(const QString& Reason) {
  LogRefusal(Reason);
  // The translated reason is kept for the caller to show.
  fCheckError = Reason;
  emit checked(false);
}

QString TUpdateCheck::ReplyFailure(const QNetworkReply* Reply) const {
  const QUrl Url = Reply->url();
  // The port is shown only when the URL names one, as in "localhost:8080".
  const QString Server = Url.port() > 0 ? Url.host() + u':' + QString::number(Url.port()) : Url.host();
  const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A nonzero status means the server answered, so its HTTP status and reason phrase are reported
  // instead of a network error.
  if (Status != 0) {
    const QString Phrase = Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return T("The update server %1 answered %2")
        .replace(QStringLiteral("%1"), Server)
        .replace(QStringLiteral("%2"), (QString::number(Status) + u' ' + Phrase).trimmed());
  }
  switch (Reply->error()) {
    case QNetworkReply::HostNotFoundError:
      return T("The name %1 could not be resolved (no network, or no such server)").replace(QStringLiteral("%1"), Url.host());
    case QNetworkReply::ConnectionRefusedError:
      return T("No update server answers at %1 (the connection was refused)").replace(QStringLiteral("%1"), Server);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // the transfer's timeout aborts it
      return T("The update server %1 did not answer in time").replace(QStringLiteral("%1"), Server);
    default:
      return T("The update server %1 could not be reached: %2")
          .replace(QStringLiteral("%1"), Server)
          .replace(QStringLiteral("%2"), Reply->errorString());
  }
}

bool TUpdateCheck::CheckCancelled() {
  // Consumes the flag, so one cancellation emits one cancelled signal; true tells the caller to
  // stop.
  if (!fCancelled) return false;
  fCancelled = false;
  emit cancelled();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Download

void TUpdateCheck::Download() {
  // Only after a successful check, and never twice at once.
  if (!fChecked || fDownloading) return;
  fDownloading = true;
  fCancelled = false;
  // The HEAD request checks the announced size before any file is created.
  QNetworkReply* Reply = Request(QUrl(fInfo.DownloadUrl), "HEAD");
  fReply = Reply;
  connect(Reply, &QNetworkReply::finished, this, &TUpdateCheck::HeadFinished);
}

void TUpdateCheck::HeadFinished() {
  // The reply comes from fReply; deleteLater keeps it readable until this handler returns.
  QNetworkReply* Reply = fReply;
  if (!Reply) return;
  Reply->deleteLater();
  fReply = nullptr;
  if (fCancelled) {
    fDownloading = false;
    emit cancelled();
    return;
  }
  const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // An error with no HTTP status is a network failure; an HTTP error status falls through to the
  // next test with its reason phrase.
  if (Reply->error() != QNetworkReply::NoError && Status == 0) {
    Fail(Reply->errorString());
    return;
  }
  if (Status != 200) {
    const QString Text = Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    Fail(Text.isEmpty() ? T("Server response incorrect") : Text);
    return;
  }
  const QVariant Length = Reply->header(QNetworkRequest::ContentLengthHeader);
  // Content-Length must equal the signed size exactly; a missing length also fails.
  if (!Length.isValid() || Length.toLongLong() != fInfo.Size) {
    Fail(T("Server response incorrect"));
    return;
  }

  // A fresh private folder under the cache folder holds the file while it arrives.
  if (!QDir().mkpath(fCacheFolder)) {
    Fail(T("Cannot create the folder %1").replace(QStringLiteral("%1"), fCacheFolder));
    return;
  }
  QByteArray Template = QFile::encodeName(fCacheFolder + QStringLiteral("/update-XXXXXX"));
  // mkdtemp replaces XXXXXX in place and creates the folder with owner-only access, so afterwards
  // Template holds the real path.
  if (!mkdtemp(Template.data())) {
    Fail(T("Cannot create the folder %1").replace(QStringLiteral("%1"), fCacheFolder));
    return;
  }
  fPartialFolder = QFile::decodeName(Template);
  fPartial = std::make_unique<QFile>(fPartialFolder + u'/' + SafeDownloadName(QUrl(fInfo.DownloadUrl)));
  // NewOnly makes the open fail rather than reuse a file that is already there.
  if (!fPartial->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    const QString E = fPartial->errorString();
    RemovePartial();
    Fail(E);
    return;
  }
  // Hash and byte count start fresh for this transfer; ReadBody feeds both.
  fHash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
  fReceived = 0;
  fTooLong = false;
  QNetworkReply* Get = Request(QUrl(fInfo.DownloadUrl), "GET");
  fReply = Get;
  connect(Get, &QNetworkReply::readyRead, this, &TUpdateCheck::ReadBody);
  connect(Get, &QNetworkReply::finished, this, &TUpdateCheck::GetFinished);
}

void TUpdateCheck::ReadBody() {
  QNetworkReply* Reply = fReply;
  if (!Reply || !fPartial) return;
  const QByteArray Chunk = Reply->readAll();
  if (fReceived + Chunk.size() > fInfo.Size) {
    // More than announced: the rest is never written.
    fTooLong = true;
    Reply->abort();
    return;
  }
  // A short write aborts the transfer; GetFinished then reports the file's error.
  if (fPartial->write(Chunk) != Chunk.size()) {
    Reply->abort();
    return;
  }
  fHash->addData(Chunk);
  fReceived += Chunk.size();
  // Percent of the signed size: 500,000 of 2,000,000 bytes gives 25; a size of 0 emits no
  // progress.
  if (fInfo.Size > 0) emit progress(static_cast<int>(fReceived * 100 / fInfo.Size));
}

void TUpdateCheck::GetFinished() {
  QNetworkReply* Reply = fReply;
  if (!Reply) return;
  // Drains bytes left after the last readyRead, but not after an abort for size or a cancel, when
  // they must not be written.
  if (!fTooLong && !fCancelled && Reply->error() == QNetworkReply::NoError) ReadBody();
  Reply->deleteLater();
  fReply = nullptr;
  const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QString Error;
  // A cancel takes precedence over every error, since the abort it caused shows up as an error
  // too.
  if (fCancelled) {
    RemovePartial();
    fDownloading = false;
    emit cancelled();
    return;
  }
  // Tested in order: oversize (whose abort also sets a reply error), the file's own error, the
  // network error, the status, the byte count, and last the SHA-256 against the signed digest.
  if (fTooLong) Error = T("The server sent more than the update's size");
  else if (fPartial && fPartial->error() != QFileDevice::NoError) Error = fPartial->errorString();
  else if (Reply->error() != QNetworkReply::NoError) Error = Reply->errorString();
  else if (Status != 200) Error = T("Server response incorrect");
  else if (fReceived != fInfo.Size) Error = T("The download is incomplete");
  else if (QString::fromLatin1(fHash->result().toHex()) != fInfo.Sha256) Error = T("The download's checksum is wrong");
  if (!Error.isEmpty()) {
    RemovePartial();
    Fail(Error);
    return;
  }
  // Deliver moves or copies the file out first; RemovePartial then deletes what remains in the
  // cache and the folder if it is empty.
  const QString Final = Deliver(Error);
  RemovePartial();
  fDownloading = false;
  // A delivery failure is emitted directly, without a log entry from Fail.
  if (Final.isEmpty()) emit failed(Error);
  else emit downloaded(Final);
}

QString TUpdateCheck::Deliver(QString& Error) {
  // Data is flushed and synced to disk before the file is moved.
  if (!fPartial->flush() || ::fsync(fPartial->handle()) != 0) {
    Error = fPartial->errorString();
    return QString();
  }
  fPartial->close();
  if (!QDir().mkpath(fDownloadsFolder)) {
    Error = T("Cannot create the folder %1").replace(QStringLiteral("%1"), fDownloadsFolder);
    return QString();
  }
  const QFileInfo Name(fPartial->fileName());
  // completeBaseName keeps everything but the last suffix: "app.tar.gz" gives "app.tar" and ".gz",
  // so the second name tried is "app.tar-1.gz".
  const QString Base = Name.completeBaseName(), Ext = Name.suffix().isEmpty() ? QString() : u'.' + Name.suffix();
  const QByteArray From = QFile::encodeName(fPartial->fileName());
  // Never over an existing file: the next free name "name-1.ext", "name-2.ext", ...
  for (int N = 0; N < 1000; ++N) {
    const QString To = fDownloadsFolder + u'/' + (N == 0 ? Name.fileName() : Base + u'-' + QString::number(N) + Ext);
    // RenameNoReplace returns an errno value: 0 when moved, EEXIST when the name is taken, EXDEV
    // when the downloads folder is on another file system.
    const int Err = twinlark::platform::RenameNoReplace(From, QFile::encodeName(To));
    if (Err == 0) return To;
    if (Err == EEXIST) continue;
    if (Err == EXDEV) {
      // Another file system: QFile::copy never replaces an existing file.
      if (QFileInfo::exists(To)) continue;
      if (QFile::copy(fPartial->fileName(), To)) return To;
    }
    // Any other rename error, or a failed copy, ends the attempt.
    Error = T("Cannot save the update in %1").replace(QStringLiteral("%1"), fDownloadsFolder);
    return QString();
  }
  // Reached only when all 1000 names, N from 0 to 999, were taken.
  Error = T("Cannot save the update in %1").replace(QStringLiteral("%1"), fDownloadsFolder);
  return QString();
}

void TUpdateCheck::Fail(const QString& Reason) {
  // Each failure path of the download clears fDownloading here so that Download can be called
  // again.
  fDownloading = false;
  GetLogger().WriteLog(QStringLiteral("Update download: ") + Reason, lsvError);
  emit failed(Reason);
}

void TUpdateCheck::RemovePartial() {
  // Each part is cleared after its removal, so a second call only resets the hash; rmdir removes
  // the folder only when it is empty.
  if (fPartial) {
    fPartial->close();
    QFile::remove(fPartial->fileName());
    fPartial.reset();
  }
  if (!fPartialFolder.isEmpty()) {
    QDir().rmdir(fPartialFolder);
    fPartialFolder.clear();
  }
  fHash.reset();
}

// True while any request is in flight or a download is running.
bool TUpdateCheck::Busy() const { return !fReply.isNull() || fDownloading; }

void TUpdateCheck::Cancel() {
  // A server that holds the connection without a word must not keep the user waiting for the transfer's timeout.
  if (!fDownloading && !fReply) return;
  // The abort makes the running reply finish at once; its finished handler sees fCancelled and
  // emits cancelled instead of an error.
  fCancelled = true;
  if (fReply) fReply->abort();
}
