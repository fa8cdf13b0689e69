#pragma once
// The help windows of the main window: InstallHelpDialogs sets the main window's entries for the welcome
// screen, the quick tips, the update check, the scan wizard and the about box, and the help guide that ships
// with the program.
#include "ui/dialogs/zuqHelpGuide.h"

void InstallHelpDialogs();

// The scan wizard and, on "Get Started", the scan it set up in the main window.
void RunWizardAndScan();
