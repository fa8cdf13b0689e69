#pragma once
// What the file-mask selector and the mask editor decide, without widgets: the entries of a mask list with
// their ticks, the rule that keeps "any file" and specific masks apart, the result text, the built-in lists and
// the characters the editor refuses.
//
// A mask entry is "Description | Mask" or the mask alone; the mask part may hold several masks joined by ";".
#include <QString>
#include <QStringList>

#include <vector>

// The part after the first "|" and the character after it; an entry without "|" is all mask.
QString MaskPartOf(const QString& Entry);
// The part before the first "|" less the character before it; empty for an entry without "|".
QString DescriptionPartOf(const QString& Entry);
// "Description | Mask", or Mask alone when the trimmed description is empty (both are trimmed).
QString MakeMaskEntry(const QString& Description, const QString& Mask);

// What a mask stands for: a file name (the characters invalid in names are refused) or a folder (only those
// invalid in paths).
enum TMaskType { mtFileMask, mtFolderMask };
// The characters the editor refuses in a mask of that type, in their fixed order: "\"/:<>\\|" for a file mask,
// "\"<>|" for a folder mask ("*" and "?" are wildcards and always allowed).
QString RefusedMaskChars(TMaskType Type);
// The characters refused in a description: a quote or a bar would break the entry or its stored list.
QString RefusedDescriptionChars();
// Whether Text holds any character of Refused.
bool HoldsAnyOf(const QString& Text, const QString& Refused);

// The built-in lists: the file include list ("Any File" first), the file exclude list, the music list.
QStringList DefaultFileMaskEntries(bool Include);
QStringList DefaultMusicMaskEntries();

struct TMaskEntry {
  QString Text;
  bool Ticked = false;
};

// One selector's working list.
class TFileMaskList {
 public:
  // Include: the include selector (OK needs a tick); Music: the music-tag mode's lists (no "any file" rule).
  TFileMaskList(bool Include, bool Music) : fInclude(Include), fMusic(Music) {}

  // Fills the list from stored comma text and ticks every entry whose mask part occurs in Current (a plain,
  // case-sensitive substring test, so "*.MP3PRO;" also ticks "*.MP3").
  void Fill(const QString& CommaText, const QString& Current);
  // Ticks or unticks entry Index (it becomes the current entry) and applies the rules: outside the music lists
  // an entry holding "*.*" unticks every other one and a specific mask unticks those holding "*.*"; in the
  // include selector OK is enabled only while something is ticked.
  void SetTicked(int Index, bool Ticked);
  // Music lists: every tick on, inverted, off; the current entry stays where it was.
  void SelectAll();
  void ReverseSelection();
  void UnselectAll();
  // The built-in list of this selector, ticked as it comes (include: "Any File" or every music entry); OK on.
  void RestoreDefaults();
  // Entries added, edited and deleted; nothing happens for an empty mask or an index out of range.
  void Add(const QString& Description, const QString& Mask);
  void Edit(int Index, const QString& Description, const QString& Mask);
  void Delete(int Index);

  // Each ticked entry's mask part followed by ";", in list order.
  QString Result() const;
  // The whole list as it is stored.
  QString CommaText() const;

  const std::vector<TMaskEntry>& Entries() const { return fEntries; }
  int Current() const { return fCurrent; }
  void SetCurrent(int Index) { fCurrent = Index >= 0 && Index < Count() ? Index : -1; }
  int Count() const { return static_cast<int>(fEntries.size()); }
  bool OkEnabled() const { return fOkEnabled; }
  bool Include() const { return fInclude; }
  bool Music() const { return fMusic; }

 private:
  void UpdateOk();
  bool fInclude;
  bool fMusic;
  bool fOkEnabled = true;
  int fCurrent = -1;
  std::vector<TMaskEntry> fEntries;
};
