#include "engine/zuqExportList.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"

namespace {

const QString CrLf = QStringLiteral("\r\n");

// The locale's long time format without its time-zone part: a report names the time the user reads on the
// clock, and a zone name would only make the line longer.
QString LongTimeText(const QLocale& Locale, const QTime& Time) {
  const QString Format = Locale.timeFormat(QLocale::LongFormat);
  QString Kept;
  bool Quoted = false;
  for (const QChar C : Format) {
    if (C == QLatin1Char('\'')) Quoted = !Quoted;
    if (!Quoted && C == QLatin1Char('t')) continue;
    Kept += C;
  }
  return Locale.toString(Time, Kept.trimmed());
}

// The locale's long date, with the day of the week for the date of search and without it in the title, then
// two blanks and the time: "March 5, 2024,  2:03:04 PM" and "Tuesday, March 5, 2024,  2:03:04 PM" in American
// English, "Dienstag, 5. März 2024,  14:03:04" in German.
QString TitleDateText(const QLocale& Locale, const QDateTime& Date) {
  QString Format = Locale.dateFormat(QLocale::LongFormat);
  static const QRegularExpression Weekday(QStringLiteral("dddd[,.]? *"));
  Format.remove(Weekday);
  return Locale.toString(Date.date(), Format.trimmed()) + QStringLiteral(",  ") + LongTimeText(Locale, Date.time());
}

QString SearchDateText(const QLocale& Locale, const QDateTime& Date) {
  return Locale.toString(Date.date(), QLocale::LongFormat) + QStringLiteral(",  ") +
         LongTimeText(Locale, Date.time());
}

// A cell a spreadsheet would run as a formula ("=", "+", "-", "@" first) gets an apostrophe in front, and so does
// a cell that itself begins with an apostrophe: "-x" and "'-x" are written "'-x" and "''-x", and dropping one
// leading apostrophe of a written cell gives its text back exactly.
QString CsvField(const QString& Text) {
  QString T = Text;
  if (!T.isEmpty() && (T[0] == QLatin1Char('=') || T[0] == QLatin1Char('+') || T[0] == QLatin1Char('-') ||
                       T[0] == QLatin1Char('@') || T[0] == QLatin1Char('\''))) {
    T.prepend(QLatin1Char('\''));
  }
  T.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + T + QLatin1Char('"');
}

QString CsvLine(const QStringList& Cells, QChar Separator) {
  QString Line;
  for (qsizetype I = 0; I < Cells.size(); ++I) {
    if (I > 0) Line += Separator;
    Line += CsvField(Cells[I]);
  }
  return Line + CrLf;
}

// A CR written as itself would be read back as LF by every HTML parser (line ends are normalised); as a
// character reference it stays the CR the name holds.
QString Esc(const QString& Text) {
  QString S = Text.toHtmlEscaped();
  S.replace(QLatin1Char('\r'), QStringLiteral("&#13;"));
  return S;
}

// file:// followed by the path with every byte but the unreserved characters and "/" percent-encoded, so no
// character of a name can end the attribute or change what the link points to.
QString FileLink(const QString& Path) {
  QString P = Path;
  if (!P.startsWith(QLatin1Char('/'))) P.prepend(QLatin1Char('/'));
  return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(P, "/"));
}

QString Cell(const QStringList& Row, int Column) { return Column >= 0 && Column < Row.size() ? Row[Column] : QString(); }

// A cell of the text report: control characters as their codes, and blanks at its end as "\x20", which the
// padding after it would otherwise swallow ("a " and "a" read alike). A backslash of a name reaches here as
// "\x5C", so the codes read back unambiguously.
QString TextCell(const QString& Text) {
  QString S = EscapeControlChars(Text);
  qsizetype End = S.size();
  while (End > 0 && S[End - 1] == QLatin1Char(' ')) --End;
  if (End == S.size()) return S;
  QString Blanks;
  for (qsizetype I = End; I < S.size(); ++I) Blanks += QStringLiteral("\\x20");
  return S.left(End) + Blanks;
}

QString PadRight(const QString& Text, int Width) {
  return Text.size() >= Width ? Text : Text + QString(Width - Text.size(), QLatin1Char(' '));
}

