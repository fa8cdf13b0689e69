#include "ui/dialogs/zuqFileMaskLogic.h"

#include <algorithm>

#include "core/zuqCommaText.h"
#include "core/zuqSettings.h"

// The mask starts two characters after the first bar, skipping the bar and the space after it, so
// "Text Files | *.TXT" gives "*.TXT".
QString MaskPartOf(const QString& Entry) {
  const qsizetype Bar = Entry.indexOf(QLatin1Char('|'));
  return Bar < 0 ? Entry : Entry.mid(Bar + 2);
}

// The description ends one character before the bar, dropping the space there: "Text Files |
// *.TXT" gives "Text Files". An entry that starts with the bar also has an empty description.
QString DescriptionPartOf(const QString& Entry) {
  const qsizetype Bar = Entry.indexOf(QLatin1Char('|'));
  return Bar <= 0 ? QString() : Entry.left(Bar - 1);
}

QString MakeMaskEntry(const QString& Description, const QString& Mask) {
  const QString D = Description.trimmed();
  const QString M = Mask.trimmed();
  return D.isEmpty() ? M : D + QStringLiteral(" | ") + M;
}

QString RefusedMaskChars(TMaskType Type) {
  return Type == mtFolderMask ? QStringLiteral("\"<>|") : QStringLiteral("\"/:<>\\|");
}

QString RefusedDescriptionChars() { return QStringLiteral("\"|"); }

// An empty Refused never matches.
bool HoldsAnyOf(const QString& Text, const QString& Refused) {
  return std::any_of(Refused.begin(), Refused.end(), [&](QChar C) { return Text.contains(C); });
}

QStringList DefaultFileMaskEntries(bool Include) {
  return DecodeCommaText(Include ? DefaultIncludeFileMasks() : DefaultExcludeFileMasks());
}

QStringList DefaultMusicMaskEntries() { return DecodeCommaText(DefaultMusicFileMasks()); }

void TFileMaskList::Fill(const QString& CommaText, const QString& Current) {
  fEntries.clear();
  // Blank entries are dropped. An entry whose mask part is empty is kept but never ticked, because
  // every string contains the empty string.
  for (const QString& E : DecodeCommaText(CommaText)) {
    if (E.trimmed().isEmpty()) continue;
    const QString Mask = MaskPartOf(E);
    fEntries.push_back({E, !Mask.isEmpty() && Current.contains(Mask)});
  }
  // The earlier current row may no longer exist, so the selection starts empty.
  fCurrent = -1;
  // The include selector's OK starts enabled, even with nothing ticked, until a tick changes.
  fOkEnabled = true;
}

void TFileMaskList::SetTicked(int Index, bool Ticked) {
  if (Index < 0 || Index >= Count()) return;
  fCurrent = Index;
  fEntries[Index].Ticked = Ticked;
  // Unticking applies no rule. With "*.*", "*.TXT" and "*.JPG": ticking "*.TXT" unticks only
  // "*.*"; ticking "*.*" unticks both others.
  if (!fMusic && Ticked) {
    const bool AnyFile = MaskPartOf(fEntries[Index].Text).contains(QStringLiteral("*.*"));
    for (int I = 0; I < Count(); ++I) {
      if (I == Index) continue;
      if (AnyFile || MaskPartOf(fEntries[I].Text).contains(QStringLiteral("*.*"))) fEntries[I].Ticked = false;
    }
  }
  UpdateOk();
}

void TFileMaskList::SelectAll() {
  for (TMaskEntry& E : fEntries) E.Ticked = true;
  UpdateOk();
}

void TFileMaskList::ReverseSelection() {
  for (TMaskEntry& E : fEntries) E.Ticked = !E.Ticked;
  UpdateOk();
}

void TFileMaskList::UnselectAll() {
  for (TMaskEntry& E : fEntries) E.Ticked = false;
  UpdateOk();
}

// Include file lists tick only the first entry; include music lists tick every entry; exclude
// lists tick nothing. OK is set on directly, without UpdateOk.
void TFileMaskList::RestoreDefaults() {
  const QStringList L = fMusic ? DefaultMusicMaskEntries() : DefaultFileMaskEntries(fInclude);
  fEntries.clear();
  for (qsizetype I = 0; I < L.size(); ++I) fEntries.push_back({L[I], fInclude && (fMusic || I == 0)});
  fCurrent = -1;
  fOkEnabled = true;
}

void TFileMaskList::Add(const QString& Description, const QString& Mask) {
  if (Mask.trimmed().isEmpty()) return;
  // A new entry starts unticked and the current row is not moved.
  fEntries.push_back({MakeMaskEntry(Description, Mask), false});
}

void TFileMaskList::Edit(int Index, const QString& Description, const QString& Mask) {
  if (Index < 0 || Index >= Count() || Mask.trimmed().isEmpty()) return;
  // The entry keeps its tick.
  fEntries[Index].Text = MakeMaskEntry(Description, Mask);
}

void TFileMaskList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  fEntries.erase(fEntries.begin() + Index);
  // Deleting the last row moves the current row up one; emptying the list leaves it at -1.
  if (fCurrent >= Count()) fCurrent = Count() - 1;
}

// The masks joined as the mask edit shows them ("*.*", "*.TXT;*.RTF"): no separator after the last one.
QString TFileMaskList::Result() const {
  QStringList R;
  for (const TMaskEntry& E : fEntries)
    if (E.Ticked) R << MaskPartOf(E.Text);
  return R.join(QLatin1Char(';'));
}

QString TFileMaskList::CommaText() const {
  QStringList L;
  for (const TMaskEntry& E : fEntries) L << E.Text;
  return EncodeCommaText(L);
}

void TFileMaskList::UpdateOk() {
  // Outside the include selector the OK state is left as it was.
  if (fInclude) fOkEnabled = std::any_of(fEntries.begin(), fEntries.end(), [](const TMaskEntry& E) { return E.Ticked; });
}
