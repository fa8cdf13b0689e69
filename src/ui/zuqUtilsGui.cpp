#include "ui/zuqUtilsGui.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include <exception>
#include <memory>
#include <set>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsShell.h"
#include "platform/zuqTrash.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogs.h"

TShellGuiHooks ShellGuiHooks;

namespace {

// Openers still running: each is freed when it ends, and one still running when the program ends is left alone,
// so the program it waits for is not ended with it.
std::set<QProcess*>& RunningOpeners() {
  static auto* Openers = new std::set<QProcess*>;  // never freed: it outlives every opener it holds
  return *Openers;
}

// Starts Program with Args and returns at once; Done receives its exit code when it ends, or -1 when it could not
// start or crashed, whenever that is (an opener may wait for the program it started, and fail late).
void StartProgram(const QString& Program, const QStringList& Args, std::function<void(int ExitCode)> Done) {
  auto* P = new QProcess;
  P->setProgram(Program);
  P->setArguments(Args);
  P->setStandardOutputFile(QProcess::nullDevice());
  RunningOpeners().insert(P);
  auto Finish = [P, Program, Args, Done = std::move(Done)](int Code, const QString& Why) {
    if (!RunningOpeners().erase(P)) return;  // reported once
    if (Code != 0) GetLogger().WriteLog(Program + u' ' + Args.join(u' ') + QStringLiteral(" failed: ") + Why, lsvError);
    P->deleteLater();
    Done(Code);
  };
  QObject::connect(P, &QProcess::errorOccurred, P, [P, Finish](QProcess::ProcessError E) {
    if (E == QProcess::FailedToStart) Finish(-1, P->errorString());
  });
  QObject::connect(P, &QProcess::finished, P, [P, Finish](int Code, QProcess::ExitStatus Status) {
    const bool Crashed = Status != QProcess::NormalExit;
    Finish(Crashed ? -1 : Code, (Crashed ? QStringLiteral("it crashed") : QStringLiteral("exit code %1").arg(Code)) +
                                    QStringLiteral(" ") + QString::fromLocal8Bit(P->readAllStandardError()).trimmed());
  });
  P->start();
}

// Hands Url to the desktop's opener; Done(true) once a program took it, Done(false) when none could. With the
// test hook Done runs before this returns.
void StartOpenUrl(const QUrl& Url, std::function<void(bool Ok)> Done) {
  if (ShellGuiHooks.OpenUrl) {
    Done(ShellGuiHooks.OpenUrl(Url));
    return;
  }
  // The opener's exit status says whether a program took the address: Qt's own call counts the opener's start as
  // success, so a file nothing can open went unnoticed.
  StartProgram(ShellGuiHooks.OpenerProgram, {Url.toString(QUrl::FullyEncoded)},
               [Done = std::move(Done)](int Code) { Done(Code == 0); });
}

// Runs Program with Args as StartProgram does (through the RunProcess hook when set, before this returns).
void StartProcess(const QString& Program, const QStringList& Args, int TimeoutMs, std::function<void(int)> Done) {
  if (ShellGuiHooks.RunProcess) {
    Done(ShellGuiHooks.RunProcess(Program, Args, TimeoutMs));
    return;
  }
  StartProgram(Program, Args, std::move(Done));
}

// A desktop request that reports once through its callback, started by Start. Failed runs when it reports
// failure; the result is false only when that happened before Start returned (a fake opener, a hook).
using TOpenStep = std::function<void(std::function<void(bool Ok)>)>;
bool RunOpenRequest(const TOpenStep& Start, std::function<void()> Failed) {
  struct TState {
    bool Returned = false;
    bool FailedAtOnce = false;
  };
  auto State = std::make_shared<TState>();
  Start([State, Failed = std::move(Failed)](bool Ok) {
    if (Ok) return;
    if (!State->Returned) State->FailedAtOnce = true;
    if (Failed) Failed();
  });
  State->Returned = true;
  return !State->FailedAtOnce;
}

// The message of a file, folder or address no program could open.
void TellNoProgram(const QString& Target) { ShowShellError(ZuqTranslate("No program could open it:") + "\n" + Target); }

int RunProcess(const QString& Program, const QStringList& Args, int TimeoutMs) {
  if (ShellGuiHooks.RunProcess) return ShellGuiHooks.RunProcess(Program, Args, TimeoutMs);
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(Program, Args);
  if (!p.waitForStarted(TimeoutMs) || !p.waitForFinished(TimeoutMs)) {
    p.kill();
    p.waitForFinished(1000);
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

// Calls a method of the file manager's D-Bus interface with one file URL.
bool CallFileManager(const QString& Method, const QString& Path) {
  const QStringList args{"--session",
                         "--print-reply",
                         "--reply-timeout=3000",
                         "--dest=org.freedesktop.FileManager1",
                         "--type=method_call",
                         "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1." + Method,
                         // The URL holds no "," (it is percent-encoded), so it stays one array element.
                         "array:string:" + EncodedFileUrl(Path),
                         "string:"};
  return RunProcess("dbus-send", args, 4000) == 0;
}

namespace {

QString StripTrailingSlash(QString Dir) {
  while (Dir.size() > 1 && Dir.endsWith('/')) Dir.chop(1);
  return Dir;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

bool CheckGraphicsSubsystem() {
  try {
    QImage img(1, 1, QImage::Format_ARGB32);
    if (img.isNull()) return false;
    img.fill(Qt::white);
    QByteArray bytes;
    QBuffer buf(&bytes);
    if (!buf.open(QIODevice::WriteOnly) || !img.save(&buf, "PNG")) return false;
    QImage back;
    return back.loadFromData(bytes, "PNG") && back.size() == QSize(1, 1);
  } catch (const std::exception&) {
    return false;
  }
}

bool CheckHwProblems() {
  if (Settings.WereHwProblemsDetected) return true;
  bool failed = false;
  try {
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    failed = img.isNull();
    if (!failed) img.fill(QColor::fromRgba(0x00FFFFFF));
  } catch (const std::exception&) {
    failed = true;
  }
  if (!failed) return false;
  Settings.WereHwProblemsDetected = true;
  Settings.SaveSettings(true);
  return true;
}

void ForceForegroundWindow(QWidget* Form) {
  if (!Form) return;
  Form->raise();
  if (!Form->isActiveWindow()) Form->activateWindow();
}

void InstallMainWindowActivator(QWidget* Window) {
  QPointer<QWidget> w(Window);
  SetMainWindowActivator([w] {
    if (w) BringWindowToFront(w);
  });
}

bool IsShiftKeyDown() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }

bool BrowseForFolder(const QString& Caption, QString& Dir, QWidget* Parent, bool AllowExcluded, bool AllowNewFolder) {
  const QString start = QFileInfo(Dir).isDir() ? Dir : QString();
  QString chosen;
  bool picked = false;
  if (ShellGuiHooks.PickFolder) {
    picked = ShellGuiHooks.PickFolder(Caption, start, Parent, AllowNewFolder, chosen);
  } else {
    picked = Dialogs().PickFolder(Caption, start, Parent, AllowNewFolder, chosen);
  }
  if (!picked || chosen.isEmpty()) return false;
  chosen = StripTrailingSlash(chosen);
  if (!AllowExcluded && !Settings.CheckExclusionFolder(chosen, false)) return false;
  Dir = chosen;
  return true;
}

bool BrowseForFolders(const QString& Caption, const QString& InitialDir, QStringList& Dirs, QWidget* Parent,
                      bool AllowExcluded, bool AllowNewFolder) {
  Dirs.clear();
  QString dir = InitialDir;
  if (!BrowseForFolder(Caption, dir, Parent, AllowExcluded, AllowNewFolder)) return false;
  Dirs.append(dir);
  return true;
}

QString EncodedFileUrl(const QString& Path) {
  const QByteArray abs = QFile::encodeName(QFileInfo(Path).isAbsolute() ? Path : QFileInfo(Path).absoluteFilePath());
  return "file://" + QString::fromLatin1(abs.toPercentEncoding("/"));
}

bool ShellOpen(const QString& Target) {
  const QUrl url(Target);
  // A web or mail address keeps its scheme; anything else is a local path.
  const bool Web = url.isValid() && url.scheme().size() > 1 && !Target.startsWith('/');
  const QUrl To = Web ? url : QUrl(EncodedFileUrl(Target));
  return RunOpenRequest([To](auto Done) { StartOpenUrl(To, std::move(Done)); }, [Target] { TellNoProgram(Target); });
}

bool OpenFileDefault(const QString& FileName, bool OpenWithOnFailure, std::function<void()> OnFailure) {
  if (!OnFailure) OnFailure = [FileName] { TellNoProgram(FileName); };
  const QUrl To(EncodedFileUrl(FileName));
  return RunOpenRequest(
      [To, FileName, OpenWithOnFailure](std::function<void(bool)> Done) {
        StartOpenUrl(To, [FileName, OpenWithOnFailure, Done](bool Ok) {
          if (Ok || !OpenWithOnFailure) {
            Done(Ok);
            return;
          }
          OpenFileWith(FileName, [Done] { Done(false); });
        });
      },
      std::move(OnFailure));
}

bool OpenFileWith(const QString& FileName, std::function<void()> OnFailure) {
  if (!OnFailure) OnFailure = [FileName] { TellNoProgram(FileName); };
  const QString Url = EncodedFileUrl(FileName);
  // The portal's chooser: the URL is percent-encoded, so it cannot end the quoted text it is written in.
  const QStringList args{"call",
                         "--session",
                         "--timeout=5",
                         "--dest",
                         "org.freedesktop.portal.Desktop",
                         "--object-path",
                         "/org/freedesktop/portal/desktop",
                         "--method",
                         "org.freedesktop.portal.OpenURI.OpenURI",
                         "",
                         "'" + Url + "'",
                         "{'ask': <true>}"};
  return RunOpenRequest(
      [args, Url](std::function<void(bool)> Done) {
        StartProcess("gdbus", args, 6000, [Url, Done](int Code) {
          if (Code == 0) Done(true);
          else StartOpenUrl(QUrl(Url), Done);  // no portal: the default program
        });
      },
      std::move(OnFailure));
}

bool OpenInExplorer(const QString& Path) {
  const QFileInfo fi(Path);
  const bool Folder = fi.isDir() && !fi.isSymLink();
  if (CallFileManager(Folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"), Path)) return true;
  // Without a file manager on the bus the folder goes to its default program; when that fails too, the user is
  // told instead of nothing happening.
  const QString Target = Folder ? Path : fi.absolutePath();
  const QUrl To(EncodedFileUrl(Target));
  return RunOpenRequest([To](auto Done) { StartOpenUrl(To, std::move(Done)); }, [Target] {
    ShowShellError(ZuqTranslate("No file manager or program could open the folder:") + "\n" + Target);
  });
}

bool OpenRecycleBin(QWidget* Owner) {
  (void)Owner;
  const QByteArray trash = twinlark::platform::HomeTrashFolder();
  const QString Files = trash.isEmpty() ? QString() : QFile::decodeName(trash) + "/files";
  // The file manager's "trash:///" first; without one that knows it, the trash's folder of files.
  return RunOpenRequest(
      [Files](std::function<void(bool)> Done) {
        StartOpenUrl(QUrl("trash:///"), [Files, Done](bool Ok) {
          if (Ok || Files.isEmpty()) {
            Done(Ok);
            return;
          }
          QDir().mkpath(Files);
          StartOpenUrl(QUrl(EncodedFileUrl(Files)), Done);
        });
      },
      [Files] { TellNoProgram(Files.isEmpty() ? QStringLiteral("trash:///") : Files); });
}

void ShowShellError(const QString& Text) {
  if (ShellGuiHooks.ShowWarning)
    ShellGuiHooks.ShowWarning(Text + "    ");
  else
    Dialogs().MessageDlg(Text + "    ", mtWarning, mbOK);
}

void ShowLongPathMessage() {
  const QString text =
      ZuqTranslate("This feature is unavailable for files with a very long path (more than 260 symbols)") + "    ";
  if (ShellGuiHooks.ShowWarning)
    ShellGuiHooks.ShowWarning(text);
  else
    Dialogs().MessageDlg(text, mtWarning, mbOK);
}

// ---- text measuring ----

double GetTextWidth(const QFont& Font, const QString& Text, double Size) {
  QFont F = Font;
  if (Size > 0) F.setPixelSize(static_cast<int>(Size + 0.5));
  return QFontMetricsF(F).size(0, Text).width();
}

double GetTextHeight(const QFont& Font, const QString& Text) {
  return QFontMetricsF(Font).size(0, Text.isEmpty() ? QStringLiteral(" ") : Text).height();
}

void EllipsizeMiddle(const QFont& Font, const QString& Text, QString& S, double MaxWidth) {
  S = Text;
  if (S.isEmpty() || GetTextWidth(Font, S) < MaxWidth) return;
  const int Half = static_cast<int>(Text.size() / 2);
  QString Left = Text.left(Half);
  QString Right = Text.mid(Half > 0 ? Half - 1 : 0);
  const QString Dots = QStringLiteral("...");
  while (!Left.isEmpty() || !Right.isEmpty()) {
    if (!Left.isEmpty()) Left.chop(1);
    if (GetTextWidth(Font, Left + Dots + Right) < MaxWidth) {
      S = Left + Dots + Right;
      return;
    }
    if (!Right.isEmpty()) Right.remove(0, 1);
    if (GetTextWidth(Font, Left + Dots + Right) < MaxWidth) {
      S = Left + Dots + Right;
      return;
    }
  }
  S.clear();
}

QString EllipsizeMiddle(const QFont& Font, const QString& Text, double MaxWidth) {
  QString S;
  EllipsizeMiddle(Font, Text, S, MaxWidth);
  return S;
}

double GetControlFullHeight(const QWidget* Label) {
  if (!Label) return 0;
  const QMargins M = Label->contentsMargins();
  return Label->height() + M.top() + M.bottom();
}
