/*
 * Keeps the program's single search filter, tests file entries against it, describes it in one
 * line and moves it to and from the settings file's "SearchFilterFiles" section. Dates are doubles
 * counting whole days from 1899-12-30 and pass through QDate by ToQDate and FromQDate.
 * SetDupGroupPattern normalises the group text and parses it into the range vector that
 * IsFileSatisfy scans, so the pattern must go through that setter for text and ranges to agree.
 * RegisterSearchFilterSettingsHooks ties loading and saving of the global record to the settings
 * hooks.
 */
#include "engine/zuqSearchFilterDlg.h"

#include <QDate>

#include <cmath>

#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"

// The single instance; the lambdas registered by RegisterSearchFilterSettingsHooks load and save
// this object.
TSearchFilterFiles SearchFilter;

namespace {

const QString kSection = QStringLiteral("SearchFilterFiles");
const QDate kDayZero(1899, 12, 30);

// floor drops any fraction of a day, so 45000.75 and 45000 give the same QDate, and -0.5 gives the
// day before day zero.
QDate ToQDate(TDate D) { return kDayZero.addDays(static_cast<qint64>(std::floor(D))); }
TDate FromQDate(const QDate& D) { return static_cast<TDate>(kDayZero.daysTo(D)); }

// Dates are kept in the settings file as ISO dates ("2026-12-13"), which read the same under every locale; a
// plain number of days is accepted too.
TDate ReadDate(const TZuqIniFile& Ini, const QString& Key, TDate Default) {
  const QString Text = Ini.ReadString(kSection, Key, QString()).trimmed();
  if (Text.isEmpty()) return Default;
  const QDate D = QDate::fromString(Text, Qt::ISODate);
  if (D.isValid()) return FromQDate(D);
  bool Ok = false;
  const double Days = Text.toDouble(&Ok);
  // A bare number counts only when it is finite and below 3.0e6 days in size, and is floored:
  // "12.9" gives 12, while NaN, infinities or "1e9" fall back to Default.
  if (Ok && std::isfinite(Days) && std::fabs(Days) < 3.0e6) return std::floor(Days);
  return Default;
}

// A comma ends a range; a dash only joins numbers inside the current range (see
// SetDupGroupPattern).
bool IsSeparator(QChar C) { return C == u',' || C == u'-'; }

}  // namespace

TDate SearchFilterToday() { return FromQDate(QDate::currentDate()); }

// The same defaults LoadFromIniFile uses for missing keys: every name, and a date window from
// twelve months ago to today.
TSearchFilterFiles::TSearchFilterFiles() : fFileNamePattern(QStringLiteral("*")) {
  const QDate Today = QDate::currentDate();
  fStartDate = FromQDate(Today.addMonths(-12));
  fEndDate = FromQDate(Today);
}

bool WildcardMatch(const QString& Pattern, const QString& Text) {
  // Iterative form of the recursive rule: on a mismatch go back to the last "*" and let it take one more
  // character. Same answers, without the exponential cost of many stars.
  auto Lower = [](QChar C) { return (C >= u'A' && C <= u'Z') ? QChar(C.unicode() + 32) : C; };
  // StarP is the last "*" seen (-1 when none) and StarT is where in the text that star's share
  // ends; a trace of "a*c" on "abbc": the star first takes nothing, "c" fails on both "b", each
  // failure grows StarT by one, then "c" matches and the pattern ends with the text.
  qsizetype P = 0, T = 0, StarP = -1, StarT = 0;
  const qsizetype PN = Pattern.size(), TN = Text.size();
  while (T < TN) {
    if (P < PN && Pattern[P] == u'*') {
      StarP = P++;
      StarT = T;
    } else if (P < PN && (Pattern[P] == u'?' || Lower(Pattern[P]) == Lower(Text[T]))) {
      ++P;
      ++T;
    } else if (StarP >= 0) {
      P = StarP + 1;
      T = ++StarT;
    } else {
      return false;
    }
  }
  while (P < PN && Pattern[P] == u'*') ++P;
  return P == PN;
}

void NormalizeDupGroupPattern(const QString& Text, QString& S) {
  QString R;
  R.reserve(Text.size());
  for (QChar C : Text) {
    // Only ASCII 0 to 9 are kept; other Unicode digits are dropped like any other character.
    if (C.isDigit() && C.unicode() < 128) {
      R += C;
    } else if (IsSeparator(C)) {
      // For example "1, -2": the space is dropped, "-" overwrites ",", giving "1-2".
      if (!R.isEmpty() && IsSeparator(R.back())) R.back() = C;  // the last of a run stays
      else R += C;
    }
  }
  if (!R.isEmpty() && IsSeparator(R.back())) R.chop(1);
  // After runs are collapsed, at most one separator can sit at each end, so one removal per end is
  // enough: "-5,7," becomes "5,7".
  if (!R.isEmpty() && IsSeparator(R.front())) R.remove(0, 1);
  S = R;
}

