// The form base, control helpers, JSON getters, zip entries, embedded fonts, text measuring and the tooltip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "support/TestEnv.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqToolTips.h"
#include "ui/zuqUtilsGui.h"

namespace {

// Malformed text gives a null document whose object() is empty, so every getter on it would fall
// back to its default.
QJsonObject Json(const char* Text) { return QJsonDocument::fromJson(QByteArray(Text)).object(); }

}  // namespace

TEST(JsonGetters, ValueTextsAndDefaults) {
  // The object mixes numbers, numeric strings, a value beyond 32 bits, a null and a nested object,
  // so that each getter's conversion and default paths are reached.
  const QJsonObject O = Json(R"({"width": 12, "w2": "12", "w3": "12x", "big": 4294967296123, "name": "a\"b",
                                "t1": true, "t2": "TRUE", "t3": "yes", "t4": 0, "t5": "2.5", "nul": null,
                                "obj": {"a": 1}, "frac": 1.5})");
  EXPECT_EQ(GetJSONInteger(O, "width", -1), 12);
  EXPECT_EQ(GetJSONInteger(O, "w2", -1), 12);
  // "12x" is not wholly numeric, so the default -1 comes back rather than a partial 12.
  EXPECT_EQ(GetJSONInteger(O, "w3", -1), -1);
  EXPECT_EQ(GetJSONInteger(O, "missing", -1), -1);
  EXPECT_EQ(GetJSONInteger(O, "big", -1), -1);  // does not fit
  // 4294967296123 is above 2^32 but below 2^53, so the double JSON stores it holds it exactly and
  // the 64-bit getter returns it whole.
  EXPECT_EQ(GetJSONInt64(O, "big", -1), 4294967296123LL);
  EXPECT_EQ(GetJSONString(O, "name", "d"), QStringLiteral("a\"b"));
  // The string getter renders numbers and booleans as their text: 12 as "12", 1.5 as "1.5", true
  // as "true".
  EXPECT_EQ(GetJSONString(O, "width", "d"), QStringLiteral("12"));
  EXPECT_EQ(GetJSONString(O, "frac", "d"), QStringLiteral("1.5"));
  EXPECT_EQ(GetJSONString(O, "t1", "d"), QStringLiteral("true"));
  // A key that is present but holds null or an object yields an empty string, not the default;
  // only a missing key gives "d".
  EXPECT_EQ(GetJSONString(O, "nul", "d"), QString());
  EXPECT_EQ(GetJSONString(O, "obj", "d"), QString());
  EXPECT_EQ(GetJSONString(O, "missing", "d"), QStringLiteral("d"));
  EXPECT_TRUE(GetJSONBoolean(O, "t1", false));
  EXPECT_TRUE(GetJSONBoolean(O, "t2", false));
  // "yes" is not taken as a boolean word, so the default decides: false here, true on the next
  // line.
  EXPECT_FALSE(GetJSONBoolean(O, "t3", false));
  EXPECT_TRUE(GetJSONBoolean(O, "t3", true));
  // The number 0 reads as false even against a default of true.
  EXPECT_FALSE(GetJSONBoolean(O, "t4", true));
  // The numeric string "2.5" reads as true.
  EXPECT_TRUE(GetJSONBoolean(O, "t5", false));
  EXPECT_TRUE(GetJSONBoolean(O, "missing", true));
}

