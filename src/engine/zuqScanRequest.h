#pragma once
// The options of one scan as one value: built once when the scan starts and read by the run instead of the
// global settings, so a settings change during a run (or a second engine with other options) cannot reach into
// it.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"

struct TScanRequest {
  std::uint8_t Mode = cmCrcAndSize;
  TZuqCompareOptions CompareOptions{};
  TZuqScanOptions ScanOptions{};
  QStringList IncludeMasks, ExcludeMasks;                   // one mask an entry
  QStringList IncludeFolders, ExcludeFolders, MasterFolders;
  std::int64_t SizeMin = 0, SizeMax = 0;                   // bytes; 0 is no limit
  bool MasterSelect = false;                               // the results keep only groups with a master item
  bool ShowMediaLib = false;                               // items show their media-library membership
  TMusicTagsOptions MusicTags{};                           // the tags that make the music key
  int PictureSimilarity = 1;                               // the similar-pictures mode's level
  int PictureKeep = 0;                                     // which picture of a group is kept (TPictureKeep)
  int SoundSimilarity = 1;                                 // the same-music mode's level
  TZuqLogEvents LogEvents{};
  QStringList PermanentExclusions;                         // folders never walked
  bool AutoSave = false;                                   // the results are saved when the scan ends
  QString AutoSaveFolder;
};

// The request of a scan in Mode with the given compare and scan options; master selection, media libraries,
// music tags, log events, the exclusion list and automatic saving as the settings S have them. Folders, masks and
// size limits are the caller's to fill.
TScanRequest ScanRequestFromSettings(const TZuqSettings& S, std::uint8_t Mode, TZuqCompareOptions CompareOptions,
                                     TZuqScanOptions ScanOptions);