void TSearchFilterFiles::SetFileNamePattern(const QString& Value) {
  // An empty field matches every name.
  fFileNamePattern = Value.isEmpty() ? QStringLiteral("*") : Value;
}

void TSearchFilterFiles::SetDupGroupPattern(const QString& Value) {
  NormalizeDupGroupPattern(Value, fDupGroupPattern);
  fPrepareadDupGroupPattern.clear();
  TDupGroupRange Current;
  bool HasBounds = false;
  auto Close = [&] {
    if (HasBounds) fPrepareadDupGroupPattern.push_back(Current);
    HasBounds = false;
    Current = TDupGroupRange();
  };
  QString Piece;
  const qsizetype N = fDupGroupPattern.size();
  // The loop runs one step past the end (I == N) so the last piece is parsed and the last range
  // closed without extra code.
  for (qsizetype I = 0; I <= N; ++I) {
    const bool AtEnd = I == N;
    const QChar C = AtEnd ? QChar() : fDupGroupPattern[I];
    if (!AtEnd && !IsSeparator(C)) {
      Piece += C;
      continue;
    }
    bool Ok = false;
    const qulonglong V = Piece.toULongLong(&Ok);
    // A piece that is no number, or that does not fit a group number, counts as 0 and widens nothing.
    const std::uint32_t Number = (Ok && V <= 0xFFFFFFFFull) ? static_cast<std::uint32_t>(V) : 0;
    Piece.clear();
    // Inside one comma group dashes only widen the bounds to the lowest and highest number:
    // "9-3-5" gives 3 to 9, "4" gives 4 to 4; a group with no nonzero number adds no range.
    if (Number != 0) {
      if (!HasBounds) {
        Current.GroupFrom = Current.GroupTo = Number;
        HasBounds = true;
      } else if (Number < Current.GroupFrom) {
        Current.GroupFrom = Number;
      } else if (Number > Current.GroupTo) {
        Current.GroupTo = Number;
      }
    }
    if (AtEnd || C == u',') Close();
  }
}

bool TSearchFilterFiles::IsFileSatisfy(const QString& AFileName, std::int64_t AFileSize, double AFileDate,
                                       std::uint32_t ADupGroup) const {
  // A measure outside the enum (SearchFilterNoCondition read from the file) skips the size test.
  // Each unit shifts by 10 more bits: ssmMBytes is 2, so 5767168 bytes become 5, and the truncated
  // value is compared.
  if (fSearchBySize && fSizeMeasure <= ssmGBytes) {
    const std::int64_t Scaled = AFileSize >> (10 * static_cast<int>(fSizeMeasure));
    switch (fSizeCondition) {
      case sscEqual:
        if (Scaled != fFileSize) return false;
        break;
      case sscLargeThan:
        if (Scaled <= fFileSize) return false;
        break;
      case sscLessThan:
        if (Scaled >= fFileSize) return false;
        break;
      default:
        break;  // no size test
    }
  }
  if (fSearchByDate) {
    // The end day counts in full: any date up to fEndDate + 1 passes, while the start is compared
    // as it is.
    if (AFileDate < fStartDate || AFileDate > fEndDate + 1.0) return false;
  }
  if (fSearchByDupGroup) {
    bool Found = false;
    // An empty range list finds nothing, so with the group test on every file is rejected.
    for (const TDupGroupRange& R : fPrepareadDupGroupPattern) {
      if (R.GroupFrom <= ADupGroup && ADupGroup <= R.GroupTo) {
        Found = true;
        break;
      }
    }
    if (!Found) return false;
  }
  // The name is tested last, after the cheaper numeric tests.
  return WildcardMatch(fFileNamePattern, AFileName);
}

QString TSearchFilterFiles::SearchFilterToTextLabel() const {
  QString S = ZuqTranslate(QStringLiteral("Filter by:")) + QStringLiteral(" '") + fFileNamePattern + u'\'';
  if (fSearchByDate) {
    S += QStringLiteral("; ") + ZuqTranslate(QStringLiteral("Date between:")) + u' ' +
         ShownDateText(ToQDate(fStartDate)) + u' ' + ZuqTranslate(QStringLiteral("and")) + u' ' +
         ShownDateText(ToQDate(fEndDate));
  }
  if (fSearchBySize) {
    // Both tables follow the enum order, so the enum value indexes them directly.
    static const char* const Conditions[] = {"equal", "larger than", "less than"};
    static const char* const Units[] = {"B", "KiB", "MiB", "GiB"};
    const QString Condition =
        fSizeCondition <= sscLessThan ? ZuqTranslate(QString::fromLatin1(Conditions[fSizeCondition])) : QString();
    const QString Unit =
        fSizeMeasure <= ssmGBytes ? ZuqTranslate(QString::fromLatin1(Units[fSizeMeasure])) : QString();
    S += QStringLiteral("; ") + ZuqTranslate(QStringLiteral("File size:")) + u' ' + Condition + u' ' +
         QString::number(fFileSize) + u' ' + Unit;
  }
  if (fSearchByDupGroup) {
    S += QStringLiteral("; ") + ZuqTranslate(QStringLiteral("Duplicate Group:")) + u' ' + fDupGroupPattern;
  }
  return S;
}