QByteArray Utf16LeWithBom(const QString& Text) {
  QByteArray Out;
  Out.reserve((Text.size() + 1) * 2);
  Out.append(char(0xFF)).append(char(0xFE));
  for (const QChar C : Text) Out.append(char(C.unicode() & 0xFF)).append(char(C.unicode() >> 8));
  return Out;
}

}  // namespace

TExportTable ExportTableFromGrid(const TResultGridModel& Grid, std::uint8_t Mode, bool Machine) {
  TExportTable T;
  const int Columns = Grid.columnCount();
  for (int C = 1; C < Columns; ++C) T.Headers << Grid.headerData(C, Qt::Horizontal, Qt::DisplayRole).toString();
  const int Rows = Grid.RowCount();
  T.Rows.reserve(Rows);
  // Sizes and dates: the system's form for the CSV, the window's for the reports a person reads.
  std::vector<bool> Shown(static_cast<std::size_t>(std::max(Columns, 0)), false);
  for (int C = 1; C < Columns && C < static_cast<int>(Grid.Columns().size()); ++C) {
    const TResultColumn K = Grid.Columns()[static_cast<std::size_t>(C)];
    Shown[static_cast<std::size_t>(C)] =
        !Machine && (K == TResultColumn::rcSize || K == TResultColumn::rcModified || K == TResultColumn::rcReceived);
  }
  for (int R = 0; R < Rows; ++R) {
    QStringList Cells;
    for (int C = 1; C < Columns; ++C)
      Cells << (Shown[static_cast<std::size_t>(C)] ? Grid.CellText(R, C) : Grid.ExportCellText(R, C));
    T.Rows << Cells;
  }
  const int Group = Grid.ColumnIndex(TResultColumn::rcGroup);
  T.GroupColumn = Group > 0 ? Group - 1 : -1;
  const bool FileMode = IsFileMode(Mode);
  const int Path = Grid.ColumnIndex(TResultColumn::rcPath);
  T.LinkColumn = FileMode && Path > 0 ? Path - 1 : -1;
  return T;
}

TExportDialogInfo ExportDialogInfo(TExportKind Kind) {
  switch (Kind) {
    case ekCSV: return {"CSV files", " (*.csv)", ".csv", "export.csv"};
    case ekHTML: return {"HTML files", " (*.html)", ".html", "export.html"};
    case ekTXT: break;
  }
  return {"Text files", " (*.txt)", ".txt", "export.txt"};
}

