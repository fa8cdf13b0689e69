// Reports of the result list: golden files of the three formats over rows that would break a careless writer
// (markup and quotes in a name, a spreadsheet formula, an ampersand in a folder), the locale's CSV separator,
// the grid as the source of the table, and a failed write.
//
// Set TWINLARK_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change of a format.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include "ResultsTestSupport.h"
#include "engine/zuqExportList.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

QString GoldenPath(const QString& Name) {
  return QStringLiteral(TWINLARK_TEST_DATA_DIR "/exports/") + Name;
}

void ExpectGolden(const QByteArray& Data, const QString& Name) {
  const QString Path = GoldenPath(Name);
  if (qEnvironmentVariableIntValue("TWINLARK_UPDATE_GOLDEN") == 1) {
    QDir().mkpath(QFileInfo(Path).path());
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(Data);
  }
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << Path.toStdString();
  EXPECT_EQ(F.readAll(), Data) << "differs from " << Path.toStdString();
}

QString FromUtf16Le(const QByteArray& Data) {
  EXPECT_TRUE(Data.startsWith("\xFF\xFE"));
  QString S;
  for (qsizetype I = 2; I + 1 < Data.size(); I += 2)
    S += QChar(char16_t(std::uint8_t(Data[I]) | (std::uint8_t(Data[I + 1]) << 8)));
  return S;
}

class ExportReports : public ::testing::Test {
 protected:
  void SetUp() override {
    fSaved = QLocale();
    QLocale::setDefault(English);
  }
  void TearDown() override { QLocale::setDefault(fSaved); }

  const QLocale English{QLocale::English, QLocale::UnitedStates};
  const QLocale German{QLocale::German, QLocale::Germany};
  const QDateTime Date{QDate(2024, 3, 5), QTime(14, 3, 4)};

  TExportTable Table() const {
    TExportTable T;
    T.Headers = {"Name", "Path", "Group", "Size", "Modified"};
    T.Rows = {
        {"a<b>&\"x\".txt", "/home/u/docs & \"more\"/<dir>/", "1", "10 B", "03/05/2024 14:03:04"},
        {"=1+1", QString::fromUtf8("/home/u/\xC3\xBC" "bung #1?/"), "1", "10 B", "03/04/2024 09:00:00"},
        {"-report,final.csv", "/home/u/plain/", "2", "1.50 KiB", "01/01/2023 00:00:00"},
    };
    T.GroupColumn = 2;
    T.LinkColumn = 1;
    return T;
  }
  TExportInfo Info() const {
    TExportInfo I;
    I.Info = {3, 2, 1546, 1, 10};
    I.Dirs = {"/home/u/docs/", "/home/u/<odd> & dir/"};
    return I;
  }

 private:
  QLocale fSaved;
};

}  // namespace

TEST_F(ExportReports, CsvGoldenQuotesAndDisarmsFormulas) {
  const QByteArray Csv = ExportToCSV(Table(), English);
  ExpectGolden(Csv, QStringLiteral("report.csv"));
  ASSERT_TRUE(Csv.startsWith("\xEF\xBB\xBF"));
  const QString Text = QString::fromUtf8(Csv.mid(3));
  const QStringList Lines = Text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(Lines.size(), 5);  // header, three rows, the empty rest after the last CR LF
  EXPECT_EQ(Lines[0], QStringLiteral("\"Name\",\"Path\",\"Group\",\"Size\",\"Modified\""));
  EXPECT_TRUE(Lines[1].startsWith(QStringLiteral("\"a<b>&\"\"x\"\".txt\",")));
  EXPECT_TRUE(Lines[2].startsWith(QStringLiteral("\"'=1+1\",")));
  EXPECT_TRUE(Lines[3].startsWith(QStringLiteral("\"'-report,final.csv\",")));
  EXPECT_TRUE(Lines[4].isEmpty());
}

