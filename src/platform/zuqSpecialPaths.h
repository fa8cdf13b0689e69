#pragma once
// Where the machine keeps its special folders: the user's documents, music, pictures and videos, temporary and
// cache folders, the user's data and config folders, and the operating system's own folders. Paths come without a
// trailing "/".
#include <QString>
#include <QStringList>

#include "platform/zuqPaths.h"  // StripTrailingSlash, PathIsInside

namespace twinlark::platform {

// /bin /boot /dev /etc /lib (then any other /lib* folder that exists, such as /lib64) /proc /run /sbin /sys /usr
// /var.
QStringList SystemFolders();
// The folder holding the running program; empty when it cannot be found.
QString ProgramFolder();
// The default list of permanently excluded folders: SystemFolders() followed by ProgramFolder() unless it lies in
// one of them.
QStringList DefaultExclusions();

// The user's folders of each kind (QStandardPaths); an empty string when there is none.
QString DocumentsFolder();
QString MusicFolder();
QString PicturesFolder();
QString VideosFolder();
QString DesktopFolder();
QString HomeFolder();
QString TempFolder();
QString CacheFolder();       // $XDG_CACHE_HOME (~/.cache)
QString DataHomeFolder();    // $XDG_DATA_HOME (~/.local/share); a relative value is ignored, as the XDG rules say
QString ConfigHomeFolder();  // $XDG_CONFIG_HOME (~/.config)


}  // namespace twinlark::platform
