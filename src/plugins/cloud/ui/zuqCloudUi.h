#pragma once
// The window side of the cloud sources: the creators of the Google Drive and Dropbox plug-ins, the desktop's
// browser for their sign-in, and their folder picker. Called once at start-up, before the plug-ins register.
void InstallCloudSources();
// The folder picker of the cloud plug-ins alone (the folder selection window, live for Dropbox).
void InstallCloudFolderPicker();
