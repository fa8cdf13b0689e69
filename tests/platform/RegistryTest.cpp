// The per-user key/value store and the read-only machine-wide one.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/zuqRegistry.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

// Each test starts and ends with no per-user store file, and TearDown puts the machine store
// folder back, so a test that moves it affects no other test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { QFile::remove(TZuqRegistry::UserStoreFileName()); }
  void TearDown() override {
    QFile::remove(TZuqRegistry::UserStoreFileName());
    TZuqRegistry::SetMachineStoreFolder(QStringLiteral("/etc/xdg/Twinlark"));
  }
};

}  // namespace

TEST_F(RegistryTest, KeysAndValuesOfTheUserStore) {
  TZuqRegistry Reg;
  // Passing false does not create the key, so the first call fails on the fresh store and the
  // second, with true, creates it.
  EXPECT_FALSE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark\\Queue"), false));
  ASSERT_TRUE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark\\Queue"), true));
  // Key paths match regardless of case, and a trailing backslash is ignored.
  EXPECT_TRUE(Reg.KeyExists(QStringLiteral("software\\TWINLARK\\queue\\")));
  EXPECT_TRUE(Reg.KeyExists(QStringLiteral("SOFTWARE\\Twinlark")));  // a parent of an existing key
  // "SOFTWARE\Twin" is only a text prefix of "SOFTWARE\Twinlark", not a parent key, so it does not
  // exist.
  EXPECT_FALSE(Reg.KeyExists(QStringLiteral("SOFTWARE\\Twin")));
  EXPECT_TRUE(Reg.GetValueNames().isEmpty());

  EXPECT_TRUE(Reg.WriteString(QStringLiteral("123_2"), QStringLiteral("/data/b c")));
  EXPECT_TRUE(Reg.WriteString(QStringLiteral("123_1"), QStringLiteral("  -wait ")));
  EXPECT_TRUE(Reg.WriteInteger(QStringLiteral("Count"), -7));
  // Names come back in the order they were first written, not sorted: "123_2" before "123_1".
  EXPECT_EQ(Reg.GetValueNames(), (QStringList{"123_2", "123_1", "Count"}));
  EXPECT_EQ(Reg.ReadString(QStringLiteral("123_1")), QStringLiteral("  -wait "));
  // Value names also match regardless of case: "count" finds "Count".
  EXPECT_EQ(Reg.ReadInteger(QStringLiteral("count")), -7);
  // Reading a string value as an integer gives nullopt rather than a failure or zero.
  EXPECT_EQ(Reg.ReadInteger(QStringLiteral("123_2")), std::nullopt);
  EXPECT_EQ(Reg.ReadString(QStringLiteral("missing")), std::nullopt);

  // Another object (another instance of the program) sees the values at once.
  TZuqRegistry Other;
  // A second object on the same key reads "/data/b c" without Reg being closed or flushed.
  ASSERT_TRUE(Other.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Twinlark\\Queue")));
  EXPECT_EQ(Other.ReadString(QStringLiteral("123_2")), QStringLiteral("/data/b c"));
  EXPECT_FALSE(Other.WriteString(QStringLiteral("x"), QStringLiteral("y")));  // opened for reading

  EXPECT_TRUE(Reg.DeleteValue(QStringLiteral("123_2")));
  // Deleting a value that is already gone returns false.
  EXPECT_FALSE(Reg.DeleteValue(QStringLiteral("123_2")));
  EXPECT_FALSE(Reg.ValueExists(QStringLiteral("123_2")));
  EXPECT_TRUE(Reg.ValueExists(QStringLiteral("123_1")));

  ASSERT_TRUE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark\\Handshake"), true));
  ASSERT_TRUE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark"), false));
  // Subkeys also keep their creation order: Queue was made before Handshake.
  EXPECT_EQ(Reg.GetKeyNames(), (QStringList{"Queue", "Handshake"}));
  EXPECT_TRUE(Reg.DeleteKey(QStringLiteral("SOFTWARE\\Twinlark")));
  EXPECT_FALSE(Reg.KeyExists(QStringLiteral("SOFTWARE\\Twinlark\\Queue")));
  // After SOFTWARE\Twinlark is deleted, SOFTWARE no longer exists either, because it had no other
  // children.
  EXPECT_FALSE(Reg.KeyExists(QStringLiteral("SOFTWARE")));
}

TEST_F(RegistryTest, StoreLivesInThePrivateSettingsFolder) {
  TZuqRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark"), true));
  ASSERT_TRUE(Reg.WriteString(QStringLiteral("A"), QStringLiteral("1")));
  const QFileInfo Store(TZuqRegistry::UserStoreFileName());
  EXPECT_TRUE(Store.isFile());
  EXPECT_EQ(Store.dir().dirName(), QStringLiteral("Twinlark"));
  // The store file is expected under $XDG_CONFIG_HOME/Twinlark.
  EXPECT_EQ(Store.dir().absolutePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Twinlark"));
}

TEST_F(RegistryTest, NamesAndValuesThatWouldBreakTheStoreAreRefused) {
  TZuqRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark\\Queue"), true));
  // Each name is refused: it contains '=' or a newline, starts with ';' or a space, is bracketed
  // like a section header, or is empty.
  for (const QString& Name : {QStringLiteral("a=b"), QStringLiteral("a\nb"), QStringLiteral(";c"), QStringLiteral("[s]"),
                              QStringLiteral(" x"), QString()})
    EXPECT_FALSE(Reg.WriteString(Name, QStringLiteral("v"))) << Name.toStdString();
  // The newline would let the value add a second entry, "DefaultLang=xx", so the whole write is
  // refused and no value is left behind.
  EXPECT_FALSE(Reg.WriteString(QStringLiteral("ok"), QStringLiteral("line\nDefaultLang=xx")));
  EXPECT_TRUE(Reg.GetValueNames().isEmpty());
}

TEST_F(RegistryTest, MachineStoreIsReadOnly) {
  TempTree Tree;
  Tree.write("xdg/Registry.ini", "[SOFTWARE\\Twinlark]\nDefaultLang=de\n");
  // Points the machine store at the temporary "xdg" folder so Registry.ini there is read.
  TZuqRegistry::SetMachineStoreFolder(Tree.path("xdg"));
  TZuqRegistry Reg(TZuqRegRoot::LocalMachine);
  ASSERT_TRUE(Reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Twinlark")));
  EXPECT_EQ(Reg.ReadString(QStringLiteral("DefaultLang")), QStringLiteral("de"));
  EXPECT_FALSE(Reg.WriteString(QStringLiteral("DefaultLang"), QStringLiteral("fr")));
  // On the machine root, a write, a key creation and a key deletion all fail, even for a key that
  // exists.
  EXPECT_FALSE(Reg.OpenKey(QStringLiteral("SOFTWARE\\Other"), true));
  EXPECT_FALSE(Reg.DeleteKey(QStringLiteral("SOFTWARE\\Twinlark")));
  EXPECT_FALSE(Reg.KeyExists(QStringLiteral("SOFTWARE\\Classes\\Folder\\shell\\Find Duplicate Files")));

  TZuqRegistry::SetMachineStoreFolder(Tree.path("absent"));
  // With the folder absent, no key exists and no error is raised.
  EXPECT_FALSE(TZuqRegistry(TZuqRegRoot::LocalMachine).KeyExists(QStringLiteral("SOFTWARE\\Twinlark")));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  constexpr int PerThread = 25;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 3; ++T) {
    Threads.emplace_back([T] {
      TZuqRegistry Reg;
      if (!Reg.OpenKey(QStringLiteral("SOFTWARE\\Twinlark\\Queue"), true)) return;
      for (int I = 0; I < PerThread; ++I)
        Reg.WriteString(QStringLiteral("%1_%2").arg(T).arg(I), QStringLiteral("v"));
    });
  }
  for (auto& Th : Threads) Th.join();
  TZuqRegistry Reg;
  ASSERT_TRUE(Reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Twinlark\\Queue")));
  // Three threads write 25 values each, so 75 names must survive if no thread's save overwrites
  // another's.
  EXPECT_EQ(Reg.GetValueNames().size(), 3 * PerThread);
}