TEST_F(ExportReports, CsvSeparatorFollowsTheDecimalSeparator) {
  EXPECT_EQ(CsvSeparator(English), QLatin1Char(','));
  EXPECT_EQ(CsvSeparator(German), QLatin1Char(';'));
  const QString Text = QString::fromUtf8(ExportToCSV(Table(), German).mid(3));
  EXPECT_TRUE(Text.startsWith(QStringLiteral("\"Name\";\"Path\";\"Group\";\"Size\";\"Modified\"\r\n")));
  EXPECT_TRUE(Text.contains(QStringLiteral("\"'-report,final.csv\";\"/home/u/plain/\"")));
  // The other formula starts, and a cell that only contains one of them further in.
  TExportTable T;
  T.Headers = {"A", "B", "C", "D"};
  T.Rows = {{"+1", "@SUM(A1)", "x=1", ""}};
  EXPECT_TRUE(QString::fromUtf8(ExportToCSV(T, English))
                  .endsWith(QStringLiteral("\"'+1\",\"'@SUM(A1)\",\"x=1\",\"\"\r\n")));
}

TEST_F(ExportReports, HtmlGoldenEscapesEveryTextAndEncodesLinks) {
  const QByteArray Html = ExportToHTML(Table(), Info(), Date, English);
  ExpectGolden(Html, QStringLiteral("report.html"));
  const QString Text = QString::fromUtf8(Html);
  EXPECT_FALSE(Html.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(Text.contains(QStringLiteral("charset=UTF-8")));
  EXPECT_TRUE(Text.contains(QStringLiteral("<title>List of Duplicate Files - March 5, 2024,  2:03:04 PM</title>")));
  EXPECT_TRUE(Text.contains(QStringLiteral("<b>Date of Search:</b> Tuesday, March 5, 2024,  2:03:04 PM<br>")));
  EXPECT_TRUE(Text.contains(QStringLiteral("<TD>a&lt;b&gt;&amp;&quot;x&quot;.txt</TD>")));
  EXPECT_TRUE(Text.contains(QStringLiteral("<li>/home/u/&lt;odd&gt; &amp; dir/</li>")));
  EXPECT_TRUE(Text.contains(QStringLiteral("<a href=\"file:///home/u/docs%20%26%20%22more%22/%3Cdir%3E/\">"
                                           "/home/u/docs &amp; &quot;more&quot;/&lt;dir&gt;/</a>")));
  EXPECT_TRUE(Text.contains(QStringLiteral("href=\"file:///home/u/%C3%BCbung%20%231%3F/\"")));
  EXPECT_FALSE(Text.contains(QStringLiteral("<dir>")));
  // Rows are shaded by the parity of their group: two rows of group 1, then group 2.
  EXPECT_EQ(Text.count(QStringLiteral("<TR bgcolor=\"#CEE0F4\">")), 2);
  EXPECT_EQ(Text.count(QStringLiteral("<TR bgcolor=\"#E6EDF7\">")), 1);
  EXPECT_TRUE(Text.endsWith(QStringLiteral("</body>\r\n</html>\r\n")));
}

TEST_F(ExportReports, TextGoldenPadsColumns) {
  const QByteArray Txt = ExportToTXT(Table(), Info(), Date, English);
  ExpectGolden(Txt, QStringLiteral("report.txt"));
  const QStringList Lines = FromUtf16Le(Txt).split(QStringLiteral("\r\n"));
  ASSERT_GE(Lines.size(), 13);
  EXPECT_EQ(Lines[0], QStringLiteral("List of Duplicate Files"));
  EXPECT_EQ(Lines[1], QStringLiteral("Date of Search                     Tuesday, March 5, 2024,  2:03:04 PM"));
  EXPECT_EQ(Lines[2], QStringLiteral("Number of Original and Duplicate   3"));
  EXPECT_EQ(Lines[6], QString(35, QLatin1Char(' ')) + QStringLiteral("/home/u/docs/"));
  // Widths: "#" column 1 + 3; Name grows to 12 + 3 on the first row, then to 17 + 3 on the third; Group keeps
  // its header's 5 + 3.
  EXPECT_TRUE(Lines[9].startsWith(QStringLiteral("#   Name                Path")));
  EXPECT_TRUE(Lines[10].startsWith(QStringLiteral("1   a<b>&\"x\".txt        /home")));
  EXPECT_TRUE(Lines[12].startsWith(QStringLiteral("3   -report,final.csv   /home/u/plain/")));
}

// A name may hold any character but "/": the text report keeps one row per line and one column per column by
// writing line breaks and tabs as their codes; the CSV keeps the name whole inside its quoted field, as a
// spreadsheet reader (Python's csv module) reads it back.
TEST_F(ExportReports, NamesWithLineBreaksStayOnTheirRow) {
  TExportTable T;
  T.Headers = {"Name", "Path"};
  const QString Names[] = {QStringLiteral("two\nlines.txt"), QStringLiteral("cr\rlf\r\n.txt"),
                           QStringLiteral("tab\there.txt"), QString::fromUtf8("sep\u2028next\u0085nel.txt")};
  for (const QString& N : Names) T.Rows << QStringList{N, QStringLiteral("/home/u/odd\nfolder/")};
  TExportInfo I;
  I.Dirs = {QStringLiteral("/home/u/odd\nfolder/")};
  const QString Txt = FromUtf16Le(ExportToTXT(T, I, Date, English));
  QString Bare = Txt;
  Bare.remove(QStringLiteral("\r\n"));
  for (const QChar C : {QChar('\n'), QChar('\r'), QChar('\t'), QChar(0x2028), QChar(0x85)})
    EXPECT_FALSE(Bare.contains(C)) << int(C.unicode());
  const QStringList Lines = Txt.split(QStringLiteral("\r\n"));
  ASSERT_EQ(Lines.size(), 8 + 1 + 4 + 1);  // summary with one folder, header, four rows, the empty rest
  EXPECT_EQ(Lines[6], QString(35, QLatin1Char(' ')) + QStringLiteral("/home/u/odd\\x0Afolder/"));
  EXPECT_TRUE(Lines[9].startsWith(QStringLiteral("1   two\\x0Alines.txt   ")));
  EXPECT_TRUE(Lines[10].startsWith(QStringLiteral("2   cr\\x0Dlf\\x0D\\x0A.txt   ")));
  EXPECT_TRUE(Lines[11].startsWith(QStringLiteral("3   tab\\x09here.txt   ")));
  EXPECT_TRUE(Lines[12].startsWith(QStringLiteral("4   sep\\u2028next\\x85nel.txt")));
  // Every row's path starts in the same column.
  const qsizetype PathAt = Lines[8].indexOf(QStringLiteral("Path"));
  for (int R = 9; R <= 12; ++R) EXPECT_EQ(Lines[R].indexOf(QStringLiteral("/home/u/odd")), PathAt) << R;

  TempTree Tree;
  const QString Csv = Tree.path("report.csv");
  ASSERT_TRUE(ExportList(Csv, ekCSV, T, I));
  QProcess Py;
  Py.start(QStringLiteral("python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import csv,json,sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                           "    print(json.dumps([r[0] for r in csv.reader(f)]))"),
            Csv});
  if (!Py.waitForStarted()) GTEST_SKIP() << "python3 is not available";
  ASSERT_TRUE(Py.waitForFinished());
  const QJsonArray Read = QJsonDocument::fromJson(Py.readAllStandardOutput()).array();
  ASSERT_EQ(Read.size(), 5) << Py.readAllStandardError().toStdString();
  for (int R = 0; R < 4; ++R) EXPECT_EQ(Read[R + 1].toString(), Names[R]);
}

// Names a spreadsheet would run, and names that begin with the apostrophe the guard adds: read back by Python's
// csv module, every row is told apart, and dropping one leading apostrophe (as the README says) gives each name.
TEST_F(ExportReports, CsvFormulaGuardKeepsEveryNameApartAndRecoverable) {
  TExportTable T;
  T.Headers = {"Name", "Path"};
  const QStringList Names = {"-x.txt", "'-x.txt", "''-x.txt", "=1+1", "'=1+1", "+49 call.txt", "@home",
                             "'quoted'", "plain.txt", "it's.txt", "'", "-"};
  for (const QString& N : Names) T.Rows << QStringList{N, QStringLiteral("/home/u/")};
  TempTree Tree;
  const QString Csv = Tree.path("names.csv");
  ASSERT_TRUE(ExportList(Csv, ekCSV, T, TExportInfo()));
  QProcess Py;
  Py.start(QStringLiteral("python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import csv,json,sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                           "    rows = [r[0] for r in csv.reader(f)][1:]\n"
                           "print(json.dumps({'written': rows,\n"
                           "                  'names': [c[1:] if c.startswith(\"'\") else c for c in rows]}))"),
            Csv});
  if (!Py.waitForStarted()) GTEST_SKIP() << "python3 is not available";
  ASSERT_TRUE(Py.waitForFinished());
  const QJsonObject Read = QJsonDocument::fromJson(Py.readAllStandardOutput()).object();
  QStringList Written, Back;
  for (const QJsonValue V : Read.value(QStringLiteral("written")).toArray()) Written << V.toString();
  for (const QJsonValue V : Read.value(QStringLiteral("names")).toArray()) Back << V.toString();
  ASSERT_EQ(Back, Names) << Py.readAllStandardError().toStdString();
  EXPECT_EQ(Written.removeDuplicates(), 0);
  // Guarded where a spreadsheet would see a formula or the guard itself, untouched elsewhere.
  EXPECT_EQ(Written[0], QStringLiteral("'-x.txt"));
  EXPECT_EQ(Written[1], QStringLiteral("''-x.txt"));
  EXPECT_EQ(Written[8], QStringLiteral("plain.txt"));
  EXPECT_EQ(Written[9], QStringLiteral("it's.txt"));
}