// A count as the window shows it: with the report's locale's grouping.
static QString CountText(QLocale Locale, std::size_t Count) {
  Locale.setNumberOptions(Locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return Locale.toString(static_cast<qulonglong>(Count));
}

QChar CsvSeparator(const QLocale& Locale) {
  return Locale.decimalPoint() == QStringLiteral(",") ? QLatin1Char(';') : QLatin1Char(',');
}

QByteArray ExportToCSV(const TExportTable& Table, const QLocale& Locale) {
  const QChar Sep = CsvSeparator(Locale);
  QString Text = CsvLine(Table.Headers, Sep);
  for (const QStringList& Row : Table.Rows) {
    QStringList Cells;
    for (int C = 0; C < Table.Headers.size(); ++C) Cells << Cell(Row, C);
    Text += CsvLine(Cells, Sep);
  }
  return QByteArray("\xEF\xBB\xBF") + Text.toUtf8();
}

QByteArray ExportToHTML(const TExportTable& Table, const TExportInfo& Info, const QDateTime& Date,
                        const QLocale& Locale) {
  const QString Title = ZuqTranslate(QStringLiteral("List of Duplicate Files"));
  QStringList L;
  L << QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">") << QStringLiteral("<html>")
    << QStringLiteral("<head>");
  L << QStringLiteral("\t<title>") + Esc(Title) + QStringLiteral(" - ") + Esc(TitleDateText(Locale, Date)) +
           QStringLiteral("</title>");
  L << QStringLiteral("\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
  L << QStringLiteral("<STYLE type=\"text/css\">") << QStringLiteral("<!--") << QStringLiteral("BODY {")
    << QStringLiteral("\tCOLOR: #4B4B4B;") << QStringLiteral("\tFONT-SIZE: 14px;")
    << QStringLiteral("\tFONT-FAMILY:  Tahoma, Verbana, Helvetica, sans-serif;")
    << QStringLiteral("\tBACKGROUND-COLOR: white;") << QStringLiteral("}") << QStringLiteral("A {COLOR: #004080}")
    << QStringLiteral("A:visited {COLOR: #004080}") << QStringLiteral("A:hover {COLOR: #f60}")
    << QStringLiteral("P {MARGIN-TOP: 15px;MARGIN-BOTTOM: 15px;Margins-left:20px;}")
    << QStringLiteral("TABLE.duplist {WIDTH: 100%;font-size : 14px;}") << QStringLiteral("--></STYLE>")
    << QStringLiteral("</head>") << QStringLiteral("<body>");
  L << QStringLiteral("<h1>") + Esc(Title) + QStringLiteral("</h1>");
  const auto Bold = [](const char* Key) {
    return QStringLiteral("<b>") + Esc(ZuqTranslate(QString::fromLatin1(Key))) + QStringLiteral(":</b> ");
  };
  L << QStringLiteral("<p>") + Bold("Date of Search") + Esc(SearchDateText(Locale, Date)) + QStringLiteral("<br>");
  L << Bold("Number of Original and Duplicate") + Esc(CountText(Locale, Table.Rows.size())) +
           QStringLiteral("<br>");
  L << Bold("Size of Original") + Esc(FormatFileSize(Info.Info.OriginalSize, Locale)) + QStringLiteral("<br>");
  L << Bold("Size of Duplicate") + Esc(FormatFileSize(Info.Info.DuplicateSize, Locale)) + QStringLiteral("<br>");
  if (Info.Info.SpaceGivenBack > 0)
    L << Bold("Space Given Back") +
             Esc(FormatFileSize(Info.Info.SpaceGivenBack, Locale)) + QStringLiteral("<br>");
  L << QStringLiteral("<ul>");
  L << QStringLiteral("<b>") + Esc(ZuqTranslate(QStringLiteral("Search duplicates in folders"))) +
           QStringLiteral(":</b>");
  for (const QString& Dir : Info.Dirs)
    L << QStringLiteral("<li>") + Esc(RemoveLongPathPrefix(Dir)) + QStringLiteral("</li>");
  L << QStringLiteral("</ul>") << QStringLiteral("</p>");
  L << QStringLiteral("<p><font color=\"#ff0000\">") + Esc(ZuqTranslate(QStringLiteral("This List Includes"))) +
           QStringLiteral("</font></p>");
  L << QStringLiteral("<TABLE class=\"duplist\" cellSpacing=1 cellMargins=1 border=0 bgcolor=\"#4B4B4B\">")
    << QStringLiteral("  <TBODY>") << QStringLiteral("    <TR bgcolor=\"#dddddd\">")
    << QStringLiteral("      <TD style=\"Margins-left:5px;\" width=\"30px\"> <b>#</b> </TD>");
  for (const QString& H : Table.Headers)
    L << QStringLiteral("      <TD style=\"Margins-left:10px;\"> <b>") + Esc(H) + QStringLiteral("</b> </TD>");
  L << QStringLiteral("    </TR>");
  for (qsizetype R = 0; R < Table.Rows.size(); ++R) {
    const QStringList& Row = Table.Rows[R];
    const qlonglong Group = Cell(Row, Table.GroupColumn).trimmed().toLongLong();
    L << (Group % 2 != 0 ? QStringLiteral("    <TR bgcolor=\"#CEE0F4\">")
                         : QStringLiteral("    <TR bgcolor=\"#E6EDF7\">"));
    L << QStringLiteral("      <TD>") + QString::number(R + 1) + QStringLiteral("</TD>");
    for (int C = 0; C < Table.Headers.size(); ++C) {
      const QString Text = Cell(Row, C);
      if (C == Table.LinkColumn && !Text.isEmpty()) {
        L << QStringLiteral("      <TD><a href=\"") + Esc(FileLink(Text)) + QStringLiteral("\">") + Esc(Text) +
                 QStringLiteral("</a></TD>");
      } else {
        L << QStringLiteral("      <TD>") + Esc(Text) + QStringLiteral("</TD>");
      }
    }
    L << QStringLiteral("    </TR>");
  }
  L << QStringLiteral("  </TBODY>") << QStringLiteral("</TABLE>") << QStringLiteral("</body>")
    << QStringLiteral("</html>");
  return (L.join(CrLf) + CrLf).toUtf8();
}

QByteArray ExportToTXT(const TExportTable& Table, const TExportInfo& Info, const QDateTime& Date,
                       const QLocale& Locale) {
  const auto Label = [](const char* Key) { return PadRight(ZuqTranslate(QString::fromLatin1(Key)), 35); };
  QStringList L;
  L << ZuqTranslate(QStringLiteral("List of Duplicate Files"));
  L << Label("Date of Search") + SearchDateText(Locale, Date);
  L << Label("Number of Original and Duplicate") + CountText(Locale, Table.Rows.size());
  L << Label("Size of Original") + FormatFileSize(Info.Info.OriginalSize, Locale);
  L << Label("Size of Duplicate") + FormatFileSize(Info.Info.DuplicateSize, Locale);
  if (Info.Info.SpaceGivenBack > 0)
    L << Label("Space Given Back") +
             FormatFileSize(Info.Info.SpaceGivenBack, Locale);
  L << Label("Search duplicates in folders");
  for (const QString& Dir : Info.Dirs) L << QString(35, QLatin1Char(' ')) + TextCell(RemoveLongPathPrefix(Dir));
  L << ZuqTranslate(QStringLiteral("This List Includes"));

  // One row per line: a line break or a tab in a name is written as its code, and the widths count it so.
  const QStringList Headers = [&] {
    QStringList H;
    for (const QString& T : Table.Headers) H << EscapeControlChars(T);
    return H;
  }();
  QList<QStringList> Rows;
  Rows.reserve(Table.Rows.size());
  for (const QStringList& Row : Table.Rows) {
    QStringList Cells;
    for (int C = 0; C < Headers.size(); ++C) Cells << TextCell(Cell(Row, C));
    Rows << Cells;
  }

  // A column grows to a cell's length + 3 whenever the cell is at least as long as the width so far, and is
  // at least its header's length + 3.
  const int Columns = static_cast<int>(Headers.size());
  std::vector<int> Width(static_cast<std::size_t>(Columns), 0);
  for (int C = 0; C < Columns; ++C) {
    int& W = Width[static_cast<std::size_t>(C)];
    for (const QStringList& Row : Rows) {
      const int Len = static_cast<int>(Cell(Row, C).size());
      if (Len >= W) W = Len + 3;
    }
    W = std::max(W, static_cast<int>(Headers[C].size()) + 3);
  }
  const int NumberWidth = static_cast<int>(QString::number(Rows.size()).size()) + 3;

  QString Header = PadRight(QStringLiteral("#"), NumberWidth);
  for (int C = 0; C < Columns; ++C) Header += PadRight(Headers[C], Width[static_cast<std::size_t>(C)]);
  L << Header;
  for (qsizetype R = 0; R < Rows.size(); ++R) {
    QString Line = PadRight(QString::number(R + 1), NumberWidth);
    for (int C = 0; C < Columns; ++C) Line += PadRight(Cell(Rows[R], C), Width[static_cast<std::size_t>(C)]);
    L << Line;
  }
  return Utf16LeWithBom(L.join(CrLf) + CrLf);
}

bool ExportList(const QString& AFileName, std::uint8_t AKind, const TExportTable& Table, const TExportInfo& Info,
                QString* ErrorText) {
  const QDateTime Now = QDateTime::currentDateTime();
  QByteArray Data;
  switch (AKind) {
    case ekCSV: Data = ExportToCSV(Table, QLocale()); break;
    case ekHTML: Data = ExportToHTML(Table, Info, Now, ShownNumberLocale()); break;
    case ekTXT: Data = ExportToTXT(Table, Info, Now, ShownNumberLocale()); break;
    default:
      if (ErrorText) *ErrorText = QStringLiteral("Unknown report kind %1").arg(AKind);
      return false;
  }
  return ZuqWriteFileAtomic(AFileName, Data, ErrorText);
}
