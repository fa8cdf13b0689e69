#pragma once
// The mail and contact modes of twinlark-cli: the stores the window's mail and contact scan reads (Maildir trees and
// mbox folders, a folder of vCard files, one address-book file), scanned through the program's one engine into the
// JSON report (docs/cli-json.md), and an action from such a report: the stores are scanned again with the report's
// stores and options, each reported row is found again by its place and the bytes the scan saw, and the engine's
// store runner acts on the rows found (every row checked again by its store under the mail programs' locks).
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <vector>

class TScanEngine;

namespace twinlark::cli {

// Mode 4 (e-mails) and 5 (contacts): the modes whose rows live in a mail or contact store.
bool IsStoreMode(int Mode);

// The options that name the stores (--maildir, --mbox, --contacts, --address-book, --store-folder).
class TStoreOptions {
 public:
  TStoreOptions();
  void AddTo(QCommandLineParser& P) const;
  // The stores named written to the settings' [Sources], as the window's settings name them; the stores the window
  // would use otherwise (the settings', or where mail programs keep them) when none is named.
  void Apply(const QCommandLineParser& P) const;
  // The store folders asked for ("Work\Projects\"); empty: every folder of the stores.
  QStringList Folders(const QCommandLineParser& P) const;

 private:
  std::vector<QCommandLineOption> fOptions;
};

// The scan of mode 4 or 5 by the program's engine (created here as the one engine), with the store folders Folders
// (every folder when empty). False after a message (no store to read, a folder not in the stores).
bool ScanStores(std::uint8_t Mode, const QStringList& Folders, const char* Tool,
                const std::function<void(qint64 Files, int Percent)>& Progress);
// The report of the engine's mail or contact groups as JSON (schema version 2): the stores and options the scan
// used, and per row its store, folder, entry, place and file.
void WriteStoreReport(std::FILE* Out, TScanEngine& Engine, const QStringList& Folders, double Seconds);

// "act" on a report of mode 4 or 5. Report: the report's JSON object. Returns the exit code.
struct TStoreActArgs {
  QString Action;       // delete or move
  QString To;           // move: the store folder ("Work\Projects\")
  QString Rule;         // a rule by name, or empty: the report's marks
  bool DryRun = false;
  int ProgressKind = 0;  // TProgress::TKind
};
int ActOnStoreReport(const QJsonObject& Report, const TStoreActArgs& Args, const char* Tool);

}  // namespace twinlark::cli
