// Acts on a real tree through the main window the way a user does, and checks every file on disk after each
// step: scan, then Trash, move, Replace with Symbolic Link and permanent delete, and in the content modes Replace
// with Hard Link and Share Storage, each followed by Undo, with File Properties opened in between (which starts
// the folder monitor). A manifest of every entry (kind, SHA-256 of
// the content, modification time in nanoseconds, mode, inode, link count, link target) is taken before and
// after each step; the tool prints what differs from what the step should leave and exits 1 when anything does.
//
// The window's figures (the status bar and step 3's counts) are printed after the scan and each step, with a
// screenshot of the window when --shots names a folder, to be judged against an independent count.
//
//   twinlark-action-check --tree DIR [--dest DIR] [--rule miLeaveOldest] [--mode N] [--shots DIR] [--ignore REL]...
//                         [--home DIR] [--only STEP | --offer] [--flat] [--lang CODE]
// --shots also keeps a picture of each message box (message-NN.png); --lang shows the window in that language.
// --home keeps the private home (settings, undo journal, trash) in DIR across runs; --only runs one step without
// its undo, to be ended from outside by a signal; --offer is the next start, whose put-back offer is answered Yes;
// --flat moves without keeping the folder structure (equal names meet in one folder).
// --ignore REL (repeatable) leaves a folder below DIR out of the manifest, such as a bind mount of another folder
// of the tree. DIR is changed while the tool runs and is put back by the undo steps; use a copy. Run it under a display
// (xvfb-run).
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QCheckBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "../WindowControls.h"
#include "DemoTree.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqProgram.h"
#include "ui/zuqUndoForm.h"
#include "ui/zuqMessageDlg.h"
#include "core/zuqModes.h"

namespace {

QTextStream Out(stdout);
int gFaults = 0;

void Fault(const QString& Text) {
  ++gFaults;
  Out << "  FAULT " << Text << "\n";
  Out.flush();
}

struct TEntry {
  char Kind = '?';  // f file, d folder, l link, o other
  QByteArray Sha;
  qint64 MtimeNs = 0;
  unsigned Mode = 0;
  quint64 Inode = 0;
  quint64 Links = 0;
  QByteArray Target;
};
using TManifest = std::map<QByteArray, TEntry>;  // by path below the root

// Read by its byte path: a name that is not UTF-8 does not survive a QString.
QByteArray Sha256(const QByteArray& Path) {
  const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return "<unreadable>";
  QCryptographicHash H(QCryptographicHash::Sha256);
  QByteArray Buf(1 << 20, Qt::Uninitialized);
  ssize_t N = 0;
  while ((N = ::read(Fd, Buf.data(), Buf.size())) > 0) H.addData(QByteArrayView(Buf.constData(), N));
  ::close(Fd);
  return N < 0 ? QByteArray("<unreadable>") : H.result().toHex();
}

// Folders below the root left out of the manifest: another path of a folder the tree holds (a bind mount).
std::set<QByteArray> gIgnored;

void Walk(const QByteArray& Root, const QByteArray& Rel, TManifest& M) {
  DIR* D = ::opendir((Root + Rel).constData());
  if (!D) return;
  while (dirent* E = ::readdir(D)) {
    const QByteArray Name(E->d_name);
    if (Name == "." || Name == "..") continue;
    const QByteArray R = Rel + '/' + Name;
    if (gIgnored.count(R)) continue;
    struct stat St {};
    if (::lstat((Root + R).constData(), &St) != 0) continue;
    TEntry En;
    En.MtimeNs = qint64(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    En.Mode = St.st_mode & 07777;
    En.Inode = St.st_ino;
    En.Links = St.st_nlink;
    if (S_ISREG(St.st_mode)) {
      En.Kind = 'f';
      En.Sha = Sha256(Root + R);
    } else if (S_ISDIR(St.st_mode)) {
      En.Kind = 'd';
      En.MtimeNs = 0;  // a folder's time moves with every name made or removed in it
      En.Links = 0;
    } else if (S_ISLNK(St.st_mode)) {
      En.Kind = 'l';
      QByteArray T(4096, '\0');
      const ssize_t N = ::readlink((Root + R).constData(), T.data(), T.size());
      En.Target = N >= 0 ? T.left(N) : QByteArray("<unreadable>");
    } else {
      En.Kind = 'o';
    }
    M[R] = En;
    if (En.Kind == 'd') Walk(Root, R, M);
  }
  ::closedir(D);
}

TManifest Take(const QString& Root) {
  TManifest M;
  Walk(QFile::encodeName(Root), QByteArray(), M);
  return M;
}

QString Show(const QByteArray& Rel) { return QString::fromUtf8(Rel); }

QString Describe(const TEntry& E) {
  return QStringLiteral("%1 sha=%2 mtime=%3 mode=%4 ino=%5 links=%6 target=%7")
      .arg(QChar::fromLatin1(E.Kind))
      .arg(QString::fromLatin1(E.Sha.left(12)))
      .arg(E.MtimeNs)
      .arg(E.Mode, 4, 8, QLatin1Char('0'))
      .arg(E.Inode)
      .arg(E.Links)
      .arg(QString::fromUtf8(E.Target));
}

// What must hold between two manifests of one path.
struct TSame {
  bool Inode = true;
  bool Links = true;
};

void Compare(const char* Step, const TManifest& Was, const TManifest& Now, const std::set<QByteArray>& Skip,
             const std::function<TSame(const QByteArray&)>& What) {
  for (const auto& [Rel, A] : Was) {
    if (Skip.count(Rel)) continue;
    const auto It = Now.find(Rel);
    if (It == Now.end()) {
      Fault(QStringLiteral("%1: %2 is missing (was %3)").arg(QLatin1String(Step), Show(Rel), Describe(A)));
      continue;
    }
    const TEntry& B = It->second;
    const TSame S = What(Rel);
    if (A.Kind != B.Kind || A.Sha != B.Sha || A.MtimeNs != B.MtimeNs || A.Mode != B.Mode || A.Target != B.Target ||
        (S.Inode && A.Inode != B.Inode) || (S.Links && A.Links != B.Links))
      Fault(QStringLiteral("%1: %2 was %3, is %4").arg(QLatin1String(Step), Show(Rel), Describe(A), Describe(B)));
  }
  for (const auto& [Rel, B] : Now)
    if (!Was.count(Rel) && !Skip.count(Rel))
      Fault(QStringLiteral("%1: %2 is new (%3)").arg(QLatin1String(Step), Show(Rel), Describe(B)));
}

// Answers the windows that come up, each by its object name, and notes the message texts shown.
class TAutoAnswer : public QObject {
 public:
  std::map<QString, std::function<void(QDialog&)>> Handlers;
  QStringList Messages;
  QString Shots;  // a picture of each message box goes here when set
  TAutoAnswer() {
    fTimer.setInterval(100);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Poll(); });
    fTimer.start();
  }

