/*
 * Implements the widget-free rules of the settings dialog. ApplyModeRule applies the per-box rule
 * of a comparison mode from ModeSettingsRule, writing a record field only when a rule really flips
 * its box. The Set functions mirror one box change into the record and then update the boxes that
 * depend on it. FillSettingsView builds the view of a new dialog by running the mode rule first
 * and then reading the boxes back from the record. NormaliseForDialog runs that fill only for what
 * it writes into the record, then limits the log period and the language.
 */
#include "ui/dialogs/zuqSettingsRules.h"

#include <algorithm>
#include <functional>

#include "engine/zuqMediaLib.h"
#include "ui/zuqLanguageController.h"

namespace {

// A Keep rule leaves that flag alone. Write runs only when the rule changes Checked, so a box that
// already matches its rule leaves its record field untouched.
void ApplyBoxRule(TBoxView& B, const TBoxRule& R, const std::function<void(bool)>& Write) {
  if (R.Enable != TRuleEnable::Keep) B.Enabled = R.Enable == TRuleEnable::On;
  const bool Want = R.Check == TRuleCheck::Set;
  if (R.Check != TRuleCheck::Keep && B.Checked != Want) {
    B.Checked = Want;
    Write(Want);
  }
}

// Any option other than these three maps to the EXIF box.
TBoxView& CompareBox(TSettingsView& V, TZuqCompareOption O) {
  switch (O) {
    case coFileName: return V.IncludeFilename;
    case coExtension: return V.IncludeExtension;
    case coFileSize: return V.IncludeFileSize;
    default: return V.IncludeEXIF;
  }
}

}  // namespace

void ApplyModeRule(TSettingsView& V, TZuqSettings& S, std::uint8_t Mode, bool ITunesAvailable) {
  // For example, the iTunes mode without iTunes stores and applies cmCrcAndSize, and its own
  // button is disabled.
  if (ModeSource(Mode) == TModeSource::msrITunes && !ITunesAvailable) {
    V.ITunesEnabled = false;
    Mode = cmCrcAndSize;
  }
  V.Mode = Mode;
  S.SetComparisonMode(Mode);
  const TModeSettingsRule& R = ModeSettingsRule(Mode);
  // Builds one writer per option: the inner lambda keeps S by reference and O by value, so it
  // stays valid after Compare returns.
  const auto Compare = [&](TZuqCompareOption O) { return [&S, O](bool On) { S.CompareOptions.Set(O, On); }; };
  ApplyBoxRule(V.IncludeFilename, R.IncludeFilename, Compare(coFileName));
  ApplyBoxRule(V.IncludeExtension, R.IncludeExtension, Compare(coExtension));
  ApplyBoxRule(V.IncludeFileSize, R.IncludeFileSize, Compare(coFileSize));
  ApplyBoxRule(V.IncludeEXIF, R.IncludeEXIF, Compare(coEXIF));
  ApplyBoxRule(V.MasterSelect, R.MasterSelect, [&S](bool On) { S.fMasterSelectMode = On; });
  V.ShowDupInMediaLib.Visible = R.ShowMediaLibShown;
  V.ShowDupInMediaLib.Enabled = R.ShowMediaLibEnabled;
  V.OptionsEnabled = R.OptionsEnabled;
  if (R.HideChangeNote) V.ChangeNoteVisible = false;
}

void SetCompareBox(TSettingsView& V, TZuqSettings& S, TZuqCompareOption Option, bool Checked) {
  CompareBox(V, Option).Checked = Checked;
  S.CompareOptions.Set(Option, Checked);
}

void SetMasterSelectBox(TSettingsView& V, TZuqSettings& S, bool Checked) {
  // The box's field follows only a change of the box: a box left unchecked keeps the stored flag of another mode.
  if (V.MasterSelect.Checked == Checked) return;
  V.MasterSelect.Checked = Checked;
  S.fMasterSelectMode = Checked;
}

void SetScanSubdirsBox(TSettingsView& V, TZuqSettings& S, bool Checked) {
  V.ScanSubdirs.Checked = Checked;
  S.ScanOptions.Set(soScanSubdirs, Checked);
  V.ExcludeContainer.Enabled = Checked;
  // Goes through the setter so that the soExcludeContainer bit is cleared in the record as well as
  // on the box.
  if (!Checked) SetExcludeContainerBox(V, S, false);
}

