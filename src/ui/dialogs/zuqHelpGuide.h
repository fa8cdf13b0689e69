#pragma once
// The help guide that ships with the program: an HTML page in the folder "Guide" beside the program.
#include <QString>

// The guide's index page; empty when the program ships none.
QString HelpGuidePath();
// Opens the guide in the desktop's browser; says so when there is none.
void ShowHelpGuide();
