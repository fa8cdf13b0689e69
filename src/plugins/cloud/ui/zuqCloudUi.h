#pragma once
#include <QString>
#include <QUrl>

// The window side of the cloud sources: the creators of the Google Drive and Dropbox plug-ins, the desktop's
// browser for their sign-in, and their folder picker. Called once at start-up, before the plug-ins register.
void InstallCloudSources();
// The folder picker of the cloud plug-ins alone (the folder selection window, live for Dropbox).
void InstallCloudFolderPicker();
// Tells the user why a cloud sign-in failed (object name "TfmCloudSignIn"); the text is selectable, so the
// sign-in address shown when no browser could be opened can be copied.
void InstallCloudSignInNotice();
void ShowCloudSignInNotice(const QString& aService, const QString& aMessage, const QUrl& aAddress);
// Shows a sign-in that waits for the browser (object name "TfmCloudSignInWait"): what it waits for, the whole
// sign-in address, selectable and wrapped (to open by hand when no browser took it), and Cancel, which leaves
// the sign-in. Not modal: the window stays usable, and a second sign-in replaces the first.
void InstallCloudSignInWait();
