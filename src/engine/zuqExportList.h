#pragma once
// Reports of the result list as the grid shows it (filter, sort order and columns): CSV for spreadsheets, an
// HTML page and a fixed-width text report. The writers are pure: they turn a table of shown cells, the summary
// figures, the date and the locale into the file's bytes; ExportList writes those bytes to a file.
//
// - CSV: UTF-8 with a byte-order mark, CR LF lines, every field quoted with inner quotes doubled, separated by
//   "," (";" where the locale writes "," as its decimal separator, so numbers stay one field). A cell that
//   begins with "=", "+", "-" or "@" gets a leading "'" so that a spreadsheet shows it instead of running it;
//   a cell that begins with "'" gets one more, so removing one leading "'" always gives the cell back.
// - HTML: UTF-8 (as its meta line declares), CR LF lines; every text is HTML-escaped, and the path column of
//   the file modes links to the folder's percent-encoded file URL.
// - Text: UTF-16 little-endian with a byte-order mark, CR LF lines, columns padded to their widest cell, one row
//   per line: a control character in a name (a line break, a tab) is written as "\xHH" (EscapeControlChars).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "engine/zuqScanResults.h"

class TResultGridModel;

// The summary a report shows: the five figures of the list and the include folders of the scan.
struct TExportInfo {
  TScanEngineSummaryInfo Info;
  QStringList Dirs;
};

// The exported part of the grid: the shown headers and cell texts of every column but the check column, row by
// row from the top. GroupColumn holds the group number (it shades the HTML rows group by group); LinkColumn,
// when not -1, holds a folder path that the HTML report turns into a link.
struct TExportTable {
  QStringList Headers;
  QList<QStringList> Rows;
  int GroupColumn = -1;
  int LinkColumn = -1;
};

// The grid's shown headers and cells (columns 1 to the last); the path column is linked in the file modes
// (0 to 3 and 10). Machine (the CSV) writes sizes and dates in the system's form, else as the window shows them.
TExportTable ExportTableFromGrid(const TResultGridModel& Grid, std::uint8_t Mode, bool Machine = false);

// The report kinds in the numbering of the export menu.
enum TExportKind : std::uint8_t { ekCSV = 0, ekHTML = 1, ekTXT = 2 };

// What the save dialog of a report kind offers: the filter's name (translated when shown) and pattern, the
// default extension and the proposed file name.
struct TExportDialogInfo {
  const char* FilterName;
  const char* Pattern;
  const char* DefaultExt;
  const char* ProposedName;
};
TExportDialogInfo ExportDialogInfo(TExportKind Kind);

// The field separator of the CSV report for Locale: ";" where the decimal separator is ",", else ",".
QChar CsvSeparator(const QLocale& Locale);

QByteArray ExportToCSV(const TExportTable& Table, const QLocale& Locale);
// Date is the moment the report is written; Locale gives the month and day names and the time format. Sizes are
// formatted by FormatFileSize.
QByteArray ExportToHTML(const TExportTable& Table, const TExportInfo& Info, const QDateTime& Date,
                        const QLocale& Locale);
QByteArray ExportToTXT(const TExportTable& Table, const TExportInfo& Info, const QDateTime& Date,
                       const QLocale& Locale);

// Writes the report of kind AKind (0 CSV, 1 HTML, 2 text) with the current date to AFileName: the CSV with the
// system's locale, the reports a person reads with the window's (ShownNumberLocale). False, with ErrorText,
// when the file could not be written or the kind is unknown; the window then shows ExportFailedText and does
// not open the file.
bool ExportList(const QString& AFileName, std::uint8_t AKind, const TExportTable& Table, const TExportInfo& Info,
                QString* ErrorText = nullptr);
inline const char* const ExportFailedText = "Failed to save.";
