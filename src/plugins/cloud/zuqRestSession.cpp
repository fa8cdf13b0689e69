#include "plugins/cloud/zuqRestSession.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>
#include <QUrlQuery>

#include "core/zuqScanLog.h"

namespace twinlark::cloud {

namespace {

// One manager per thread: a manager serves only the thread it lives in, and the scan thread, the listing
// callers and the user-interface thread all send requests. Freed when its thread ends (for the main thread,
// with the application object).
QNetworkAccessManager& ThreadManager() {
  static QThreadStorage<QNetworkAccessManager*> Managers;
  if (!Managers.hasLocalData()) Managers.setLocalData(new QNetworkAccessManager);
  return *Managers.localData();
}

bool IsLoopbackHost(const QString& aHost) {
  if (aHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress A(aHost);
  return !A.isNull() && A.isLoopback();
}

// Runs the reply to its end on this thread. Polls the cancel check; user input waits, so a request sent from
// the user-interface thread cannot start a second one under it.
void WaitForReply(QNetworkReply* aReply, const TCancelCheck& aCancel, int aTimeoutMs,
                  const std::function<bool(QNetworkReply*)>& aOnData = {}) {
  QEventLoop Loop;
  QObject::connect(aReply, &QNetworkReply::finished, &Loop, &QEventLoop::quit);
  if (aOnData)
    QObject::connect(aReply, &QIODevice::readyRead, &Loop, [aReply, aOnData] {
      if (!aOnData(aReply)) aReply->abort();
    });
  QTimer Poll;
  Poll.setInterval(100);
  QObject::connect(&Poll, &QTimer::timeout, &Loop, [aReply, &aCancel] {
    if (aCancel && aCancel()) aReply->abort();
  });
  Poll.start();
  QTimer Limit;
  Limit.setSingleShot(true);
  QObject::connect(&Limit, &QTimer::timeout, &Loop, [aReply] { aReply->abort(); });
  if (aTimeoutMs > 0) Limit.start(aTimeoutMs);
  if (!aReply->isFinished()) Loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QNetworkRequest MakeRequest(const QUrl& aUrl, const QString& aToken, int aTimeoutMs) {
  QNetworkRequest R(aUrl);
  // Redirects are not followed: an answer must come from the address we chose.
  R.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (aTimeoutMs > 0) R.setTransferTimeout(aTimeoutMs);
  if (!aToken.isEmpty()) R.setRawHeader("Authorization", "Bearer " + aToken.toUtf8());
  return R;
}

}  // namespace

bool IsAllowedAddress(const QUrl& aUrl) {
  if (!aUrl.isValid() || aUrl.host().isEmpty()) return false;
  const QString Scheme = aUrl.scheme().toLower();
  if (Scheme == QLatin1String("https")) return true;
  return Scheme == QLatin1String("http") && IsLoopbackHost(aUrl.host());
}

QString LoggableAddress(const QUrl& aUrl) {
  return aUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

QUrl AppendPathSegments(const QUrl& aBase, const QStringList& aSegments) {
  QUrl U = aBase;
  QString Path = aBase.path(QUrl::FullyEncoded);
  for (const QString& S : aSegments) {
    if (!Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
    Path += QString::fromLatin1(QUrl::toPercentEncoding(S));
  }
  U.setPath(Path, QUrl::StrictMode);
  return U;
}

QUrl WithQuery(const QUrl& aUrl, const QList<QPair<QString, QString>>& aParams) {
  QUrl U = aUrl;
  if (aParams.isEmpty()) return U;
  QStringList Parts;
  for (const auto& [Name, Value] : aParams)
    Parts << QString::fromLatin1(QUrl::toPercentEncoding(Name)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(Value));
  U.setQuery(Parts.join(QLatin1Char('&')), QUrl::StrictMode);
  return U;
}

QJsonValue TRestResponse::Json() const {
  QJsonParseError Error{};
  const QJsonDocument D = QJsonDocument::fromJson(Body, &Error);
  if (Error.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Undefined);
  if (D.isObject()) return D.object();
  if (D.isArray()) return D.array();
  return QJsonValue(QJsonValue::Undefined);
}

TRestSession::TRestSession(QUrl aBaseUrl) : fBase(std::move(aBaseUrl)) {}

void TRestSession::Reset() {
  fMethod = "GET";
  fSegments.clear();
  ClearBodyAndParams();
  fResponse = {};
}

void TRestSession::ClearBodyAndParams() {
  fParams.clear();
  fBody.clear();
  fBodyType.clear();
}

void TRestSession::SetJsonBody(const QJsonValue& aBody) {
  fBody = aBody.isArray() ? QJsonDocument(aBody.toArray()).toJson(QJsonDocument::Compact)
                          : QJsonDocument(aBody.toObject()).toJson(QJsonDocument::Compact);
  fBodyType = "application/json";
}

void TRestSession::SetFormBody(const QList<QPair<QString, QString>>& aFields) {
  QUrl Tmp = WithQuery(QUrl(QStringLiteral("http://x/")), aFields);
  fBody = Tmp.query(QUrl::FullyEncoded).toLatin1();
  fBodyType = "application/x-www-form-urlencoded";
}

QUrl TRestSession::FullUrl() const { return WithQuery(AppendPathSegments(fBase, fSegments), fParams); }

bool TRestSession::Execute() {
  bool Unauthorized = false;
  if (!ExecuteOnce(Unauthorized)) return false;
  if (Unauthorized && OnUnauthorized && OnUnauthorized()) {
    if (!ExecuteOnce(Unauthorized)) return false;
  }
  if (fResponse.Status >= 400) {
    if (OnProtocolError) OnProtocolError(fResponse);
  } else if (OnAfterExecute) {
    OnAfterExecute(fResponse);
  }
  return true;
}

bool TRestSession::ExecuteOnce(bool& aUnauthorized) {
  aUnauthorized = false;
  fResponse = {};
  const QUrl Url = FullUrl();
  if (!IsAllowedAddress(Url)) {
    GetLogger().WriteLog(QStringLiteral("Execute Request: refused address ") + LoggableAddress(Url), lsvError);
    return false;
  }
  QNetworkRequest R = MakeRequest(Url, TokenSource ? TokenSource() : QString(), TimeoutMs);
  if (!fBodyType.isEmpty()) R.setHeader(QNetworkRequest::ContentTypeHeader, fBodyType);
  QNetworkReply* Reply = ThreadManager().sendCustomRequest(R, fMethod, fBody);
  WaitForReply(Reply, CancelCheck, TimeoutMs);
  fResponse.Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  fResponse.StatusText = Reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  fResponse.Body = Reply->readAll();
  fResponse.ContentType = Reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  if (Reply->error() != QNetworkReply::NoError) fResponse.ErrorText = Reply->errorString();
  Reply->deleteLater();
  if (fResponse.Status == 0) {
    GetLogger().WriteLog(QStringLiteral("Execute Request: %1 (%2)").arg(fResponse.ErrorText, LoggableAddress(Url)),
                         lsvError);
    return false;
  }
  aUnauthorized = fResponse.Status == 401;
  return true;
}

QByteArray HttpDownload(const QUrl& aUrl, const TDownloadOptions& aOptions, const QString& aLogPrefix) {
  const auto Fail = [&](const QString& Message) {
    GetLogger().WriteLog(
        QStringLiteral("%1\"%2\" %3").arg(aLogPrefix, LoggableAddress(aUrl), Message), lsvError);
    return QByteArray();
  };
  if (!IsAllowedAddress(aUrl)) return Fail(QStringLiteral("refused address"));
  QNetworkRequest R = MakeRequest(aUrl, aOptions.Token, aOptions.TimeoutMs);
  if (aOptions.RangeRequest && aOptions.Limit > 0)
    R.setRawHeader("Range", "bytes=" + QByteArray::number(aOptions.RangeStart) + '-' +
                                QByteArray::number(aOptions.RangeStart + aOptions.Limit - 1));
  for (const auto& [Name, Value] : aOptions.Headers) R.setRawHeader(Name, Value);
  QNetworkReply* Reply = ThreadManager().get(R);
  QByteArray Data;
  bool TooLong = false, Enough = false;
  // The body is gathered as it arrives, so a server that ignores Range still costs no more than the limit.
  const auto OnData = [&](QNetworkReply* Rp) {
    Data += Rp->read(aOptions.Limit - Data.size() + 1);
    if (Data.size() >= aOptions.Limit) {
      if (aOptions.StopAtLimit) {
        Data.truncate(aOptions.Limit);
        Enough = true;
      } else if (Data.size() > aOptions.Limit) {
        TooLong = true;
      }
      return !(Enough || TooLong);
    }
    return true;
  };
  WaitForReply(Reply, aOptions.CancelCheck, aOptions.TimeoutMs, OnData);
  if (!Enough && !TooLong && Reply->bytesAvailable() > 0) OnData(Reply);
  const int Status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError Error = Reply->error();
  const QString ErrorText = Reply->errorString();
  Reply->deleteLater();
  if (aOptions.RangeRequest && aOptions.RangeStart > 0 && Status != 206)
    return Fail(QStringLiteral("HTTP %1 instead of the range asked for").arg(Status));
  if (TooLong) return Fail(QStringLiteral("answer longer than %1 bytes").arg(aOptions.Limit));
  if (Enough) return Data;
  if (Error != QNetworkReply::NoError || Status < 200 || Status >= 300)
    return Fail(Status ? QStringLiteral("HTTP %1").arg(Status) : ErrorText);
  return Data;
}

}  // namespace twinlark::cloud
