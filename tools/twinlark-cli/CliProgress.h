#pragma once
// Progress of a scan or an action on standard error: a bar with the rate and the time left on a terminal, one JSON
// object a line with --progress=json, nothing on a pipe (or with --progress=none).
#include <QElapsedTimer>
#include <QString>

#include <string>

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
};

}  // namespace twinlark::cli