// A name read back from the reports is the name on disk: a CR survives an HTML parser (html5lib, which
// normalises raw line ends as browsers do), and blanks at a name's end are not lost in the text report's padding.
TEST_F(ExportReports, NamesWithACarriageReturnOrTrailingBlanksReadBackWhole) {
  TExportTable T;
  T.Headers = {"Name", "Path"};
  const QString Names[] = {QStringLiteral("cr\rinside.txt"), QStringLiteral("blank at end  "),
                           QStringLiteral("no blank")};
  for (const QString& N : Names) T.Rows << QStringList{N, QStringLiteral("/home/u/")};
  const QStringList Txt = FromUtf16Le(ExportToTXT(T, TExportInfo(), Date, English)).split(QStringLiteral("\r\n"));
  ASSERT_EQ(Txt.size(), 12);  // the summary, the header, three rows and the empty rest
  EXPECT_TRUE(Txt[8].startsWith(QStringLiteral("1   cr\\x0Dinside.txt   "))) << Txt[8].toStdString();
  EXPECT_TRUE(Txt[9].startsWith(QStringLiteral("2   blank at end\\x20\\x20   /home/u/"))) << Txt[9].toStdString();
  EXPECT_TRUE(Txt[10].startsWith(QStringLiteral("3   no blank   "))) << Txt[10].toStdString();

  TempTree Tree;
  const QString Html = Tree.path("report.html");
  ASSERT_TRUE(ExportList(Html, ekHTML, T, TExportInfo()));
  QProcess Py;
  // Debian's own Python, where python3-html5lib is installed, before any other on the path.
  const QString Python =
      QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
  Py.start(Python,
           {QStringLiteral("-c"),
            QStringLiteral("import html5lib,json,sys\n"
                           "doc = html5lib.parse(open(sys.argv[1], 'rb'), namespaceHTMLElements=False)\n"
                           "rows = doc.findall('.//tr')[1:]\n"
                           "print(json.dumps([r.findall('td')[1].text for r in rows]))"),
            Html});
  if (!Py.waitForStarted()) GTEST_SKIP() << "python3 is not available";
  ASSERT_TRUE(Py.waitForFinished());
  if (Py.exitCode() != 0 && Py.readAllStandardError().contains("No module named 'html5lib'"))
    GTEST_SKIP() << "html5lib is not installed (python3-html5lib)";
  const QJsonArray Read = QJsonDocument::fromJson(Py.readAllStandardOutput()).array();
  ASSERT_EQ(Read.size(), 3);
  for (int R = 0; R < 3; ++R) EXPECT_EQ(Read[R].toString(), Names[R]) << R;
}

