#pragma once
// Shared fixture of the result tests: a fresh global engine in a chosen mode whose visible list is filled by
// hand, and selection hooks that tests can script.
#include <gtest/gtest.h>

#include <QString>

#include <initializer_list>
#include <string>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"

struct TItemSpec {
  QString Name;
  QString Path;
  std::uint32_t Group = 1;
  std::int64_t Size = 100;
  double Modified = 45000;
  bool Selected = false;
  bool Processed = false;
  bool Master = false;
  std::uint8_t MediaInfo = 0;
};

class ResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedScanOptions = Settings.ScanOptions;
    fSavedMasterSelect = Settings.fMasterSelectMode;
    fSavedAutoSave = Settings.AutoSaveDuplicateList;
    Settings.SetComparisonMode(0);
    Settings.fMasterSelectMode = false;
    Settings.ScanOptions.Exclude(soShowDupInMediaLib);
    SelectionHooks = TSelectionHooks();
    SetMasterSelectWarning(false);
    CreateScanEngine();
    E = GetScanEngine();
  }
  void TearDown() override {
    FreeScanEngine();
    SelectionHooks = TSelectionHooks();
    SetMasterSelectWarning(false);
    Settings.SetComparisonMode(0);
    Settings.ScanOptions = fSavedScanOptions;
    Settings.fMasterSelectMode = fSavedMasterSelect;
    Settings.AutoSaveDuplicateList = fSavedAutoSave;
  }

  // Puts the engine (and the settings) into Mode.
  void SetMode(std::uint8_t Mode) {
    Settings.SetComparisonMode(Mode);
    E->fCompareMode = Mode;
  }

  PFileItem Add(const TItemSpec& S, TFileItemList* List = nullptr) {
    auto* It = new TFileItem;
    It->Name = S.Name;
    It->Path = S.Path;
    It->DupGroup = S.Group;
    It->SortGroup = S.Group;
    It->Size = S.Size;
    It->Modified = S.Modified;
    It->fSelected = S.Selected;
    It->fProcessed = S.Processed;
    It->Master = S.Master;
    It->MediaInfo = S.MediaInfo;
    It->Category = TScanEngine::DetectCategory(S.Name);
    (List ? List : &E->fFiles)->Add(It);
    return It;
  }
  void AddAll(std::initializer_list<TItemSpec> Items) {
    for (const TItemSpec& S : Items) Add(S);
  }

  // The selection of the visible list in list order as "0"/"1" characters.
  std::string Selection() const {
    std::string S;
    for (PFileItem It : E->fFiles.List()) S += It->fSelected ? '1' : '0';
    return S;
  }
  // The names of the visible list in list order, joined by ",".
  std::string Names() const {
    QStringList L;
    for (PFileItem It : E->fFiles.List()) L << It->Name;
    return L.join(u',').toStdString();
  }

  TScanEngine* E = nullptr;

 private:
  TZuqScanOptions fSavedScanOptions;
  bool fSavedMasterSelect = false;
  bool fSavedAutoSave = false;
};
