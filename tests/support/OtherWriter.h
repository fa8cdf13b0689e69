#pragma once
// Another program with a file open: a child process that opens Path (Flags as open(2) takes them) and holds it until
// told to go on, then, for a writer, appends Marker through its own descriptor and notes in its log (LogPath) the
// offset and the bytes it wrote, as a logging program would. The test reads the file against that log: every marker
// the log names must be in the file at its offset.
//
// Opening: Start() returns once the child's open returned. With Breaking, the child first opens without waiting
// (O_NONBLOCK), which starts the break of a lease someone holds on the file and fails at once; Start() returns after
// that, and the child then opens for real, waiting until the lease is given up.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace twinlark::test {

class OtherWriter {
 public:
  OtherWriter(const QString& Path, int Flags, const QByteArray& Marker = QByteArray(), const QString& LogPath = QString());
  ~OtherWriter();
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

  // Starts the child; false when it could not open the file (the errno value in OpenError()). Breaking: see above.
  bool Start(bool Breaking = false);
  // Lets the child write its marker (a writer) and end; waits for it. True when it ended well.
  bool Finish();
  int OpenError() const { return fOpenError; }
  // The child's open had to wait (Breaking: the first open found a lease and started its break).
  bool FoundLease() const { return fFoundLease; }

 private:
  QByteArray fPath, fMarker, fLog;
  int fFlags;
  pid_t fPid = -1;
  int fGo = -1, fReady = -1;
  int fOpenError = 0;
  bool fFoundLease = false;
};

// The markers a writer's log names that the file at Path does not hold at their offsets.
int MarkersLost(const QString& Path, const QString& LogPath);

}  // namespace twinlark::test