TEST_F(ExportReports, CountsHaveTheLocalesGrouping) {
  TExportTable T;
  T.Headers = {"Name"};
  T.Rows.fill(QStringList{QStringLiteral("a")}, 1234);
  EXPECT_TRUE(FromUtf16Le(ExportToTXT(T, TExportInfo(), Date, English))
                  .contains(QStringLiteral("Number of Original and Duplicate   1,234\r\n")));
  EXPECT_TRUE(QString::fromUtf8(ExportToHTML(T, TExportInfo(), Date, German))
                  .contains(QStringLiteral("<b>Number of Original and Duplicate:</b> 1.234<br>")));
}

// What hard links and shared storage gave back on the list is a line of both reports once there is any.
TEST_F(ExportReports, SpaceGivenBackIsReportedOnceSomeWasGivenBack) {
  TExportInfo I = Info();
  const QString Line = QStringLiteral("Space Given Back");
  EXPECT_FALSE(FromUtf16Le(ExportToTXT(Table(), I, Date, English)).contains(Line));
  I.Info.SpaceGivenBack = 3 << 20;
  const QString Txt = FromUtf16Le(ExportToTXT(Table(), I, Date, English));
  EXPECT_TRUE(Txt.contains(Line + QString(35 - Line.size(), ' ') + "3.00 MiB\r\n")) << Txt.toStdString();
  const QString Html = QString::fromUtf8(ExportToHTML(Table(), I, Date, English));
  EXPECT_TRUE(Html.contains("<b>" + Line + ":</b> 3.00 MiB<br>")) << Html.toStdString();
}

