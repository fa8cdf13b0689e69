#pragma once
// The update check, headless: the signed update information and the verified download of the release file.
//
// The information ("autoupdate.txt": "Name: value" lines with Product, Version, DownloadUrl, Sha256 and Size) is
// trusted only with a valid Ed25519 signature of its exact bytes ("autoupdate.txt.sig", base64) by the key built
// into the program. Only https is fetched; plain http only from a loopback update server of a debugging set-up
// (the setting DbgAUServer), whose own test key (DbgAUPublicKey) is honoured only then. The release file is
// streamed into a fresh private folder under the cache folder while it is hashed, accepted only complete, of the
// announced size and SHA-256, and then moved (never replacing anything) into the Downloads folder. Nothing
// downloaded is ever run.
//
//   TUpdateCheck C;
//   C.SetEndpoint(UpdateEndpoint(Settings.DbgAUServer, Settings.DbgAUPublicKey));
//   connect(&C, &TUpdateCheck::checked, ...);   // true: Info() is newer than the program
//   C.Check();  ...  C.Download();               // downloaded(path) / failed(reason) / cancelled()
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

struct TUpdateInfo {
  QString Version;
  QString DownloadUrl;
  QString Sha256;  // lower-case hex
  qint64 Size = -1;
};

// The information file is refused above this size.
inline constexpr qint64 MaxUpdateInfoSize = 64 * 1024;

// Parses "Name: value" lines (the name before the first colon, any case; values trimmed; other lines ignored).
// True only with Product "Twinlark", a Version, a DownloadUrl, a 64-digit hex Sha256 and a decimal Size.
bool ReadUpdateInfo(const QByteArray& Text, TUpdateInfo& Info);
// True when Remote's first part that differs from Local's is the larger number; a part of Remote that is no
// number (or missing) ends the walk with false, as does one of Local.
bool IsNewerVersion(const QString& Remote, const QString& Local);
// The base64 Ed25519 signature Signature of Data by the base64 public key PublicKey.
bool VerifyUpdateSignature(const QByteArray& Data, const QByteArray& Signature, const QByteArray& PublicKey);
// "localhost" or a loopback address.
bool IsLoopbackHost(const QString& Host);
// An address the update may be fetched from: https, or http to a loopback host when AllowHttpLoopback.
bool IsAllowedUpdateUrl(const QUrl& Url, bool AllowHttpLoopback);
// The last name of the download's URL, kept to letters, digits and "._+-" (others become "_"); never hidden or
// empty.
QString SafeDownloadName(const QUrl& Url);

struct TUpdateEndpoint {
  QUrl InfoUrl;
  QByteArray PublicKey;  // base64
  bool AllowHttpLoopback = false;
};
// The built-in server and key; DbgAUServer (host[:port]) replaces the server: over http with DbgAUPublicKey (when
// set) for a loopback host, else over https with the built-in key.
TUpdateEndpoint UpdateEndpoint(const QString& DbgAUServer, const QString& DbgAUPublicKey);

class TUpdateCheck : public QObject {
  Q_OBJECT
 public:
  explicit TUpdateCheck(QObject* Parent = nullptr);
  ~TUpdateCheck() override;

  void SetEndpoint(const TUpdateEndpoint& E) { fEndpoint = E; }
  // A transfer that receives nothing for this long fails (default 30 s).
  void SetTimeoutMs(int Ms) { fTimeoutMs = Ms; }
  // The program's own version (default: the application's version).
  void SetLocalVersion(const QString& V) { fLocalVersion = V; }
  // Where the download is assembled and where it is delivered (defaults: the user's cache and Downloads folders).
  void SetFolders(const QString& CacheFolder, const QString& DownloadsFolder);

  // Fetches and checks the information; emits checked once (or cancelled, after Cancel).
  void Check();
  bool Checked() const { return fChecked; }
  // The last check fetched information that its signature did not confirm (a wrong or missing signature).
  bool Unverified() const { return fUnverified; }
  // The last check could not be made (no network, a name that does not resolve, no server at the address, an
  // answer other than the information): why, for the user; empty after a check that got its answer.
  const QString& CheckError() const { return fCheckError; }
  // A check or a download is under way.
  bool Busy() const;
  const TUpdateInfo& Info() const { return fInfo; }
  // Fetches the release file of Info(); emits progress and then downloaded, failed or cancelled once.
  void Download();
  bool Downloading() const { return fDownloading; }
  // Aborts a check or a download at once (a download's partial file and folder are removed); cancelled follows.
  void Cancel();

 signals:
  void checked(bool NewerAvailable);
  void progress(int Percent);
  void downloaded(const QString& FileName);
  void failed(const QString& Reason);
  void cancelled();

 private:
  QNetworkReply* Request(const QUrl& Url, const QByteArray& Verb);
  void FetchSignature(const QByteArray& Text);
  void FinishCheck(const QByteArray& Text, const QByteArray& Signature);
  void RefuseInfo(const QString& Reason, bool Unverified = false);
  // Ends a check that got no answer: Reason is logged and kept for the user.
  void CheckFailed(const QString& Reason);
  // Why the request of Reply got no answer, in the user's words.
  QString ReplyFailure(const QNetworkReply* Reply) const;
  // True, after emitting cancelled, when the check was cancelled.
  bool CheckCancelled();
  void HeadFinished();
  void ReadBody();
  void GetFinished();
  void Fail(const QString& Reason);
  void RemovePartial();
  QString Deliver(QString& Error);

  QNetworkAccessManager* fNam = nullptr;
  TUpdateEndpoint fEndpoint;
  int fTimeoutMs = 30000;
  QString fLocalVersion;
  QString fCacheFolder, fDownloadsFolder;
  TUpdateInfo fInfo;
  bool fChecked = false;
  bool fUnverified = false;
  QString fCheckError;
  bool fDownloading = false;
  bool fCancelled = false;
  bool fTooLong = false;
  QPointer<QNetworkReply> fReply;
  QByteArray fBuffer;
  QString fPartialFolder;
  std::unique_ptr<QFile> fPartial;
  std::unique_ptr<QCryptographicHash> fHash;
  qint64 fReceived = 0;
};
