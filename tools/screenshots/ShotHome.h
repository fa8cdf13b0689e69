#pragma once
// The screenshot tools run the windows in a private home of their own, so no user's settings, trash or
// thumbnails are read or changed: the standard folders below it and the XDG variables pointing at them.
#include <QDir>
#include <QFile>
#include <QString>

#include <initializer_list>

inline void UsePrivateHome(const QString& H, std::initializer_list<const char*> Extra = {}) {
  for (const char* Sub : {"config", "data", "cache", "runtime"}) QDir(H).mkpath(QString::fromLatin1(Sub));
  for (const char* Sub : Extra) QDir(H).mkpath(QString::fromLatin1(Sub));
  QFile::setPermissions(H + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", H.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (H + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (H + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (H + QStringLiteral("/cache")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (H + QStringLiteral("/runtime")).toLocal8Bit());
}

// The options every screenshot tool takes: --out FOLDER (docs/screenshots) and --lang CODE (en).
inline void ReadShotOptions(int argc, char** argv, QString& Out, QString& Lang) {
  Out = QStringLiteral("docs/screenshots");
  Lang = QStringLiteral("en");
  for (int I = 1; I + 1 < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--out")) Out = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
  }
}