// descriptor.zip was written by Python's zipfile to a stream it could not seek, so every entry has a data
// descriptor (flag bit 3) and zero sizes in its local header.
TEST(ZipEntries, ReadWholeWithCapsAndNeverAsPaths) {
  TZipFile Zip;
  ASSERT_TRUE(Zip.Open(QStringLiteral(TWINLARK_TEST_DATA_DIR "/zip/descriptor.zip")));
  ASSERT_EQ(Zip.Count(), 3);
  EXPECT_EQ(Zip.Name(0), QStringLiteral("icons/page_white48.gif"));
  QByteArray Data;
  // The entry comes out whole although its local header records zero sizes, so the real sizes must
  // come from elsewhere than that header.
  ASSERT_TRUE(ExtractZipEntry(Zip, 0, Data));
  EXPECT_EQ(Data.size(), 2054);
  EXPECT_TRUE(Data.startsWith("GIF89a"));
  // Entry 1 is empty, and extracting it still succeeds.
  ASSERT_TRUE(ExtractZipEntry(Zip, 1, Data));
  EXPECT_TRUE(Data.isEmpty());
  // The cap of 2053 is one byte below the entry's 2054, so the call fails, and the next line
  // checks that Data was emptied.
  EXPECT_FALSE(ExtractZipEntry(Zip, 0, Data, 2053));  // larger than the cap
  EXPECT_TRUE(Data.isEmpty());
  // Index 3 equals the count and -1 is negative; both are refused.
  EXPECT_FALSE(ExtractZipEntry(Zip, 3, Data));
  EXPECT_FALSE(ExtractZipEntry(Zip, -1, Data));

  // The same archive from memory; a name leading outside is only a name (nothing is written anywhere).
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/zip/descriptor.zip"));
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  TZipFile Mem;
  // OpenBytes reads the same archive from a buffer, with no file behind it.
  ASSERT_TRUE(Mem.OpenBytes(F.readAll()));
  ASSERT_TRUE(ExtractZipEntry(Mem, 2, Data));
  EXPECT_EQ(Data, QByteArray("x"));
  TZipFile Bad;
  // Bytes that are not an archive fail to open, and the following extract from that failed archive
  // fails too.
  EXPECT_FALSE(Bad.OpenBytes(QByteArray("not a zip")));
  EXPECT_FALSE(ExtractZipEntry(Bad, 0, Data));
}

TEST(FormBase, FullScreenCentringAndHoverHelp) {
  TZuqForm Main;
  Main.setObjectName(QStringLiteral("TfmMain"));
  Main.setGeometry(100, 80, 900, 640);
  // Registering Main makes the dialog shown below centre itself on Main's frame.
  SetZuqMainWindow(&Main);
  Main.show();
  TZuqForm Dialog;
  Dialog.SetShowFullScreenIcon(true);
  // Both setters are called, yet the next two checks expect the flags to read back false.
  Dialog.SetFullScreen(true);
  EXPECT_FALSE(Dialog.ShowFullScreenIcon());
  EXPECT_FALSE(Dialog.FullScreen());
  Dialog.resize(300, 200);
  Dialog.show();
  // After show, the dialog is the one reported as the last form window created.
  EXPECT_EQ(LastCreatedFormWindow(), &Dialog);
  const QPoint MainCentre = Main.frameGeometry().center();
  const QPoint DialogCentre = Dialog.frameGeometry().center();
  // A one-pixel tolerance absorbs the rounding of frame centres.
  EXPECT_LE(std::abs(MainCentre.x() - DialogCentre.x()), 1);
  EXPECT_LE(std::abs(MainCentre.y() - DialogCentre.y()), 1);

  // Hover help shows the shared tooltip with the text as plain text.
  auto* Button = new QPushButton(QStringLiteral("Go"), &Dialog);
  Button->show();
  Dialog.SetHoverHelp(Button, QStringLiteral("<b>/tmp/a.txt</b>"));
  QEvent Enter(QEvent::Enter);
  QApplication::sendEvent(Button, &Enter);
  ASSERT_NE(CurrentToolTip(), nullptr);
  // The text gains a leading space, and the tags stay literal because the label shows plain text.
  EXPECT_EQ(CurrentToolTip()->lToolTip->text(), QStringLiteral(" <b>/tmp/a.txt</b>"));
  EXPECT_EQ(CurrentToolTip()->lToolTip->textFormat(), Qt::PlainText);
  QEvent Leave(QEvent::Leave);
  QApplication::sendEvent(Button, &Leave);
  // Leave removes the shared tooltip altogether, not just hides it.
  EXPECT_EQ(CurrentToolTip(), nullptr);
  // Clears the registration before Main goes out of scope.
  SetZuqMainWindow(nullptr);
}

