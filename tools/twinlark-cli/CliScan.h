#pragma once
// The scan of the command line, shared by twinlark-cli's "scan" and the twinlark-scan driver: the options the
// window's step 1 offers (mode, compare options, masks, folders, master folders, size limits, the skip options),
// a throwaway settings folder unless one is given, the engine set up from them, the run, and the JSON report
// (docs/cli-json.md) written in pieces as it goes.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/zuqScanProgress.h"

class TScanEngine;

namespace twinlark::cli {

// The report's schema name and version; a reader refuses another. Version 2 added the reports of e-mails and
// contacts; a report of files reads the same in both, so a reader of files takes version 1 too.
inline constexpr const char* ReportSchema = "twinlark-report";
inline constexpr int ReportVersion = 2;

// Names as JSON text that a terminal may show as it stands: every control character (C0, DEL and C1) as a \u
// escape.
void AppendJsonString(std::string& Out, const QString& S);
// A path as the program writes it elsewhere: UTF-8, each byte outside UTF-8 as "\xHH" (and a backslash that
// would read as such an escape as "\x5C"); and back to its bytes.
QString EscapedPath(const QByteArray& Native);
QByteArray UnescapedPath(const QString& Escaped);

// The scan options on a parser: added to it, then read from it into the settings and an engine.
class TScanOptions {
 public:
  // Tool: the program's name in messages.
  explicit TScanOptions(const char* Tool);
  void AddTo(QCommandLineParser& P);
  // A throwaway configuration and data home unless --settings-dir is given. False after a message.
  bool PrepareSettings(const QCommandLineParser& P);
  // The engine for the options and folders; nullptr after a message (exit code 2). Loading: a result file is
  // read instead of a scan, so the folders are not checked.
  std::unique_ptr<TScanEngine> MakeEngine(const QCommandLineParser& P, const QStringList& Folders, bool Loading);
  bool IsSet(const QCommandLineParser& P, const char* Name) const;

 private:
  const char* fTool;
  std::vector<QCommandLineOption> fOptions;
  std::vector<QCommandLineOption> fToggles;
  QTemporaryDir fThrowaway;
  const QCommandLineOption& Option(const char* Name) const;
};

// The scan of Engine on this thread; the folders that could not be read are told on standard error.
// Progress, when given, is called about ten times a second with the engine's progress (its step, the step's
// share and time left, the files scanned), and once more when the scan has ended.
void RunScan(TScanEngine& Engine, const char* Tool,
             const std::function<void(const TScanEngineStatusInfo& Info)>& Progress = {});

// The report of Engine's groups as JSON on Out. Loaded: the list was read from a result file (its "all" counts
// the files of the list). Seconds: the time the scan took.
void WriteJsonReport(std::FILE* Out, TScanEngine& Engine, bool Loaded, double Seconds);

}  // namespace twinlark::cli
