#pragma once
// Where the library sources lie on this system.
#include <QString>

// The iTunes library file: "iTunes/iTunes Music Library.xml" in the music folder, else the file named by the
// settings' [Sources] ITunesLibraryXml when it exists, else the first (absent) one.
QString ITunesLibraryXmlPath();