 private:
  void Poll() {
    auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!D || D == fBusy) return;
    fBusy = D;
    Wait(150);
    if (auto* M = qobject_cast<TMessageForm*>(D)) {
      Messages << M->Message->text().simplified();
      Out << "  message: " << Messages.back() << "\n";
      if (!Shots.isEmpty())
        M->grab().save(Shots + QStringLiteral("/message-%1.png").arg(Messages.size(), 2, 10, QLatin1Char('0')), "PNG");
      // Questions are answered Yes. A failure report offers to try again: that is declined (the files it
      // names are left as they are and show up in the manifest), or the check would go round for ever.
      QPushButton* B = nullptr;
      if (M->Button(mbRetry)) {
        B = M->Button(mbCancel);
        // A name that already is one of the kept file's names is not replaced with a hard link, and told.
        // (the report's head ends in ": ", each line is "- path: reason")
        if (Messages.back().count(QStringLiteral(": ")) - 1 ==
            Messages.back().count(QStringLiteral(": The file is already a name of its original's file")))
          Out << "  note: the report names only files that already were names of their original's file\n";
        else
          Fault(QStringLiteral("an action reported a failure: ") + Messages.back());
      }
      for (const TMsgDlgBtn Btn : {mbYes, mbOK})
        if (!B) B = M->Button(Btn);
      if (!B) B = M->DefaultButton;
      if (B) B->click();
      else D->done(mrOk);
    } else if (const auto It = Handlers.find(D->objectName()); It != Handlers.end()) {
      It->second(*D);
    } else {
      Out << "  window " << D->objectName() << " closed\n";
      D->done(mrCancel);
    }
    fBusy = nullptr;
  }
  QTimer fTimer;
  QDialog* fBusy = nullptr;
};

struct TRow {
  QByteArray Rel;  // below the root
  bool Selected = false;
  std::uint32_t Group = 0;
};

std::vector<TRow> Rows(const QString& Root) {
  std::vector<TRow> R;
  const QByteArray Prefix = QFile::encodeName(Root);
  for (int I = 0; I < EngineItemCount(); ++I) {
    PFileItem It = EngineItem(I);
    const QByteArray Full = It->NativeFullName();
    R.push_back({Full.startsWith(Prefix) ? Full.mid(Prefix.size()) : Full, GetItemSelected(It), It->DupGroup});
  }
  return R;
}

}  // namespace

