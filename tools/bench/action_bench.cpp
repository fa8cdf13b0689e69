// The cost of the file actions at scale, in the main window as a user runs them (offscreen): N pairs of small
// files are written and scanned, the N copies under the "b" folders are checked, and each action (Trash, Delete
// permanently, Move, Rename, Replace with Symbolic Link, and on request Replace with Hard Link) runs on them, followed
// by its Undo. For every step it
// prints the wall time, the program's CPU time and the CPU time per file, and checks on disk that every copy went
// and came back. For comparison, mv (there and back) and rm run on the same files at the end, each as a few
// processes given thousands of names at once, as xargs would start them.
//
//   QT_QPA_PLATFORM=offscreen twinlark-bench-actions [--steps trash,delete,move,rename,link,hardlink] [--tmp DIR] N...
// The same steps then run through twinlark-cli on a report of the same files (its process, the report's reading and
// the undo included), so the command line's cost per file stands beside the window's.
// The files are written below DIR (default: the temporary folder) and removed afterwards. The user's settings,
// trash and journal are never touched: the run has a private home next to the files.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <linux/perf_event.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../WindowControls.h"
#include "../scan-ui/DemoTree.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUndo.h"
#include "engine/zuqUnits.h"
#include "support/ScriptedDialogs.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/dialogs/zuqRenameDlg.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainActions.h"

extern char** environ;