TEST(LabelMemo, LabelsOverlapByThree) {
  QWidget Parent;
  Parent.resize(300, 200);
  auto* Memo = new TLabelMemo(&Parent);
  Memo->AddStrings({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("<i>three</i>")});
  ASSERT_EQ(Memo->Labels().size(), 3u);
  const int H = Memo->Labels()[0]->height();
  for (int I = 0; I < 3; ++I) {
    // Each label sits at x 4 and y 3 + I*(H-3), so with H 20 the tops are 3, 20 and 37, each
    // overlapping the one above by three pixels.
    EXPECT_EQ(Memo->Labels()[static_cast<std::size_t>(I)]->pos(), QPoint(4, 3 + I * (H - 3)));
  }
  // The third label shows "<i>three</i>" literally.
  EXPECT_EQ(Memo->Labels()[2]->textFormat(), Qt::PlainText);
  EXPECT_EQ(Memo->Font().pixelSize(), 11);
  Memo->Clear();
  EXPECT_TRUE(Memo->Labels().empty());
}

TEST(EmbeddedFonts, DesignedFamiliesResolveToTheEmbeddedOnes) {
  // The collection is loaded first; the family lookups below depend on it.
  ASSERT_TRUE(InitResourceFontCollection());
  ASSERT_TRUE(EmbeddedFontsInUse());
  struct {
    const char* Resource;
    const char* Designed;
    const char* Embedded;
  } Cases[] = {{"Bebas", "Bebas Neue Cyrillic", "Bebas Neue"},
               {"Helvetica", "Helvetica", "TeX Gyre Heros"},
               {"HelveticaNeue", "HelveticaNeueLT Com 65 Md", "Inter"},
               {"MyriadPro", "Myriad Pro", "Open Sans"}};
  for (const auto& C : Cases) {
    // startsWith lets the resolved family name run longer than the embedded name.
    EXPECT_TRUE(EmbeddedFamily(QLatin1String(C.Resource)).startsWith(QLatin1String(C.Embedded))) << C.Resource;
    QFont F(QLatin1String(C.Designed));
    F.setPixelSize(14);
    // QFontInfo reports the family Qt actually matched, so the designed name must resolve to the
    // embedded font.
    EXPECT_TRUE(QFontInfo(F).family().startsWith(QLatin1String(C.Embedded))) << C.Designed;
    EXPECT_EQ(MapFontFamily(QLatin1String(C.Designed)), EmbeddedFamily(QLatin1String(C.Resource)));
    EXPECT_TRUE(QFontInfo(ZuqFont(QLatin1String(C.Designed), 12)).family().startsWith(QLatin1String(C.Embedded)));
  }
  // The family test ignores blanks around the name and case; other families stay as they are.
  EXPECT_TRUE(GetResourceFontCollection(QStringLiteral(" Helvetica ")));
  EXPECT_TRUE(GetResourceFontCollection(QStringLiteral("HELVETICA")));
  EXPECT_FALSE(GetResourceFontCollection(QStringLiteral("Arial")));
  EXPECT_EQ(MapFontFamily(QStringLiteral("DejaVu Sans")), QStringLiteral("DejaVu Sans"));
  // The fonts come from the program's resources, not from the system.
  for (const char* R : {"Bebas", "Helvetica", "HelveticaNeue", "MyriadPro"})
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/fonts/") + QLatin1String(R))) << R;
}

