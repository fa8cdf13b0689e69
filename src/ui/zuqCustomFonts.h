#pragma once
// The four font families the windows are designed with, carried inside the program as Qt resources (free
// substitutes): "Bebas" -> Bebas Neue, "Helvetica" -> TeX Gyre Heros, "HelveticaNeue" -> Inter (Medium),
// "MyriadPro" -> Open Sans.
//
// How windows use it: InitResourceFontCollection() runs once at start-up, right after the QApplication exists
// and before any window. Windows then simply name the designed families ("Bebas Neue Cyrillic", "Helvetica",
// "HelveticaNeueLT Com 65 Md", "Myriad Pro", also "Segoe UI" and "Arial") in their fonts or style sheets: these
// names are mapped onto the embedded families for the whole program. Font sizes are pixel sizes.
#include <QFont>
#include <QString>
#include <QStringList>

class QPainter;

struct TEmbeddedFont {
  const char* ResourceName;  // "Bebas", kept as the resource's alias
  const char* TestedFamily;  // the designed family, lower case ("bebas neue cyrillic")
  const char* DesignedFamily;  // as the windows name it ("Bebas Neue Cyrillic")
};
inline constexpr TEmbeddedFont EmbeddedFonts[] = {
    {"Bebas", "bebas neue cyrillic", "Bebas Neue Cyrillic"},
    {"Helvetica", "helvetica", "Helvetica"},
    {"HelveticaNeue", "helveticaneuelt com 65 md", "HelveticaNeueLT Com 65 Md"},
    {"MyriadPro", "myriad pro", "Myriad Pro"},
};

// Registers the four embedded fonts with Qt's font database and maps the designed family names onto them.
// Needs a QGuiApplication. Reports nothing; true when all four were registered (also on a second call).
bool InitResourceFontCollection();
// Whether the embedded fonts are in use (all four registered).
bool EmbeddedFontsInUse();
// The embedded family behind a resource name ("Bebas" -> "Bebas Neue"), empty when not registered.
QString EmbeddedFamily(const QString& ResourceName);
// The family a designed name is drawn with: while the embedded fonts are in use the embedded family for the
// four designed names (compared trimmed and in any case), otherwise the fallback map of exact names
// ("Helvetica" -> "Segoe UI", "Bebas Neue Cyrillic" -> "Arial", ...); any other family stays unchanged.
void MapFontFamily(const QString& Family, QString& S);
QString MapFontFamily(const QString& Family);
// True when Family, trimmed and in lower case, is one of the four designed families and the fonts are in use.
bool GetResourceFontCollection(const QString& Family);
// A font of that designed family and pixel size.
QFont ZuqFont(const QString& Family, int PixelSize, bool Bold = false);
// Kept for the callers: the fonts are registered once for the whole program, so there is nothing to load into
// one window.
void LoadCustomFonts(QPainter* ACanvas = nullptr);
// ClearType is a Windows text renderer: Qt's own anti-aliasing is always used, so this does nothing.
void SetClearTypeRendering(QPainter* ACanvas, bool AClearType);