TEST_F(ExportReports, EmptyListKeepsHeadersAndGermanDates) {
  TExportTable T;
  T.Headers = {"Name"};
  const QStringList Txt = FromUtf16Le(ExportToTXT(T, TExportInfo(), Date, German)).split(QStringLiteral("\r\n"));
  EXPECT_EQ(Txt[1], QStringLiteral("Date of Search                     Dienstag, 5. M\u00e4rz 2024,  14:03:04"));
  EXPECT_EQ(Txt[7], QStringLiteral("#   Name   "));  // "0" + 3, then "Name" + 3
  EXPECT_EQ(Txt.size(), 9);
  const QString Html = QString::fromUtf8(ExportToHTML(T, TExportInfo(), Date, German));
  EXPECT_FALSE(Html.contains(QStringLiteral("<TR bgcolor=\"#CEE0F4\">")));
  EXPECT_TRUE(Html.contains(QStringLiteral("<b>Number of Original and Duplicate:</b> 0<br>")));
  EXPECT_TRUE(Html.contains(QStringLiteral(" - 5. M\u00e4rz 2024,  14:03:04</title>"))) << Html.toStdString();
  EXPECT_EQ(ExportToCSV(T, German), QByteArray("\xEF\xBB\xBF\"Name\"\r\n"));
}

TEST_F(ExportReports, ExportListWritesTheFileOrReportsTheFailure) {
  TempTree Tree;
  const QString Csv = Tree.path(QStringLiteral("export.csv"));
  QString Why;
  ASSERT_TRUE(ExportList(Csv, ekCSV, Table(), Info(), &Why)) << Why.toStdString();
  QFile F(Csv);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), ExportToCSV(Table(), QLocale()));
  ASSERT_TRUE(ExportList(Tree.path(QStringLiteral("export.txt")), ekTXT, Table(), Info(), &Why));
  EXPECT_TRUE(QFileInfo(Tree.path(QStringLiteral("export.txt"))).size() > 0);

  Why.clear();
  EXPECT_FALSE(ExportList(Tree.path(QStringLiteral("missing/folder/export.html")), ekHTML, Table(), Info(), &Why));
  EXPECT_FALSE(Why.isEmpty());
  EXPECT_FALSE(ExportList(Tree.path(QStringLiteral("x.bin")), 3, Table(), Info(), &Why));
  EXPECT_FALSE(QFileInfo::exists(Tree.path(QStringLiteral("x.bin"))));
}