TEST(TextMeasuring, EllipsizeMiddleKeepsBothEnds) {
  QFont F(QStringLiteral("Open Sans"));
  F.setPixelSize(12);
  // Empty text stays empty whatever the width.
  EXPECT_EQ(EllipsizeMiddle(F, QString(), 10), QString());
  const QString Path = QStringLiteral("/home/user/Music/Albums/Some Artist/Some Album/01 - Track.mp3");
  // A width one pixel more than the text's own keeps the text whole.
  EXPECT_EQ(EllipsizeMiddle(F, Path, GetTextWidth(F, Path) + 1), Path);
  // Half the full width forces a cut, and the checks require both ends and "..." to survive.
  const double Max = GetTextWidth(F, Path) / 2;
  const QString S = EllipsizeMiddle(F, Path, Max);
  EXPECT_LT(GetTextWidth(F, S), Max);
  EXPECT_TRUE(S.startsWith(QStringLiteral("/home")));
  EXPECT_TRUE(S.endsWith(QStringLiteral(".mp3")));
  EXPECT_TRUE(S.contains(QStringLiteral("...")));
  // At one pixel not even the ellipsis fits, so the result is empty.
  EXPECT_EQ(EllipsizeMiddle(F, Path, 1), QString());  // nothing fits
  // The three-argument form measures "ab" wider than the plain one.
  EXPECT_GT(GetTextWidth(F, QStringLiteral("ab"), 30), GetTextWidth(F, QStringLiteral("ab")));
  EXPECT_GT(GetTextHeight(F, QStringLiteral("a\nb")), GetTextHeight(F, QStringLiteral("a")));
  // A null control has height 0.
  EXPECT_EQ(GetControlFullHeight(nullptr), 0);
}

TEST(ToolTip, FollowsTheMouseShowsLateAndStaysOnScreen) {
  QWidget Win;
  Win.setGeometry(0, 0, 400, 300);
  auto* Control = new QPushButton(QStringLiteral("x"), &Win);
  Control->setGeometry(10, 10, 100, 30);
  Win.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Win));
  const QPoint Over = Control->mapToGlobal(QPoint(50, 15));
  // The cursor source returns a fixed point over the button, so ticks see the mouse there without
  // moving it.
  SetToolTipCursorSource([Over] { return Over; });
  ShowToolTip(Control, QStringLiteral("hover text"));
  TfmToolTip* T = CurrentToolTip();
  ASSERT_NE(T, nullptr);
  // With the timer stopped, only the hand-driven ticks below count.
  T->Timer->stop();  // ticks are driven by hand
  // Two ticks over the control leave it hidden; it appears on the third.
  T->TimerTimer(Over);
  T->TimerTimer(Over);
  EXPECT_FALSE(T->isVisible());
  T->TimerTimer(Over);
  EXPECT_TRUE(T->isVisible());
  // The tooltip's top left sits 10 pixels right of and below the cursor.
  EXPECT_EQ(T->pos(), Over + QPoint(10, 10));
  // Leaving hides it and starts the count again.
  T->TimerTimer(Control->mapToGlobal(QPoint(300, 200)));
  EXPECT_FALSE(T->isVisible());
  EXPECT_EQ(T->FCounter, 0u);
  // Near the right edge of its screen it ends at the edge.
  const QRect Screen = T->FScreenRect;
  // The screen's right edge becomes Over.x() + 19, because QRect::right is left + width - 1; the
  // tooltip is pulled left to end there.
  T->FScreenRect = QRect(0, 0, Over.x() + 20, 10000);
  for (int I = 0; I < 3; ++I) T->TimerTimer(Over);
  EXPECT_EQ(T->geometry().right(), Over.x() + 19);
  T->FScreenRect = Screen;
  // About ten seconds over the control: hidden for good.
  for (int I = 0; I < 120; ++I) T->TimerTimer(Over);
  EXPECT_FALSE(T->isVisible());
  EXPECT_FALSE(T->Timer->isActive());
  FreeToolTip();
  EXPECT_EQ(CurrentToolTip(), nullptr);
  // Clears the hand-set cursor source.
  SetToolTipCursorSource(nullptr);
  // A null control makes no tooltip.
  ShowToolTip(nullptr, QStringLiteral("nothing"));
  EXPECT_EQ(CurrentToolTip(), nullptr);
}
