#pragma once
// Progress of a scan or an action on standard error: a bar with the rate and the time left on a terminal, one JSON
// object a line with --progress=json, nothing on a pipe (or with --progress=none).
#include <QElapsedTimer>
#include <QString>

#include <string>

#include "engine/zuqScanProgress.h"

namespace twinlark::cli {

class TProgress {
 public:
  enum class TKind { None, Bar, Json };
  // Mode: "auto" (a bar on a terminal, else nothing), "bar", "json" or "none"; false for another word.
  static bool KindFromText(const QString& Mode, TKind& Kind);

  TProgress(TKind Kind, const char* What);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  TKind Kind() const { return fKind; }
  // Done of Total units (Total 0: not known); drawn at most ten times a second.
  void Update(long long Done, long long Total);
  // A scan's progress: its step, the step's share and time left where they are known, and the files scanned.
  // A new step is an event of its own ("phase") in JSON and a line of its own on the bar; each step's share
  // only grows.
  void Scan(const TScanEngineStatusInfo& Info);
  // One JSON event line (an object without its braces' line end); only with --progress=json.
  void Event(const std::string& JsonObject);
  // The bar's line is ended; a last JSON "end" event is the caller's.
  void Finish();

 private:
  TKind fKind;
  const char* fWhat;
  QElapsedTimer fClock;
  qint64 fLastDrawMs = -1000;
  bool fDrawn = false;
  int fPhase = -1;           // the step last told (a TScanPhase), -1 before the first
  qint64 fPhaseStartMs = 0;  // when it began
  long long fPhaseFiles = 0;  // the files scanned when it began
};

}  // namespace twinlark::cli
