// The process-wide registry of file-system plug-ins and the active plug-in of the comparison mode.
#include <gtest/gtest.h>

#include <atomic>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineIntf.h"
#include "support/FakePlugins.h"

using namespace twinlark::test;

namespace {

// Counts how often the registry asks its type, to see when a look-up searches.
class CountingPlugin : public TScannerPlugin {
 public:
  explicit CountingPlugin(std::uint8_t aType) : fType(aType) {}
  // Each call adds one to TypeAsked, so a test can tell a look-up that searched the registry from
  // one that did not.
  std::uint8_t ScannerType() override {
    ++TypeAsked;
    return fType;
  }
  std::atomic<int> TypeAsked{0};

 private:
  std::uint8_t fType;
};

// Fixture that starts and ends each test with an empty registry. It saves the comparison mode and
// its change handler, and detaches the handler before any mode change, so the tests' mode switches
// do not reach it; mode 0 is the starting point.
class PluginRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearScannerPlugins();
    fSavedMode = Settings.ComparisonMode();
    fSavedHandler = Settings.OnChangeComparisonMode;
    Settings.OnChangeComparisonMode = nullptr;
    Settings.SetComparisonMode(0);
  }
  // The registry is cleared before the mode is put back, so the restored mode finds no plug-in
  // left over from a test.
  void TearDown() override {
    ClearScannerPlugins();
    Settings.SetComparisonMode(fSavedMode);
    Settings.OnChangeComparisonMode = fSavedHandler;
  }

  std::uint8_t fSavedMode = 0;
  TChangeComparisonModeEvent fSavedHandler;
};

// Types 7, 9 and 11 register once each. A second object of a registered type and a null pointer
// are both refused.
TEST_F(PluginRegistryTest, RefusesSecondPluginOfARegisteredType) {
  auto ITunes = std::make_shared<FakeBridgedFsPlugin>(7);
  auto Drive = std::make_shared<FakeFsPlugin>(9);
  auto Dropbox = std::make_shared<FakeFsPlugin>(11);
  EXPECT_TRUE(RegisterScannerPlugin(ITunes));
  EXPECT_TRUE(RegisterScannerPlugin(Drive));
  EXPECT_TRUE(RegisterScannerPlugin(Dropbox));

  // Same type as Drive (9), so the registration is refused.
  auto Intruder = std::make_shared<FakeFsPlugin>(9);
  EXPECT_FALSE(RegisterScannerPlugin(Intruder));
  EXPECT_FALSE(RegisterScannerPlugin(nullptr));
  // The refused object is not kept: the test holds the only reference.
  EXPECT_EQ(Intruder.use_count(), 1);

  EXPECT_EQ(FindScannerPlugin(7), ITunes);
  EXPECT_EQ(FindScannerPlugin(9), Drive);
  EXPECT_EQ(FindScannerPlugin(11), Dropbox);
  EXPECT_EQ(FindScannerPlugin(0), nullptr);
  // Out starts non-null, so the check below shows that a failed look-up through the out-parameter
  // overwrites it with null.
  IScannerPluginPtr Out = Drive;
  FindScannerPlugin(8, Out);
  EXPECT_EQ(Out, nullptr);
}

// Of the two fakes, only the one of type 9 reports virtual files. A mode with no registered
// plug-in (11 here) gives null and no virtual files.
TEST_F(PluginRegistryTest, ActivePluginFollowsTheComparisonMode) {
  auto ITunes = std::make_shared<FakeBridgedFsPlugin>(7);
  auto Drive = std::make_shared<FakeFsPlugin>(9);
  ASSERT_TRUE(RegisterScannerPlugin(ITunes));
  ASSERT_TRUE(RegisterScannerPlugin(Drive));

  EXPECT_EQ(GetActiveScannerPlugin(), nullptr);  // mode 0: plain files
  EXPECT_FALSE(ActivePluginSupportsVirtualFiles());

  Settings.SetComparisonMode(7);
  EXPECT_EQ(GetActiveScannerPlugin(), ITunes);
  EXPECT_FALSE(ActivePluginSupportsVirtualFiles());

  Settings.SetComparisonMode(9);
  EXPECT_EQ(GetActiveScannerPlugin(), Drive);
  EXPECT_TRUE(ActivePluginSupportsVirtualFiles());

  Settings.SetComparisonMode(7);
  IScannerPluginPtr Out;
  GetActiveScannerPlugin(Out);
  EXPECT_EQ(Out, ITunes);

  Settings.SetComparisonMode(11);
  EXPECT_EQ(GetActiveScannerPlugin(), nullptr);
  EXPECT_FALSE(ActivePluginSupportsVirtualFiles());
}

// The first look-up after a mode change may search; the next five must not call ScannerType again.
TEST_F(PluginRegistryTest, FoundPluginIsCachedWhileTheModeStays) {
  auto Plugin = std::make_shared<CountingPlugin>(9);
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  Settings.SetComparisonMode(9);
  ASSERT_EQ(GetActiveScannerPlugin(), Plugin);
  // Read after the first look-up, so only the repeated look-ups are measured.
  const int Asked = Plugin->TypeAsked;
  for (int I = 0; I < 5; ++I) EXPECT_EQ(GetActiveScannerPlugin(), Plugin);
  EXPECT_EQ(Plugin->TypeAsked, Asked);
}

// A miss must not be remembered, or the plug-in registered after it would stay hidden until the
// next mode change.
TEST_F(PluginRegistryTest, ModeWithoutPluginSearchesAgainOnEveryLookUp) {
  Settings.SetComparisonMode(11);
  EXPECT_EQ(GetActiveScannerPlugin(), nullptr);
  // A plug-in registered later is found at the next look-up, since "none" is never cached.
  auto Late = std::make_shared<FakeFsPlugin>(11);
  ASSERT_TRUE(RegisterScannerPlugin(Late));
  EXPECT_EQ(GetActiveScannerPlugin(), Late);
}

TEST_F(PluginRegistryTest, ClearingTheRegistryReleasesEveryPlugin) {
  auto Plugin = std::make_shared<FakeFsPlugin>(9);
  ASSERT_TRUE(RegisterScannerPlugin(Plugin));
  Settings.SetComparisonMode(9);
  ASSERT_EQ(GetActiveScannerPlugin(), Plugin);
  // Above 1 because the registry, and possibly the active-plugin cache, hold references.
  EXPECT_GT(Plugin.use_count(), 1);
  ClearScannerPlugins();
  // Back to 1: clearing drops both the registered entry and any cached active plug-in.
  EXPECT_EQ(Plugin.use_count(), 1);
  EXPECT_EQ(GetActiveScannerPlugin(), nullptr);
}

TEST_F(PluginRegistryTest, BuiltInPluginsAreNotAvailableHere) {
  // No iTunes library and no cloud-service integration on this system: nothing registers and the three modes
  // have no active plug-in.
  EXPECT_EQ(RegisterBuiltInPlugins(), 0);
  // With nothing registered, each of the three modes is checked for no active plug-in and no
  // virtual-file support.
  for (std::uint8_t Mode : {7, 9, 11}) {
    Settings.SetComparisonMode(Mode);
    EXPECT_EQ(GetActiveScannerPlugin(), nullptr) << int(Mode);
    EXPECT_FALSE(ActivePluginSupportsVirtualFiles());
  }
}

}  // namespace
