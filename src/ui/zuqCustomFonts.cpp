/*
 * Registers the program's embedded font files with Qt and makes the family names the windows use
 * resolve to them. InitResourceFontCollection needs a GUI application. It adds each embedded font
 * and records its family under its resource name. Only when every font loaded does it install Qt
 * substitutions for the designed and system names and set the in-use flag. MapFontFamily and
 * ZuqFont then resolve a family through the recorded embedded families, or through a fixed table
 * of system fallbacks when those are not in use.
 */
#include "ui/zuqCustomFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>

#include "core/zuqScanLog.h"

namespace {

// Set only after every embedded font loaded and all substitutions were installed.
bool gInUse = false;
QHash<QString, QString> gFamilies;  // resource name -> embedded family

// The system fonts the windows name besides the four designed ones; Linux has neither, so they are drawn with
// the embedded families closest to them.
struct TSystemSubstitute {
  const char* Family;
  const char* Resource;
};
constexpr TSystemSubstitute SystemSubstitutes[] = {
    {"Segoe UI", "MyriadPro"},
    {"Arial", "Helvetica"},
    {"Helvetica Neue Condensed Bold", "HelveticaNeue"},
    {"Myriad Pro Light", "MyriadPro"},
};

}  // namespace

bool InitResourceFontCollection() {
  if (gInUse) return true;
  // QFontDatabase needs a QGuiApplication; without one, nothing is registered and false is
  // returned.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // Makes the files of the twinlark resource collection reachable under ":/" before any font path
  // is read.
  Q_INIT_RESOURCE(twinlark);
  bool All = true;
  for (const TEmbeddedFont& F : EmbeddedFonts) {
    const QString Res = QStringLiteral(":/fonts/") + QLatin1String(F.ResourceName);
    const int Id = QFontDatabase::addApplicationFont(Res);
    const QStringList Families = Id >= 0 ? QFontDatabase::applicationFontFamilies(Id) : QStringList();
    // A font that fails to load marks the set as not in use, but the remaining fonts are still
    // added.
    if (Families.isEmpty()) {
      All = false;
      continue;
    }
    gFamilies.insert(QLatin1String(F.ResourceName), Families.first());
  }
  if (!All) return false;
  for (const TEmbeddedFont& F : EmbeddedFonts) {
    QFont::insertSubstitution(QLatin1String(F.DesignedFamily), gFamilies.value(QLatin1String(F.ResourceName)));
  }
  for (const TSystemSubstitute& S : SystemSubstitutes) {
    QFont::insertSubstitution(QLatin1String(S.Family), gFamilies.value(QLatin1String(S.Resource)));
  }
  gInUse = true;
  return true;
}

bool EmbeddedFontsInUse() { return gInUse; }

QString EmbeddedFamily(const QString& ResourceName) { return gFamilies.value(ResourceName); }

void MapFontFamily(const QString& Family, QString& S) {
  if (gInUse) {
    // The trimmed, lowercased name is compared with each entry's TestedFamily; a match maps to the
    // recorded embedded family, and any other name is returned unchanged.
    const QString Key = Family.trimmed().toLower();
    for (const TEmbeddedFont& F : EmbeddedFonts) {
      if (Key == QLatin1String(F.TestedFamily)) {
        S = gFamilies.value(QLatin1String(F.ResourceName));
        return;
      }
    }
    S = Family;
    return;
  }
  static const QHash<QString, QString> Fallback{
      {QStringLiteral("Helvetica"), QStringLiteral("Segoe UI")},
      {QStringLiteral("Helvetica Neue Condensed Bold"), QStringLiteral("Segoe UI")},
      {QStringLiteral("HelveticaNeueLT Com 65 Md"), QStringLiteral("Segoe UI")},
      {QStringLiteral("Bebas Neue Cyrillic"), QStringLiteral("Arial")},
      {QStringLiteral("Myriad Pro"), QStringLiteral("Segoe UI")},
      {QStringLiteral("Myriad Pro Light"), QStringLiteral("Segoe UI")},
  };
  // Without embedded fonts, listed names fall back to system families, and any other name passes
  // through as given.
  S = Fallback.value(Family, Family);
}

QString MapFontFamily(const QString& Family) {
  QString S;
  MapFontFamily(Family, S);
  return S;
}

bool GetResourceFontCollection(const QString& Family) {
  if (!gInUse) return false;
  const QString Key = Family.trimmed().toLower();
  for (const TEmbeddedFont& F : EmbeddedFonts) {
    if (Key == QLatin1String(F.TestedFamily)) return true;
  }
  return false;
}

QFont ZuqFont(const QString& Family, int PixelSize, bool Bold) {
  QFont F(MapFontFamily(Family));
  // A size of 0 or less becomes 11 pixels.
  F.setPixelSize(PixelSize > 0 ? PixelSize : 11);
  F.setBold(Bold);
  F.setHintingPreference(QFont::PreferNoHinting);
  return F;
}

void LoadCustomFonts(QPainter*) { InitResourceFontCollection(); }

void SetClearTypeRendering(QPainter*, bool) {}
