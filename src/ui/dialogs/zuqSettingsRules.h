#pragma once
// The rules of the settings dialog without widgets: what each comparison mode does to the other option boxes,
// the boxes that depend on one another, and what filling a new dialog writes back into the settings record.
// The dialog keeps a TSettingsView, lets these rules change it (and the record, where a rule unchecks or checks
// a box bound to a field), and draws it.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "core/zuqSettings.h"

// Each mode's rule over the dialog is a column of its row (ModeSettingsRule, core/zuqModes.h).

struct TBoxView {
  bool Checked = false;
  bool Enabled = true;
  bool Visible = true;
};

// The rule-driven state of the dialog's controls.
struct TSettingsView {
  std::uint8_t Mode = cmByteByByte;  // the checked mode button
  bool ITunesEnabled = true;
  TBoxView IncludeFilename, IncludeExtension, IncludeFileSize{false, false, true}, IncludeEXIF{false, false, true};
  TBoxView MasterSelect{false, true, false};
  TBoxView ShowDupInMediaLib;
  TBoxView ScanSubdirs, ExcludeContainer;
  bool OptionsEnabled = true;
  bool ChangeNoteVisible = false;
  // The Music Tags and Contacts and Emails tabs.
  bool MusicTagsEnabled = false, MusicCombinedEnabled = false;
  bool EmailsEnabled = false, ContactsEnabled = false;
};

// Checks Mode's button and runs its rule: stores the mode (SetComparisonMode) and sets the other boxes; a box
// the rule unchecks clears its member only when it was checked. The iTunes mode without iTunes disables its
// button and runs mode 0 instead.
void ApplyModeRule(TSettingsView& V, TZuqSettings& S, std::uint8_t Mode, bool ITunesAvailable);
// A box the user (or the fill) switched: its member follows it, then the boxes that depend on it.
void SetCompareBox(TSettingsView& V, TZuqSettings& S, TZuqCompareOption Option, bool Checked);
void SetMasterSelectBox(TSettingsView& V, TZuqSettings& S, bool Checked);
// "Scan subdirectories": "Exclude container folder" is enabled only while it is checked, and unchecked (its
// member cleared) when so disabled.
void SetScanSubdirsBox(TSettingsView& V, TZuqSettings& S, bool Checked);
void SetExcludeContainerBox(TSettingsView& V, TZuqSettings& S, bool Checked);
// "Show duplicates in media libraries": the red note shows only while the option is being switched on.
void SetShowDupInMediaLibBox(TSettingsView& V, TZuqSettings& S, bool Checked, bool OldShowMediaValue);
// The enabling of the Music Tags and Contacts and Emails tabs for the checked mode.
void ApplyTabRules(TSettingsView& V);
// Whether the warning about undo must show: "Auto-remove resolved duplicates" switched on while it was off
// when the dialog opened.
bool AutoRemoveWarningDue(bool Checked, bool OldAutoResolveValue);

// The log period the dialog can show: 1 to 365 days (0 and below: switched off, shown as 1).
int DaysSpinValue(std::int32_t AutoDeleteLogPeriod);

// The view of a new dialog filled from the record, with the record changed exactly as that fill changes it.
TSettingsView FillSettingsView(TZuqSettings& S, bool ITunesAvailable);
// What filling a new dialog writes back into the record, without a dialog: the mode rule and the boxes of the
// record's mode; "Exclude container folder" cleared without "Scan subdirectories"; a log period above 365 days
// becomes 365; a language with no file (not in OfferedLanguages, "en" always offered) becomes "en".
void NormaliseForDialog(TZuqSettings& S, const QStringList& OfferedLanguages, bool ITunesAvailable);
// The same with this program's languages and iTunes as they are.
void NormaliseForDialog(TZuqSettings& S);
// The languages the dialog offers besides English: the codes of the language files found.
QStringList OfferedLanguageCodes();
bool ITunesAvailableForDialog();