void TSearchFilterFiles::LoadFromIniFile(const TZuqIniFile& AIniFile) {
  SetFileNamePattern(AIniFile.ReadString(kSection, QStringLiteral("FileNamePattern"), QStringLiteral("*")));
  fSearchByDate = AIniFile.ReadBool(kSection, QStringLiteral("SearchByDate"), false);
  const QDate Today = QDate::currentDate();
  // The defaults follow today's date at load time, as in the constructor.
  fStartDate = ReadDate(AIniFile, QStringLiteral("StartDate"), FromQDate(Today.addMonths(-12)));
  fEndDate = ReadDate(AIniFile, QStringLiteral("EndDate"), FromQDate(Today));
  fSearchBySize = AIniFile.ReadBool(kSection, QStringLiteral("SearchBySize"), false);
  const std::int32_t Condition = AIniFile.ReadInteger(kSection, QStringLiteral("SizeCondition"), 0);
  // Out-of-range numbers become SearchFilterNoCondition, which IsFileSatisfy and the label treat
  // as no test.
  fSizeCondition = (Condition >= sscEqual && Condition <= sscLessThan)
                       ? static_cast<TSizeSearchCondition>(Condition)
                       : static_cast<TSizeSearchCondition>(SearchFilterNoCondition);
  fFileSize = AIniFile.ReadInt64(kSection, QStringLiteral("FileSize"), 1);
  // The key is spelled "SizeMeathure" here and in SaveToIniFile; changing one spelling alone loses
  // the stored value.
  const std::int32_t Measure = AIniFile.ReadInteger(kSection, QStringLiteral("SizeMeathure"), 1);
  fSizeMeasure = (Measure >= ssmBytes && Measure <= ssmGBytes)
                     ? static_cast<TSizeSearchMeathure>(Measure)
                     : static_cast<TSizeSearchMeathure>(SearchFilterNoCondition);
  fSearchByDupGroup = AIniFile.ReadBool(kSection, QStringLiteral("SearchByDupGroup"), false);
  // Goes through the setter so the prepared ranges are rebuilt from the stored text.
  SetDupGroupPattern(AIniFile.ReadString(kSection, QStringLiteral("DupGroupPattern"), QString()));
}

void TSearchFilterFiles::SaveToIniFile(TZuqIniFile& AIniFile) const {
  AIniFile.WriteString(kSection, QStringLiteral("FileNamePattern"), fFileNamePattern);
  AIniFile.WriteBool(kSection, QStringLiteral("SearchByDate"), fSearchByDate);
  // ISO text, which ReadDate tries before a bare day count.
  AIniFile.WriteString(kSection, QStringLiteral("StartDate"), ToQDate(fStartDate).toString(Qt::ISODate));
  AIniFile.WriteString(kSection, QStringLiteral("EndDate"), ToQDate(fEndDate).toString(Qt::ISODate));
  AIniFile.WriteBool(kSection, QStringLiteral("SearchBySize"), fSearchBySize);
  AIniFile.WriteInteger(kSection, QStringLiteral("SizeCondition"), static_cast<std::int32_t>(fSizeCondition));
  AIniFile.WriteInt64(kSection, QStringLiteral("FileSize"), fFileSize);
  AIniFile.WriteInteger(kSection, QStringLiteral("SizeMeathure"), static_cast<std::int32_t>(fSizeMeasure));
  AIniFile.WriteBool(kSection, QStringLiteral("SearchByDupGroup"), fSearchByDupGroup);
  AIniFile.WriteString(kSection, QStringLiteral("DupGroupPattern"), fDupGroupPattern);
}

void RegisterSearchFilterSettingsHooks() {
  SettingsHooks.ReadSearchFilter = [](TZuqIniFile& Ini) { SearchFilter.LoadFromIniFile(Ini); };
  SettingsHooks.WriteSearchFilter = [](TZuqIniFile& Ini) { SearchFilter.SaveToIniFile(Ini); };
}