namespace {

QTextStream Out(stdout);

double CpuSeconds() {
  timespec T{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// The system calls made since the program started, by its main thread (where every action runs) and by the
// programs it started that have ended (mv, rm): a count the machine's load does not change. -1 where the kernel's
// trace events cannot be counted (no tracefs, no permission).
class TSystemCalls {
 public:
  TSystemCalls() {
    QFile Id(QStringLiteral("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id"));
    if (!Id.open(QIODevice::ReadOnly)) return;
    perf_event_attr A{};
    A.type = PERF_TYPE_TRACEPOINT;
    A.size = sizeof A;
    A.config = Id.readAll().trimmed().toULongLong();
    A.inherit = 1;
    fFd = static_cast<int>(::syscall(SYS_perf_event_open, &A, 0, -1, -1, 0));
  }
  ~TSystemCalls() {
    if (fFd >= 0) ::close(fFd);
  }
  TSystemCalls(const TSystemCalls&) = delete;
  TSystemCalls& operator=(const TSystemCalls&) = delete;
  long long Count() const {
    std::uint64_t N = 0;
    return fFd >= 0 && ::read(fFd, &N, sizeof N) == static_cast<ssize_t>(sizeof N) ? static_cast<long long>(N) : -1;
  }

 private:
  int fFd = -1;
};

TSystemCalls* Calls = nullptr;

// The window's CPU time per file of each step, for the command line's steps to stand beside.
std::map<std::string, double> WindowCpuPerFile;

long long CallsNow() { return Calls ? Calls->Count() : -1; }

// The kernel's share of the program's CPU time (all threads), in seconds.
double KernelSeconds() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_stime.tv_sec) + static_cast<double>(U.ru_stime.tv_usec) / 1e6;
}

// What a folder tree holds below Root: regular files and symbolic links.
struct TCount {
  long Files = 0;
  long Links = 0;
  long Named = 0;  // regular files with more than one name
};

void CountTree(const QByteArray& Dir, TCount& C, const std::function<bool(const QByteArray&)>& Take) {
  DIR* D = ::opendir(Dir.constData());
  if (!D) return;
  while (dirent* E = ::readdir(D)) {
    const QByteArray Name(E->d_name);
    if (Name == "." || Name == "..") continue;
    const QByteArray Path = Dir + '/' + Name;
    struct stat St {};
    if (::lstat(Path.constData(), &St) != 0) continue;
    if (S_ISDIR(St.st_mode)) CountTree(Path, C, Take);
    else if (Take(Path) && S_ISREG(St.st_mode)) ++C.Files;
    else if (Take(Path) && S_ISLNK(St.st_mode)) ++C.Links;
    if (Take(Path) && S_ISREG(St.st_mode) && St.st_nlink > 1) ++C.Named;
  }
  ::closedir(D);
}

// The files in the copies' folders ("/b/").
TCount Copies(const QString& Root, bool RenamedOnly = false) {
  TCount C;
  CountTree(QFile::encodeName(Root), C, [RenamedOnly](const QByteArray& P) {
    return P.contains("/b/") && (!RenamedOnly || P.contains("-renamed"));
  });
  return C;
}

// Runs Program with Args in batches of 5,000 names (after Fixed), as xargs would; returns the children's CPU time,
// and adds its kernel share to Kernel.
double RunBatches(const std::vector<std::string>& Fixed, const std::vector<std::string>& Names, double* Kernel = nullptr) {
  double Cpu = 0;
  for (std::size_t From = 0; From < Names.size(); From += 5000) {
    std::vector<std::string> Args = Fixed;
    for (std::size_t I = From; I < Names.size() && I < From + 5000; ++I) Args.push_back(Names[I]);
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    if (::posix_spawnp(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ) != 0) return -1;
    int Status = 0;
    rusage U{};
    ::wait4(Pid, &Status, 0, &U);
    Cpu += static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
           static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
    if (Kernel) *Kernel += static_cast<double>(U.ru_stime.tv_sec) + static_cast<double>(U.ru_stime.tv_usec) / 1e6;
  }
  return Cpu;
}

void CollectCopies(const QByteArray& Dir, std::vector<std::string>& Names) {
  DIR* D = ::opendir(Dir.constData());
  if (!D) return;
  while (dirent* E = ::readdir(D)) {
    const QByteArray Name(E->d_name);
    if (Name == "." || Name == "..") continue;
    const QByteArray Path = Dir + '/' + Name;
    struct stat St {};
    if (::lstat(Path.constData(), &St) != 0) continue;
    if (S_ISDIR(St.st_mode)) CollectCopies(Path, Names);
    else if (S_ISREG(St.st_mode) && Path.contains("/b/")) Names.push_back(Path.toStdString());
  }
  ::closedir(D);
}

// Kernel: the kernel's share of Cpu; Syscalls: the system calls counted over the step (negative: not counted).
void Report(const char* Step, int Files, double Wall, double Cpu, double Kernel, long long Syscalls,
            const QString& Check, double Gap = -1, double RoundGap = -1) {
  Out << QStringLiteral("  %1 %2 s wall  %9 files/s  %3 s CPU  %4 ms CPU per file (kernel %5)  %6 calls per file  %7%8\n")
             .arg(QLatin1String(Step), -22)
             .arg(Wall, 8, 'f', 2)
             .arg(Cpu, 8, 'f', 2)
             .arg(Files > 0 ? Cpu * 1000.0 / Files : 0.0, 7, 'f', 3)
             .arg(Files > 0 ? Kernel * 1000.0 / Files : 0.0, 0, 'f', 3)
             .arg(Files > 0 && Syscalls >= 0 ? QString::number(double(Syscalls) / Files, 'f', 1) : QStringLiteral("-"))
             .arg(Gap >= 0 ? QStringLiteral("longest pause %1 s%2  ")
                                 .arg(Gap, 0, 'f', 2)
                                 .arg(RoundGap >= 0 ? QStringLiteral(" (%1 s while the files went)").arg(RoundGap, 0, 'f', 2)
                                                    : QString())
                           : QString())
             .arg(Check)
             .arg(Wall > 0 ? Files / Wall : 0.0, 7, 'f', 0);
  Out.flush();
}

// The program's resident memory now, in MiB (after the heap's free pages went back, as the program does after a
// run).
// The heap's bytes in use, in MiB: what the program still holds, whatever the heap's pages.
double HeapInUseMiB() { return static_cast<double>(::mallinfo2().uordblks) / (1 << 20); }

double ResidentMiB() {
  QFile F(QStringLiteral("/proc/self/statm"));
  if (!F.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> Fields = F.readAll().split(' ');
  return Fields.size() > 1 ? Fields[1].toDouble() * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20) : -1;
}

// The longest time the window's event loop went unserved while a step ran: a timer asks every 50 ms, and each
// answer notes how long it waited since the last one. The progress and the window's close (Stop) are answered in
// that loop, so a long pause is a window that does not answer.
class TPauseWatch {
 public:
  TPauseWatch() {
    fTick.setInterval(50);
    QObject::connect(&fTick, &QTimer::timeout, [this] {
      const qint64 Gap = fSince.restart();
      fLongest = std::max<qint64>(fLongest, Gap);
      if (InRound && InRound()) fLongestInRound = std::max<qint64>(fLongestInRound, Gap);
    });
  }
  // True while the action's files go on the runner's thread (the window only shows them): the pauses then are
  // what a user pressing a key waits during the run.
  std::function<bool()> InRound;
  double LongestInRound() const { return fLongestInRound / 1000.0; }
  void Start() {
    fLongest = 0;
    fLongestInRound = 0;
    fSince.start();
    fTick.start();
  }
  // Seconds; the time from the last answer to the end counts too.
  double Stop() {
    fLongest = std::max<qint64>(fLongest, fSince.elapsed());
    fTick.stop();
    return fLongest / 1000.0;
  }

