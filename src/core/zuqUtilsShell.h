#pragma once
// The shell, window and process services that need no widgets: the single-instance check with the activation
// of the running instance, the default interface language and the list of language files, the program's raw
// resources, and the closing of other processes by program name. The parts that draw or open windows are in
// ui/zuqUtilsGui.h.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// ---- Single instance ----

// True when this is the first instance (it then holds the lock "TWINLARK" in the runtime folder until the
// process ends), and also when the lock cannot be made at all. False when another instance holds it, after
// asking that instance to bring its main window to the front (ActivateMainWindow).
bool CheckSingleInstance();
// Lets go of the single-instance lock (tests; the program keeps it until it ends).
void ReleaseSingleInstance();
// The instance the last CheckSingleInstance found running: its process (0 when the lock does not tell) and the
// display it was found for (empty without one).
struct TRunningInstance {
  qint64 Pid = 0;
  QString Display;
};
TRunningInstance RunningInstance();
// What a start that handed its folders (Handed, else only the request for the window) to a running instance
// writes on standard error; Taken false: the instance did not take them.
QString HandOverNotice(const TRunningInstance& Instance, bool Handed, bool Taken);

// The main window sets what brings it to the front (restore when hidden or minimised, raise, activate).
void SetMainWindowActivator(std::function<void()> Activator);
// Brings the main window to the front: this process's own window when it set an activator, otherwise the
// running instance's window, asked through its listener.
void ActivateMainWindow();

// ---- Languages ----

// The language of a settings file without one: the machine-wide value "DefaultLang" of "SOFTWARE\Twinlark"
// when it names a known language, else the user's locale when it is one, else "en".
void GetDefaultLanguage(QString& Code);
QString GetDefaultLanguage();
// The ISO 639 language name of the user's locale ("de", "fr", ...).
void GetUserLanguageName(QString& S);
// The full names of the "*.lng" files (no folders) in "Languages" beside the program file, in the order the
// file system lists them; empty when the folder is missing.
QStringList GetLanguageFiles();

// ---- Resources ----

// The whole resource ResName (":/ResName" in the program's resources) as bytes; false when there is none.
bool LoadResourceText(const QString& ResName, QByteArray& S);

// ---- Processes ----

// Ends every process of this user whose program file name equals ExeName (ASCII letters compared without
// case): each gets SIGTERM and, when it has not ended after 500 ms, SIGKILL. Other users' processes and this
// process are never touched. True when every matching process ended (also when none matched).
bool CloseProcessesByName(const QString& ExeName);
// Ends one process of this user: SIGTERM, a wait of WaitMs, then SIGKILL. False for this process, another
// user's process, or one that did not end.
bool CloseProcess(pid_t Pid, int WaitMs);
// The identifiers of this user's processes whose program file name equals ExeName (as above).
QList<pid_t> FindProcessesByName(const QString& ExeName);
