/*
 * Copies into one request the scan's mode and options, plus the settings' per-mode choices, tag,
 * picture and sound levels, log events and exclusions; folders, masks and size limits keep their
 * defaults.
 */
#include "engine/zuqScanRequest.h"

TScanRequest ScanRequestFromSettings(const TZuqSettings& S, std::uint8_t Mode, TZuqCompareOptions CompareOptions,
                                     TZuqScanOptions ScanOptions) {
  TScanRequest R;
  R.Mode = Mode;
  R.CompareOptions = CompareOptions;
  R.ScanOptions = ScanOptions;
  R.MasterSelect = S.IsMasterSelectMode(Mode);
  R.ShowMediaLib = S.ShowDuplicatesInMediaLib(Mode);
  R.MusicTags = S.MusicTagsOptions;
  R.PictureSimilarity = S.PictureSimilarity;
  R.PictureKeep = S.PictureKeep;
  R.SoundSimilarity = S.SoundSimilarity;
  R.LogEvents = S.LogEvents;
  // Every mode's files meet the exclusion list, a library's pictures and tracks too.
  R.PermanentExclusions = S.PermanentExclusions;
  // Automatic saving needs both the setting and a mode whose results CanAutoSaveResults accepts.
  R.AutoSave = S.AutoSaveDuplicateList && CanAutoSaveResults(Mode);
  R.AutoSaveFolder = S.AutoSaveDupsDirectory;
  return R;
}
