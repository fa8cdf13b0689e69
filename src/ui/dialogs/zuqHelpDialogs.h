#pragma once
// The help windows of the main window: InstallHelpDialogs sets the main window's entries for the welcome
// screen, the quick tips, the update check, the scan wizard and the about box, and the help guide that ships
// with the program (an HTML page in the folder "Guide" beside the program).
#include <QString>

void InstallHelpDialogs();

// The scan wizard and, on "Get Started", the scan it set up in the main window.
void RunWizardAndScan();

// The guide's index page; empty when the program ships none.
QString HelpGuidePath();
// Opens the guide in the desktop's browser; says so when there is none.
void ShowHelpGuide();