void SetExcludeContainerBox(TSettingsView& V, TZuqSettings& S, bool Checked) {
  V.ExcludeContainer.Checked = Checked;
  S.ScanOptions.Set(soExcludeContainer, Checked);
}

void SetShowDupInMediaLibBox(TSettingsView& V, TZuqSettings& S, bool Checked, bool OldShowMediaValue) {
  V.ShowDupInMediaLib.Checked = Checked;
  S.ScanOptions.Set(soShowDupInMediaLib, Checked);
  // For example, if the option was off at opening and is now checked, the note shows. If it was on
  // at opening and is still checked, or if it is unchecked, the note is hidden.
  V.ChangeNoteVisible = Checked && Checked != OldShowMediaValue;
}

void ApplyTabRules(TSettingsView& V) {
  // Media library modes enable the tab, but only music tag modes enable the combined box.
  V.MusicTagsEnabled = IsMusicTagsMode(V.Mode) || IsMediaLibraryMode(V.Mode);
  V.MusicCombinedEnabled = IsMusicTagsMode(V.Mode);
  V.EmailsEnabled = IsMailMode(V.Mode);
  V.ContactsEnabled = IsContactMode(V.Mode);
}

bool AutoRemoveWarningDue(bool Checked, bool OldAutoResolveValue) { return Checked && !OldAutoResolveValue; }

// For example, 0 becomes 1, 400 becomes 365 and 30 stays 30.
int DaysSpinValue(std::int32_t AutoDeleteLogPeriod) { return std::clamp<std::int32_t>(AutoDeleteLogPeriod, 1, 365); }

TSettingsView FillSettingsView(TZuqSettings& S, bool ITunesAvailable) {
  TSettingsView V;
  V.ITunesEnabled = ITunesAvailable;
  // The rule may write fields first. The boxes read after it then show the record as the rule left
  // it.
  ApplyModeRule(V, S, S.ComparisonMode(), ITunesAvailable);
  // The boxes show the record, disabled ones included.
  V.IncludeFilename.Checked = S.CompareOptions.Contains(coFileName);
  V.IncludeExtension.Checked = S.CompareOptions.Contains(coExtension);
  V.IncludeFileSize.Checked = S.CompareOptions.Contains(coFileSize);
  V.IncludeEXIF.Checked = S.CompareOptions.Contains(coEXIF);
  V.ShowDupInMediaLib.Checked = S.ScanOptions.Contains(soShowDupInMediaLib);
  V.ExcludeContainer.Checked = S.ScanOptions.Contains(soExcludeContainer);
  SetScanSubdirsBox(V, S, S.ScanOptions.Contains(soScanSubdirs));
  SetMasterSelectBox(V, S, S.IsMasterSelectMode());
  // The music boxes follow the music mode only when the dialog opens; the tab's own rule applies when shown.
  ApplyTabRules(V);
  // In a media library mode, ApplyTabRules has just enabled the tab, and this line disables it
  // again for the opening state.
  V.MusicTagsEnabled = V.MusicCombinedEnabled = IsMusicTagsMode(V.Mode);
  return V;
}

void NormaliseForDialog(TZuqSettings& S, const QStringList& OfferedLanguages, bool ITunesAvailable) {
  // The view is thrown away; only its writes into S matter.
  FillSettingsView(S, ITunesAvailable);
  // A period of 0 or below means switched off and is kept, so the floor of 1 never applies here. A
  // period above 365 becomes 365.
  if (S.AutoDeleteLogPeriod > 0) S.AutoDeleteLogPeriod = DaysSpinValue(S.AutoDeleteLogPeriod);
  // "en" is kept even when it is absent from the offered list.
  if (S.TranslationLanguageCode != QStringLiteral("en") && !OfferedLanguages.contains(S.TranslationLanguageCode))
    S.TranslationLanguageCode = QStringLiteral("en");
}

void NormaliseForDialog(TZuqSettings& S) { NormaliseForDialog(S, OfferedLanguageCodes(), ITunesAvailableForDialog()); }

QStringList OfferedLanguageCodes() {
  return LanguageController() ? LanguageController()->LanguageCodes() : QStringList();
}

bool ITunesAvailableForDialog() {
  // A failing check counts as iTunes not being available.
  try {
    return IsITunesAvailable();
  } catch (...) {
    return false;
  }
}