 private:
  QTimer fTick;
  QElapsedTimer fSince;
  qint64 fLongest = 0;
  qint64 fLongestInRound = 0;
};

// A call that fails at once, with a name a system-call trace shows: it marks where a step begins and ends, so that
// the calls of one step can be counted in a trace of the whole run (strace -f -o FILE).
void Mark(const std::string& What) { (void)::access(("/twinlark-bench-mark/" + What).c_str(), F_OK); }

// One process of Args to its end: its wall time, and its CPU (and kernel) time in Cpu and Kernel. False when it
// could not start or did not end with 0 (or 1 where Refusals are allowed).
bool RunOne(const std::vector<std::string>& Fixed, double& Wall, double& Cpu, double& Kernel) {
  std::vector<std::string> Args = Fixed;
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  QElapsedTimer T;
  T.start();
  pid_t Pid = 0;
  // The command line's lines per row would bury the figures: its standard output goes nowhere.
  posix_spawn_file_actions_t Quiet;
  ::posix_spawn_file_actions_init(&Quiet);
  ::posix_spawn_file_actions_addopen(&Quiet, 1, "/dev/null", O_WRONLY, 0);
  const int Spawned = ::posix_spawnp(&Pid, Argv[0], &Quiet, nullptr, Argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&Quiet);
  if (Spawned != 0) return false;
  int Status = 0;
  rusage U{};
  ::wait4(Pid, &Status, 0, &U);
  Wall = T.elapsed() / 1000.0;
  Cpu = static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
        static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
  Kernel = static_cast<double>(U.ru_stime.tv_sec) + static_cast<double>(U.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// The window's steps through twinlark-cli: one report of the tree with the copies under "b" folders marked (not
// timed, as the window's scan is not), then each step's act and undo as processes.
int RunCliSteps(const QString& Tree, const QString& Work, const QString& Dest, const QStringList& Steps, int Pairs) {
  const std::string Cli = TWINLARK_CLI;
  const QString ReportFile = Work + QStringLiteral("/report.json");
  double Wall = 0, Cpu = 0, Kernel = 0;
  if (!RunOne({Cli, "scan", "--all-files", "--mode", "0", "--progress=none", "--output", ReportFile.toStdString(),
               Tree.toStdString()},
              Wall, Cpu, Kernel)) {
    Out << "  cli: the scan failed\n";
    return 1;
  }
  Out << QStringLiteral("  cli scan: %1 s\n").arg(Wall, 0, 'f', 1);
  {
    QFile F(ReportFile);
    if (!F.open(QIODevice::ReadOnly)) return 1;
    QJsonObject O = QJsonDocument::fromJson(F.readAll()).object();
    F.close();
    QJsonArray Groups = O[QStringLiteral("groups")].toArray();
    for (qsizetype G = 0; G < Groups.size(); ++G) {
      QJsonObject Group = Groups[G].toObject();
      QJsonArray Items = Group[QStringLiteral("items")].toArray();
      for (qsizetype I = 0; I < Items.size(); ++I) {
        QJsonObject Item = Items[I].toObject();
        Item[QStringLiteral("selected")] = Item[QStringLiteral("path")].toString().contains(QStringLiteral("/b/"));
        Items[I] = Item;
      }
      Group[QStringLiteral("items")] = Items;
      Groups[G] = Group;
    }
    O[QStringLiteral("groups")] = Groups;
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    F.write(QJsonDocument(O).toJson(QJsonDocument::Compact));
  }
  int Faults = 0;
  const struct {
    const char* Step;
    std::vector<std::string> Args;
    bool Undo;
  } All[] = {
      // The steps without an undo come last: the steps after them would find no copies left.
      {"trash", {"--action", "trash"}, true},
      {"move", {"--action", "move", "--to", Dest.toStdString(), "--keep-structure"}, true},
      {"rename", {"--action", "rename", "--affix", "-renamed"}, true},
      {"hardlink", {"--action", "hardlink"}, true},
      {"delete", {"--action", "delete"}, false},
      {"link", {"--action", "symlink"}, false},
  };
  for (const auto& S : All) {
    if (!Steps.contains(QLatin1String(S.Step))) continue;
    std::vector<std::string> Args = {Cli, "act", "--report", ReportFile.toStdString(), "--progress=none"};
    Args.insert(Args.end(), S.Args.begin(), S.Args.end());
    const bool Ok = RunOne(Args, Wall, Cpu, Kernel);
    if (!Ok) ++Faults;
    Report((std::string("cli ") + S.Step).c_str(), Pairs, Wall, Cpu, Kernel, -1,
           Ok ? QStringLiteral("ok") : QStringLiteral("FAULT: not every file was done"));
    if (const auto W = WindowCpuPerFile.find(S.Step); W != WindowCpuPerFile.end() && W->second > 0 && Pairs > 0)
      Out << QStringLiteral("  cli %1 CPU per file: %2 x the window's\n")
                 .arg(QLatin1String(S.Step))
                 .arg(Cpu / Pairs / W->second, 0, 'f', 2);
    if (!S.Undo) continue;
    const bool Back = RunOne({Cli, "undo"}, Wall, Cpu, Kernel) && Copies(Tree).Files == Pairs && Copies(Tree).Links == 0;
    if (!Back) ++Faults;
    Report((std::string("cli ") + S.Step + " undo").c_str(), Pairs, Wall, Cpu, Kernel, -1,
           Back ? QStringLiteral("ok") : QStringLiteral("FAULT: not every file came back"));
  }
  return Faults;
}

int RunPairs(int Pairs, const QString& TmpRoot, const QStringList& Steps) {
  QTemporaryDir Work(TmpRoot + QStringLiteral("/twinlark-bench-actions-XXXXXX"));
  if (!Work.isValid()) return 2;
  const QString Tree = ScanUiTools::WriteDuplicatePairs(Work.path(), Pairs);
  const QString Dest = Work.path() + QStringLiteral("/moved");
  QDir().mkpath(Dest);
  Out << QStringLiteral("%1 pairs (%2 files)\n").arg(Pairs).arg(2 * Pairs);
  Out.flush();

  twinlark::test::TScriptedDialogs Dlg;
  SetDialogs(&Dlg);
  int Faults = 0;
  {
    TfmMain Main;
    // As the program installs it: the undo lets the window answer while it runs.
    UndoHooks.ProcessMainMessages = [&Main] { Main.ProcessMessages(); };
    TPauseWatch Pauses;
    Pauses.InRound = [&Main] { return Main.Actions() && Main.Actions()->ActionRunning(); };
    QElapsedTimer ScanTime;
    ScanTime.start();
    ScanFolderInWindow(Main, Tree, 3600 * 1000);
    Out << QStringLiteral("  scan: %1 rows in %2 s\n").arg(EngineItemCount()).arg(ScanTime.elapsed() / 1000.0, 0, 'f', 1);
    TMainActions* A = Main.Actions();
    const auto SelectCopies = [&] {
      int N = 0;
      for (int I = 0; I < EngineItemCount(); ++I) {
        PFileItem It = EngineItem(I);
        const bool Copy = It->NativeFullName().contains("/b/");
        SetItemSelected(It, Copy);
        N += Copy;
      }
      return N;
    };
    const auto Expect = [&](bool Ok, const QString& Text) {
      if (Ok) return QStringLiteral("ok");
      ++Faults;
      return QStringLiteral("FAULT: ") + Text;
    };
    // The window answers about once a second while files go; a pause of several seconds is a window that a user
    // cannot close or watch (a loaded disk may stall one call for a while, hence the slack).
    constexpr double kLongestPause = 5.0;
    const auto Live = [&](double Gap, const QString& Check) {
      if (Gap <= kLongestPause) return Check;
      ++Faults;
      return Check + QStringLiteral("; FAULT: the window did not answer for %1 s").arg(Gap, 0, 'f', 1);
    };
    struct TStep {
      const char* Name;
      std::function<void()> Act;
      std::function<bool(const TCount&)> Done;
    };
    // The delete dialog answered with Yes on the trash or the permanent choice.
    const auto DeleteBy = [&](bool Permanent, bool HardLink = false) {
      Dlg.DialogHandlers["TfmDelete"] = [Permanent, HardLink](QDialog& D) {
        auto& F = static_cast<TfmDelete&>(D);
        (HardLink ? F.rbReplaceWithHardLink : Permanent ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
        F.bYes->click();
        return F.result();
      };
      A->DeleteSelected();
    };
    const std::vector<TStep> All = {
        {"trash",
         [&] { DeleteBy(false); },
         [](const TCount& C) { return C.Files == 0 && C.Links == 0; }},
        {"delete",
         [&] { DeleteBy(true); },
         [](const TCount& C) { return C.Files == 0 && C.Links == 0; }},
        {"move",
         [&] {
           Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
             auto& M = static_cast<TfmMove&>(D);
             M.edFolder->setText(Dest);
             M.chkKFS->setChecked(true);
             M.done(mrYes);
             return M.result();
           };
           A->MoveSelected();
         },
         [](const TCount& C) { return C.Files == 0 && C.Links == 0; }},
        {"rename",
         [&] {
           Dlg.DialogHandlers["TfmRename"] = [](QDialog& D) {
             auto& R = static_cast<TfmRename&>(D);
             R.edPrefix->setText(QStringLiteral("-renamed"));
             R.rbPostfix->setChecked(true);
             R.chkRenameAsOriginal->setChecked(false);
             R.done(mrYes);
             return R.result();
           };
           A->RenameSelected();
         },
         [](const TCount&) { return true; }},
        {"link", [&] { A->ReplaceWithSymbolicLinks(); },
         [&](const TCount& C) { return C.Files == 0 && C.Links == Pairs; }},
        {"hardlink", [&] { DeleteBy(false, true); },
         [&](const TCount& C) { return C.Files == Pairs && C.Named == Pairs && C.Links == 0; }},
    };
    for (const TStep& S : All) {
      if (!Steps.contains(QLatin1String(S.Name))) continue;
      const int Chosen = SelectCopies();
      const double MemBefore = ResidentMiB(), HeapBefore = HeapInUseMiB();
      QElapsedTimer Wall;
      Wall.start();
      double Cpu = CpuSeconds(), Kernel = KernelSeconds();
      long long Syscalls = CallsNow();
      Pauses.Start();
      Mark(std::string(S.Name) + "-start");
      S.Act();
      Mark(std::string(S.Name) + "-end");
      const double Gap = Pauses.Stop();
      Cpu = CpuSeconds() - Cpu;
      Kernel = KernelSeconds() - Kernel;
      Syscalls = Syscalls >= 0 ? CallsNow() - Syscalls : -1;
      const double WallS = Wall.elapsed() / 1000.0;
      const TCount After = Copies(Tree);
      const bool Renamed = std::string_view(S.Name) == "rename";
      const bool Ok = Renamed ? Copies(Tree, true).Files == Pairs : S.Done(After);
      Report(S.Name, Chosen, WallS, Cpu, Kernel, Syscalls,
             Live(Gap, Expect(Ok, QStringLiteral("%1 files and %2 links left in the copies' folders")
                                      .arg(After.Files)
                                      .arg(After.Links))),
             Gap, Pauses.LongestInRound());
      const double MemAfter = ResidentMiB(), HeapAfter = HeapInUseMiB();
      if (Chosen > 0) WindowCpuPerFile[S.Name] = Cpu / Chosen;
      Wall.restart();
      Cpu = CpuSeconds();
      Kernel = KernelSeconds();
      Syscalls = CallsNow();
      Pauses.Start();
      Mark(std::string(S.Name) + "-undo-start");
      A->UndoLastAction();
      Mark(std::string(S.Name) + "-undo-end");
      const double UndoGap = Pauses.Stop();
      Cpu = CpuSeconds() - Cpu;
      Kernel = KernelSeconds() - Kernel;
      Syscalls = Syscalls >= 0 ? CallsNow() - Syscalls : -1;
      const TCount Back = Copies(Tree);
      Report((std::string(S.Name) + " undo").c_str(), Chosen, Wall.elapsed() / 1000.0, Cpu, Kernel, Syscalls,
             Live(UndoGap, Expect(Back.Files == Pairs && Back.Links == 0 && Back.Named == 0 &&
                                      Copies(Tree, true).Files == 0,
                                  QStringLiteral("%1 files and %2 links in the copies' folders")
                                      .arg(Back.Files)
                                      .arg(Back.Links))),
             UndoGap, Pauses.LongestInRound());
      Out << QStringLiteral("  %1 memory: %2 MiB before, %3 MiB after the action, %4 MiB after its undo (heap in use "
                            "%5, %6, %7 MiB)\n")
                 .arg(QLatin1String(S.Name), -22)
                 .arg(MemBefore, 0, 'f', 1)
                 .arg(MemAfter, 0, 'f', 1)
                 .arg(ResidentMiB(), 0, 'f', 1)
                 .arg(HeapBefore, 0, 'f', 1)
                 .arg(HeapAfter, 0, 'f', 1)
                 .arg(HeapInUseMiB(), 0, 'f', 1);
      Out.flush();
    }
    Settings.ShowConfMessages = false;
    Main.close();
    UndoHooks.ProcessMainMessages = nullptr;
  }
  SetDialogs(nullptr);
  Faults += RunCliSteps(Tree, Work.path(), Dest, Steps, Pairs);

  // The same files through mv and rm.
  std::vector<std::string> Names;
  CollectCopies(QFile::encodeName(Tree), Names);
  QElapsedTimer Wall;
  Wall.start();
  Mark("mv-start");
  double MvKernel = 0, RmKernel = 0;
  long long MvCalls = CallsNow();
  const double MvThere = RunBatches({"mv", "-n", "-t", Dest.toStdString()}, Names, &MvKernel);
  Mark("mv-end");
  const double MvWall = Wall.elapsed() / 1000.0;
  MvCalls = MvCalls >= 0 ? CallsNow() - MvCalls : -1;
  std::vector<std::string> Moved;
  for (const std::string& N : Names) Moved.push_back(Dest.toStdString() + N.substr(N.rfind('/')));
  // Back to one folder of copies (the names are unique), so rm has the same files to remove.
  const QString Back = Work.path() + QStringLiteral("/back");
  QDir().mkpath(Back);
  RunBatches({"mv", "-n", "-t", Back.toStdString()}, Moved);
  Report("mv (one way)", static_cast<int>(Names.size()), MvWall, MvThere, MvKernel, MvCalls, QStringLiteral("-"));
  std::vector<std::string> Again;
  for (const std::string& N : Names) Again.push_back(Back.toStdString() + N.substr(N.rfind('/')));
  Wall.restart();
  Mark("rm-start");
  long long RmCalls = CallsNow();
  const double Rm = RunBatches({"rm", "-f"}, Again, &RmKernel);
  RmCalls = RmCalls >= 0 ? CallsNow() - RmCalls : -1;
  Mark("rm-end");
  Report("rm", static_cast<int>(Again.size()), Wall.elapsed() / 1000.0, Rm, RmKernel, RmCalls, QStringLiteral("-"));
  return Faults;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines reach a log file as they are printed (a run at 200,000 pairs takes many minutes).
  (void)std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QStringList Steps = {"trash", "delete", "move", "rename", "link"};
  QString Tmp = QDir::tempPath();
  std::vector<int> Sizes;
  for (int I = 1; I < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--steps") && I + 1 < argc) Steps = QString::fromLocal8Bit(argv[++I]).split(u',');
    else if (A == QLatin1String("--tmp") && I + 1 < argc) Tmp = QString::fromLocal8Bit(argv[++I]);
    else if (A.toInt() > 0) Sizes.push_back(A.toInt());
    else {
      QTextStream(stderr)
          << "usage: twinlark-bench-actions [--steps trash,delete,move,rename,link,hardlink] [--tmp DIR] N...\n";
      return 2;
    }
  }
  if (Sizes.empty()) Sizes = {5000, 20000, 100000, 200000};
  // Counted from the first thread on, so the threads the window starts are counted as they end.
  TSystemCalls Counter;
  Calls = &Counter;
  // The home (settings, trash, journal) lies beside the files: a trash on the same volume, as for a user's files.
  QTemporaryDir Home(Tmp + QStringLiteral("/twinlark-bench-actions-home-XXXXXX"));
  if (!Home.isValid()) return 2;
  ScanUiTools::UsePrivateHome(Home.path());
  QApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  InstallDialogHooks();
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = false;
  Settings.TurnOnTipMode = false;
  Settings.AutoSaveDuplicateList = false;
  Settings.AutoRemoveResolved = false;
  Settings.ScanOptions.Exclude(soRemoveEmpty);
  Settings.ScanOptions.Exclude(soSkipTemp);
  int Faults = 0;
  for (int N : Sizes) Faults += RunPairs(N, Tmp, Steps);
  FinalizeTwinlarkUnits();
  Out << (Faults ? QStringLiteral("%1 faults\n").arg(Faults) : QStringLiteral("no faults\n"));
  return Faults ? 1 : 0;
}