int main(int argc, char** argv) {
  QString Tree, Dest, Shots, HomeDir, Only, Lang, Rule = QStringLiteral("miLeaveOldest");
  int Mode = -1;
  bool Offer = false, Flat = false;
  for (int I = 1; I < argc; ++I)
    if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--offer")) Offer = true;
    else if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--flat")) Flat = true;
  for (int I = 1; I + 1 < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--tree")) Tree = QDir(QString::fromLocal8Bit(argv[++I])).absolutePath();
    else if (A == QLatin1String("--dest")) Dest = QDir(QString::fromLocal8Bit(argv[++I])).absolutePath();
    else if (A == QLatin1String("--rule")) Rule = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--mode")) Mode = QString::fromLocal8Bit(argv[++I]).toInt();
    else if (A == QLatin1String("--ignore")) gIgnored.insert('/' + QByteArray(argv[++I]));
    else if (A == QLatin1String("--home")) HomeDir = QDir(QString::fromLocal8Bit(argv[++I])).absolutePath();
    else if (A == QLatin1String("--only")) Only = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--shots")) Shots = QDir(QString::fromLocal8Bit(argv[++I])).absolutePath();
    else if (A == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
  }
  if (Tree.isEmpty()) {
    QTextStream(stderr) << "usage: twinlark-action-check --tree DIR [--dest DIR] [--rule NAME] [--mode N] [--only STEP | --offer] ...\n";
    return 2;
  }
  QTemporaryDir Temp(QDir::tempPath() + QStringLiteral("/action-check-XXXXXX"));
  if (!Temp.isValid()) return 2;
  const QString HomePath = HomeDir.isEmpty() ? Temp.path() : HomeDir;
  ScanUiTools::UsePrivateHome(HomePath);
  if (Dest.isEmpty()) Dest = HomePath + QStringLiteral("/moved");
  QDir().mkpath(Dest);

  QApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
  QApplication::setStyle(QStringLiteral("Fusion"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  InstallDialogHooks();
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = true;
  Settings.TurnOnTipMode = false;
  Settings.AutoSaveDuplicateList = false;
  Settings.ScanOptions.Exclude(soSkipTemp);
  if (Mode >= 0) Settings.SetComparisonMode(static_cast<std::uint8_t>(Mode));
  if (!Shots.isEmpty()) QDir().mkpath(Shots);
  TLanguageController::Initialize(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages"));

  if (!Lang.isEmpty()) {
    Settings.TranslationLanguageCode = Lang;
    if (LanguageController()) LanguageController()->SetLanguage(Lang);
  }
  TAutoAnswer Auto;
  Auto.Shots = Shots;
  // The undo's report of what it could not put back.
  Auto.Handlers[QStringLiteral("TfmUndo")] = [](QDialog& D) {
    auto& U = static_cast<TfmUndo&>(D);
    Out << "  undo report: " << U.StatusText->text().simplified() << "\n    " << U.LogText().replace(u'\n', QStringLiteral("\n    ")) << "\n";
    D.done(1);
  };
  if (Offer) {
    // The next start after a run that ended mid-action: its offer is answered Yes.
    TfmMain Main;
    InstallMainWindowHooks(&Main);
    Main.resize(1048, 766);
    Main.show();
    QElapsedTimer T, Quiet;
    T.start();
    Quiet.start();
    // Done at "Action completed", or once nothing more is said for a while (an offer whose Yes reports only what
    // it could not do).
    qsizetype Said = 0;
    while (T.elapsed() < 600000 && !Auto.Messages.join(u' ').contains(QStringLiteral("Action completed")) &&
           !(T.elapsed() > 20000 && Quiet.elapsed() > 10000)) {
      if (Auto.Messages.size() != Said) {
        Said = Auto.Messages.size();
        Quiet.restart();
      }
      Wait(200);
    }
    Wait(1000);
    Settings.ShowConfMessages = false;
    Main.close();
    RemoveMainWindowHooks();
    TLanguageController::Finalize();
    FinalizeTwinlarkUnits();
    return 0;
  }
  const TManifest Start = Take(Tree);
  Out << "tree " << Tree << ": " << Start.size() << " entries\n";
  {
    TfmMain Main;
    // The program's own hooks: a logout (SIGTERM) closes the window mid-action as it does in the program.
    InstallMainWindowHooks(&Main);
    ScanFolderInWindow(Main, Tree, 600000);
    TMainActions* A = Main.Actions();
    // What the window says: every label with a digit, and a picture of the window.
    const auto Figures = [&](const QString& Step) {
      QStringList Seen;
      for (QLabel* L : Main.findChildren<QLabel*>())
        if (L->isVisible() && L->text().contains(QRegularExpression(QStringLiteral("\\d"))))
          Seen << L->objectName() + QLatin1Char('=') + L->text().simplified();
      Seen.sort();
      Out << "  figures " << Step << ": " << Seen.join(QStringLiteral(" | ")) << "\n";
      if (!Shots.isEmpty()) Main.grab().save(Shots + QLatin1Char('/') + Step + QStringLiteral(".png"), "PNG");
    };
    Out << "scan: " << EngineItemCount() << " rows\n";
    Figures(QStringLiteral("scan"));
    Compare("scan", Start, Take(Tree), {}, [](const QByteArray&) { return TSame{}; });

    const auto Select = [&] {
      A->MenuItem(Rule)->trigger();
      Wait(300);
      std::set<QByteArray> Chosen;
      for (const TRow& R : Rows(Tree))
        if (R.Selected) Chosen.insert(R.Rel);
      return Chosen;
    };
    const auto Properties = [&] {
      Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(0);
      A->miFilePropertiesClick();
      Wait(500);
    };
    const auto GridNames = [&](const char* Step) {
      for (const TRow& R : Rows(Tree))
        if (R.Rel.endsWith(".sltmp") || !Start.count(R.Rel))
          Fault(QStringLiteral("%1: the list shows %2").arg(QLatin1String(Step), Show(R.Rel)));
    };
    // Files that share an inode with a chosen one lose or regain a name: their link count may move.
    const auto SharesInode = [&](const std::set<QByteArray>& Chosen) {
      std::set<quint64> Inodes;
      for (const QByteArray& C : Chosen) Inodes.insert(Start.at(C).Inode);
      return [Inodes, &Start](const QByteArray& Rel) {
        const auto It = Start.find(Rel);
        return It != Start.end() && Inodes.count(It->second.Inode) != 0;
      };
    };
    const auto UndoAndCheck = [&](const char* Step, bool SameInodes, const std::set<QByteArray>& Chosen) {
      Properties();
      Auto.Messages.clear();
      A->UndoLastAction();
      Wait(1500);
      GridNames(Step);
      const TManifest Now = Take(Tree);
      const auto Shared = SharesInode(Chosen);
      Compare(Step, Start, Now, {}, [&](const QByteArray& Rel) {
        return TSame{SameInodes || !Chosen.count(Rel), SameInodes || !Shared(Rel)};
      });
      // Names that were one file are one file again.
      std::map<quint64, std::set<quint64>> Was;
      for (const auto& [Rel, E] : Start)
        if (E.Kind == 'f' && E.Links > 1 && Now.count(Rel)) Was[E.Inode].insert(Now.at(Rel).Inode);
      for (const auto& [Inode, NowInodes] : Was)
        if (NowInodes.size() > 1)
          Out << "  note " << Step << ": the names of inode " << Inode << " are " << NowInodes.size()
              << " files now\n";
    };

    enum class TLeaves { Gone, SymLink, HardLink, Same };  // what a chosen name is after the step
    struct TStep {
      const char* Name;
      std::function<void()> Act;
      bool SameInodes;  // the undo puts the very files back (trash, move), not copies
      TLeaves Leaves = TLeaves::Gone;
    };
    const auto SpaceAction = [&](bool Share) {
      Auto.Handlers[QStringLiteral("TfmDelete")] = [Share](QDialog& D) {
        auto& Del = static_cast<TfmDelete&>(D);
        if (!Del.rbShareStorage->isVisibleTo(&Del)) Fault(QStringLiteral("the space actions are not offered"));
        (Share ? Del.rbShareStorage : Del.rbReplaceWithHardLink)->setChecked(true);
        Del.bYes->click();
      };
      A->DeleteSelected();
    };
    const std::vector<TStep> Steps = {
        {"trash",
         [&] {
           Auto.Handlers[QStringLiteral("TfmDelete")] = [](QDialog& D) {
             auto& Del = static_cast<TfmDelete&>(D);
             Del.rbMoveToRecycleBin->setChecked(true);
             Del.bYes->click();
           };
           A->DeleteSelected();
         },
         true},
        {"move",
         [&] {
           Auto.Handlers[QStringLiteral("TfmMove")] = [&](QDialog& D) {
             auto& M = static_cast<TfmMove&>(D);
             M.edFolder->setText(Dest);
             M.chkKFS->setChecked(!Flat);
             M.done(mrYes);
           };
           A->MoveSelected();
         },
         true},
        {"link", [&] { A->ReplaceWithSymbolicLinks(); }, false, TLeaves::SymLink},
        {"delete",
         [&] {
           Auto.Handlers[QStringLiteral("TfmDelete")] = [](QDialog& D) {
             auto& Del = static_cast<TfmDelete&>(D);
             Del.rbDeletePermanently->setChecked(true);
             Del.bYes->click();
           };
           A->DeleteSelected();
         },
         false},
    };
    std::vector<TStep> Run = Steps;
    if (IsContentMode(Settings.ComparisonMode())) {
      Run.push_back({"hardlink", [&] { SpaceAction(false); }, false, TLeaves::HardLink});
      Run.push_back({"share", [&] { SpaceAction(true); }, false, TLeaves::Same});
    }
    if (!Only.isEmpty()) {
      // One step and no undo: the run is ended from outside (a signal) while it acts.
      Run.erase(std::remove_if(Run.begin(), Run.end(), [&](const TStep& S) { return Only != QLatin1String(S.Name); }),
                Run.end());
      for (const TStep& S : Run) {
        Out << S.Name << ": " << Select().size() << " files chosen\n";
        Out.flush();
        S.Act();
        Wait(1500);
        Figures(QLatin1String(S.Name));
      }
      Run.clear();
    }
    for (const TStep& S : Run) {
      const std::set<QByteArray> Chosen = Select();
      Out << S.Name << ": " << Chosen.size() << " files chosen\n";
      Out.flush();
      Properties();
      Auto.Messages.clear();
      // The earlier steps' undo may have given a chosen name a new file: judge the step against the tree before it.
      const TManifest Before = Take(Tree);
      S.Act();
      Wait(1500);
      GridNames(S.Name);
      const TManifest Now = Take(Tree);
      // The chosen files are gone (or links), everything else is as it was.
      std::set<QByteArray> Skip = Chosen;
      const auto Shared = SharesInode(Chosen);
      // A hard link adds a name to each kept copy: their link counts move.
      const bool Linked = S.Leaves == TLeaves::HardLink;
      Compare(S.Name, Start, Now, Skip, [&](const QByteArray& Rel) { return TSame{true, !Linked && !Shared(Rel)}; });
      for (const QByteArray& C : Chosen) {
        const auto It = Now.find(C);
        bool Right = false;
        switch (S.Leaves) {
          case TLeaves::Gone: Right = It == Now.end(); break;
          case TLeaves::SymLink: Right = It != Now.end() && It->second.Kind == 'l'; break;
          case TLeaves::HardLink: {
            // The name shows a kept copy with the same bytes: another name of the group's file. A name that
            // already was one of a kept file's names is left alone.
            const TEntry& B = Before.at(C);
            const bool WasName = B.Links > 1 && std::any_of(Before.begin(), Before.end(), [&](const auto& P) {
              return P.second.Inode == B.Inode && !Chosen.count(P.first);
            });
            Right = It != Now.end() && It->second.Kind == 'f' && It->second.Sha == B.Sha && It->second.Links > 1 &&
                    (It->second.Inode != B.Inode || WasName);
            break;
          }
          case TLeaves::Same: {
            const TEntry& B = Before.at(C);
            Right = It != Now.end() && It->second.Kind == 'f' && It->second.Sha == B.Sha &&
                    It->second.Inode == B.Inode && It->second.MtimeNs == B.MtimeNs && It->second.Mode == B.Mode;
            break;
          }
        }
        if (!Right)
          Fault(QStringLiteral("%1: %2 is %3").arg(QLatin1String(S.Name), Show(C),
                                                     It == Now.end() ? QStringLiteral("gone") : Describe(It->second)));
      }
      Figures(QLatin1String(S.Name));
      UndoAndCheck((QByteArray(S.Name) + " undo").constData(), S.SameInodes, Chosen);
      Figures(QLatin1String(S.Name) + QStringLiteral("-undo"));
      if (!Take(Dest).empty()) Fault(QStringLiteral("%1 undo: the destination folder is not empty").arg(QLatin1String(S.Name)));
    }
    Settings.ShowConfMessages = false;
    Main.close();
    RemoveMainWindowHooks();
  }
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  Out << (gFaults ? QStringLiteral("%1 faults\n").arg(gFaults) : QStringLiteral("no faults\n"));
  return gFaults ? 1 : 0;
}