TEST_F(ExportReports, DialogInfoOfEachKind) {
  EXPECT_STREQ(ExportDialogInfo(ekTXT).ProposedName, "export.txt");
  EXPECT_STREQ(ExportDialogInfo(ekCSV).DefaultExt, ".csv");
  EXPECT_STREQ(ExportDialogInfo(ekHTML).FilterName, "HTML files");
}

class ExportFromGrid : public ResultsTest {};

TEST_F(ExportFromGrid, TableIsTheGridAsShownWithoutTheCheckColumn) {
  AddAll({{"a<b>&\"x\".txt", "/data/one/", 1, 10}, {"=1+1", "/data/two/", 1, 10}, {"c.txt", "/data/one/", 2, 5}});
  TResultGridModel Grid;
  Grid.SetColumns(TResultGridModel::DefaultColumns(0, false));
  Grid.SetHeaderTexts({"", "Name", "Path", "Group", "Size", "Modified"});
  UpdateGrid(&Grid, -1, false);
  ASSERT_EQ(Grid.RowCount(), 3);

  TExportTable T = ExportTableFromGrid(Grid, 0);
  EXPECT_EQ(T.Headers, (QStringList{"Name", "Path", "Group", "Size", "Modified"}));
  ASSERT_EQ(T.Rows.size(), 3);
  EXPECT_EQ(T.Rows[0].size(), 5);
  EXPECT_EQ(T.Rows[1][0], Grid.CellText(1, 1));
  EXPECT_EQ(T.GroupColumn, 2);
  EXPECT_EQ(T.LinkColumn, 1);
  // Outside the file modes the path column is plain text.
  EXPECT_EQ(ExportTableFromGrid(Grid, 4).LinkColumn, -1);
  EXPECT_EQ(ExportTableFromGrid(Grid, 3).LinkColumn, 1);
  EXPECT_EQ(ExportTableFromGrid(Grid, 10).LinkColumn, 1);
}

// A name or folder that is not UTF-8 is reported with those bytes as "\xHH", never as U+FFFD, which names no
// file; a backslash that would read as such an escape is "\x5C", and every other name is as the grid shows it.
TEST_F(ExportFromGrid, NamesThatAreNotUtf8AreWrittenWithTheirBytesEscaped) {
  PFileItem Odd = Add({"a\xEF\xBF\xBD.txt", "/data/\xEF\xBF\xBD", 1, 10});
  Odd->NativeName = QByteArray("a\xff.txt");
  Odd->NativePath = QByteArray("/data/\xfe\xc3\xa4");
  Add({"b\\x41.txt", "/data/back\\slash", 1, 10});
  Add({"c\xC3\xA4.txt", "/data", 1, 10});
  TResultGridModel Grid;
  Grid.SetColumns(TResultGridModel::DefaultColumns(0, false));
  UpdateGrid(&Grid, -1, false);
  ASSERT_EQ(Grid.RowCount(), 3);
  const TExportTable T = ExportTableFromGrid(Grid, 0);
  ASSERT_EQ(T.Rows.size(), 3);
  QStringList Names, Paths;
  for (const QStringList& R : T.Rows) Names << R[0], Paths << R[1];
  Names.sort();
  Paths.sort();
  EXPECT_EQ(Names, (QStringList{"a\\xFF.txt", "b\\x5Cx41.txt", QString::fromUtf8("c\xC3\xA4.txt")}));
  EXPECT_EQ(Paths, (QStringList{"/data", "/data/\\xFE\xC3\xA4", "/data/back\\slash"}));
}
