#pragma once
// The search filter: a file-name wildcard, a date range, a size condition and duplicate-group ranges. The one
// global record (SearchFilter) is read from and written to the settings file's "SearchFilterFiles" section,
// edited by the search / filter dialog, handed to the engine to hide the results that fail it, and used by the
// main window's find-next. This unit holds the record and its matcher; the dialog itself lives with the windows.
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TZuqIniFile;

// Days since 1899-12-30 (local time); a date is a whole number of days.
using TDate = double;

enum TSizeSearchCondition : std::uint8_t { sscEqual, sscLargeThan, sscLessThan };
enum TSizeSearchMeathure : std::uint8_t { ssmBytes, ssmKBytes, ssmMBytes, ssmGBytes };

// The value an enumeration field takes when the settings file held a number outside its range: the criterion
// then tests nothing.
constexpr std::uint8_t SearchFilterNoCondition = 0xFF;

struct TDupGroupRange {
  std::uint32_t GroupFrom = 0;
  std::uint32_t GroupTo = 0;
};

class TSearchFilterFiles {
 public:
  TSearchFilterFiles();

  // True when the item passes every enabled criterion (size, date, group, then name).
  bool IsFileSatisfy(const QString& AFileName, std::int64_t AFileSize, double AFileDate,
                     std::uint32_t ADupGroup) const;
  // The one-line description shown above a filtered result list.
  QString SearchFilterToTextLabel() const;

  // The "SearchFilterFiles" section of the settings file.
  void LoadFromIniFile(const TZuqIniFile& AIniFile);
  void SaveToIniFile(TZuqIniFile& AIniFile) const;

  // Stores Value, "*" when it is empty.
  void SetFileNamePattern(const QString& Value);
  // Normalises and stores Value and rebuilds the group ranges.
  void SetDupGroupPattern(const QString& Value);

  const QString& FileNamePattern() const { return fFileNamePattern; }
  bool SearchByDate() const { return fSearchByDate; }
  void SetSearchByDate(bool Value) { fSearchByDate = Value; }
  TDate StartDate() const { return fStartDate; }
  void SetStartDate(TDate Value) { fStartDate = Value; }
  TDate EndDate() const { return fEndDate; }
  void SetEndDate(TDate Value) { fEndDate = Value; }
  bool SearchBySize() const { return fSearchBySize; }
  void SetSearchBySize(bool Value) { fSearchBySize = Value; }
  TSizeSearchCondition SizeCondition() const { return fSizeCondition; }
  void SetSizeCondition(TSizeSearchCondition Value) { fSizeCondition = Value; }
  std::int64_t FileSize() const { return fFileSize; }
  void SetFileSize(std::int64_t Value) { fFileSize = Value; }
  TSizeSearchMeathure SizeMeasure() const { return fSizeMeasure; }
  void SetSizeMeasure(TSizeSearchMeathure Value) { fSizeMeasure = Value; }
  bool SearchByDupGroup() const { return fSearchByDupGroup; }
  void SetSearchByDupGroup(bool Value) { fSearchByDupGroup = Value; }
  const QString& DupGroupPattern() const { return fDupGroupPattern; }
  const std::vector<TDupGroupRange>& PreparedDupGroupRanges() const { return fPrepareadDupGroupPattern; }

 private:
  QString fFileNamePattern;
  bool fSearchByDate = false;
  TDate fStartDate = 0;
  TDate fEndDate = 0;
  bool fSearchBySize = false;
  TSizeSearchCondition fSizeCondition = sscEqual;
  std::int64_t fFileSize = 1;
  TSizeSearchMeathure fSizeMeasure = ssmKBytes;
  bool fSearchByDupGroup = false;
  QString fDupGroupPattern;
  std::vector<TDupGroupRange> fPrepareadDupGroupPattern;
};

// The find-next callback of the dialog: searches from AStartFrom, moves it behind a hit, True on a hit.
using TZuqFilterCallBack = std::function<bool(int& AStartFrom, const TSearchFilterFiles& ASearchFilterFiles)>;

// "*" any run of characters, "?" any one character; the letters A to Z match their lower-case forms (no other
// character changes case).
bool WildcardMatch(const QString& Pattern, const QString& Text);
// Keeps digits, "," and "-"; of a run of separators only the last stays; a separator at the end and one at the
// start are removed.
void NormalizeDupGroupPattern(const QString& Text, QString& S);

// The program's one search filter.
extern TSearchFilterFiles SearchFilter;

// Lets the settings record read and write the search filter's section with the rest of the settings file.
// Called once at program start, before the settings are loaded.
void RegisterSearchFilterSettingsHooks();

// Today as a whole-day date.
TDate SearchFilterToday();
