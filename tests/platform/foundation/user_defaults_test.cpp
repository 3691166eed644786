/*
 * Tests UserDefaults backed by a property-list file in a temporary sandbox. The tests cover
 * write-through and reload, typed getters, rejected keys and values, recovery from a damaged file,
 * atomic replacement that survives a crash before the rename, concurrent writers, the location and
 * permissions of the standard instance, writes that fail but keep values in memory, and skipping a
 * write when a value is unchanged. Most tests read the path back through a second instance, so
 * what that instance sees is what reached the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_dir.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  // The fixture does not create the prefs folder, so the first write must create it.
  fs::path file() const { return sandbox_.root() / "prefs" / "app.plist"; }
  testing_support::TempSandbox sandbox_;
};

}  // namespace

TEST_F(UserDefaultsTest, EveryValueKindIsWrittenThroughAndReloaded) {
  const std::vector<std::pair<std::string, Value>> values = {
      {"string", "text with \"quotes\" and ünïcode"},
      {"integer", int64_t{-1234567890123}},
      {"double", 1.5e9},
      {"bool", true},
      {"data", dataValue(Bytes{0, 0xff, 0x10})},
      {"array", Value::array({1, "a", Value::array({false})})},
      {"dictionary", Value{{"kReviewNewTime", 12.5}, {"nested", Value{{"x", 1}}}}},
  };
  {
    UserDefaults defaults(file());
    // The inner scope ends this instance before the reload, so the reload cannot share its memory.
    for (const auto& [key, value] : values) defaults.setObject(value, key);
  }
  UserDefaults reloaded(file());  // a new instance reads only what reached the disk
  for (const auto& [key, value] : values) EXPECT_EQ(reloaded.objectForKey(key), value) << key;
  // Matching the count also shows that nothing beyond the seven keys was stored.
  EXPECT_EQ(reloaded.dictionaryRepresentation().size(), values.size());
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePhone) {
  UserDefaults defaults(file());
  // Per the cases below, "42abc" reads as 42 from its leading digits and as true, while "YES" is
  // true but numerically 0.
  defaults.setObject("42abc", "numericText");
  defaults.setObject("YES", "yesText");
  defaults.setObject(2.75, "real");
  defaults.setObject(Value::array({1}), "list");
  struct Case {
    const char* key;
    int64_t integer;
    double real;
    bool flag;
  } cases[] = {
      {"numericText", 42, 42.0, true}, {"yesText", 0, 0.0, true}, {"real", 2, 2.75, true},
      {"list", 0, 0.0, false},         {"absent", 0, 0.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaults.integerForKey(c.key), c.integer) << c.key;
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(c.key), c.real) << c.key;
    EXPECT_EQ(defaults.boolForKey(c.key), c.flag) << c.key;
  }
  // A real number reads as text, but an array does not.
  EXPECT_EQ(defaults.stringForKey("real"), "2.75");
  EXPECT_FALSE(defaults.stringForKey("list"));
  EXPECT_TRUE(defaults.arrayForKey("list").is_array());
  EXPECT_TRUE(defaults.dictionaryForKey("list").is_null());
  EXPECT_FALSE(defaults.dataForKey("real"));
}

TEST_F(UserDefaultsTest, BadKeysAndValuesAreLoggedAndChangeNothing) {
  UserDefaults defaults(file());
  defaults.setObject("kept", "other");
  // From here on, log messages are captured, so only the two rejected writes below are checked.
  LogCapture log;
  defaults.setObject("x", "");
  // A dictionary holding a null is rejected as a whole, and the log names its key.
  defaults.setObject(Value{{"inner", nullptr}}, "holdsNull");
  EXPECT_TRUE(log.contains("empty key"));
  EXPECT_TRUE(log.contains("holdsNull"));
  // Setting null removes "other", so an empty reload also proves that neither rejected write
  // reached the file.
  defaults.setObject(Value(), "other");  // null removes
  UserDefaults reloaded(file());
  EXPECT_TRUE(reloaded.dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideAndDefaultsGoOn) {
  {
    UserDefaults defaults(file());
    defaults.setObject("value", "key");
  }
  auto bytes = readWholeFile(file());
  ASSERT_TRUE(bytes);
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    // Keeping only the first half of the bytes damages the file.
    out << bytes->substr(0, bytes->size() / 2);
  }
  LogCapture log;
  UserDefaults defaults(file());
  EXPECT_TRUE(defaults.objectForKey("key").is_null());
  EXPECT_TRUE(log.contains("moved aside"));
  int asideCount = 0;
  // Files whose name contains ".corrupt-" are counted in the preferences folder.
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++asideCount;
  }
  EXPECT_EQ(asideCount, 1);  // the damaged bytes are kept for recovery
  defaults.setObject("fresh", "key");
  // New writes go to the original path, not to the moved-aside copy.
  EXPECT_EQ(UserDefaults(file()).objectForKey("key"), "fresh");
}

TEST_F(UserDefaultsTest, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  {
    UserDefaults defaults(file());
    defaults.setObject("old", "key");
  }
  // A fork lets the simulated crash end only the child while the parent checks the file.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook ends the process between writing the new data and the rename, and exit code 7 tells
    // the parent that the hook was reached.
    atomicWriteBeforeRenameHook = [] { ::_exit(7); };
    UserDefaults defaults(file());
    defaults.setObject("new", "key");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7) << "the child must die between write and rename";
  EXPECT_EQ(UserDefaults(file()).objectForKey("key"), "old");
}

TEST_F(UserDefaultsTest, ConcurrentWritersAllPersist) {
  UserDefaults defaults(file());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Four threads write 25 distinct keys each through one shared instance, for 100 keys in all.
      for (int i = 0; i < 25; ++i) defaults.setInteger(i, "t" + std::to_string(t) + "_" + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  // A fresh instance counts the keys on disk, so any lost write would show as fewer than 100.
  EXPECT_EQ(UserDefaults(file()).dictionaryRepresentation().size(), 100u);
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveInTheContainerAndAreUserOnly) {
  auto& defaults = UserDefaults::standardUserDefaults();
  defaults.setBool(true, "flag");
  EXPECT_EQ(defaults.filePath().parent_path(), Sandbox::preferencesDirectory());
  EXPECT_TRUE(fs::exists(defaults.filePath()));
  struct stat info {};
  ASSERT_EQ(::stat(defaults.filePath().c_str(), &info), 0);
  // Only the owner may read or write the standard file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The home directory sits directly inside the sandbox root.
  EXPECT_EQ(Sandbox::homeDirectory().parent_path(), sandbox_.root());
}

TEST_F(UserDefaultsTest, UnwritableFolderKeepsValuesInMemoryAndReportsIt) {
  // A plain file where the folder should be makes every write fail, even for root.
  std::ofstream(file().parent_path().string()) << "in the way";
  UserDefaults defaults(file());
  defaults.setObject("v", "k");
  EXPECT_EQ(defaults.objectForKey("k"), "v");
  // The value stays readable in memory while synchronize reports that the write failed.
  EXPECT_FALSE(defaults.synchronize());
  fs::remove(file().parent_path());
  // With the blocking file gone, synchronize can create the folder and write the value.
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(UserDefaults(file()).objectForKey("k"), "v");
}

TEST_F(UserDefaultsTest, OnlyAChangedValueIsWrittenAgain) {
  UserDefaults defaults(file());
  defaults.setObject(Value{{"imprint", 1}}, "k");
  auto inode = [&] {
    struct stat status {};
    // Returns 0 when the file is missing, which the assertion below rules out.
    return ::stat(file().c_str(), &status) == 0 ? status.st_ino : 0;
  };
  auto written = inode();  // each write replaces the file, so a new write shows as a new inode
  ASSERT_NE(written, 0u);
  defaults.setObject(Value{{"imprint", 1}}, "k");
  // An equal value leaves the file untouched.
  EXPECT_EQ(inode(), written) << "the same value again is not written";
  defaults.setObject(Value{{"imprint", 1.0}}, "k");  // another type is another value
  EXPECT_NE(inode(), written);
  // The float type survives the reload, which confirms that the second write happened.
  EXPECT_TRUE(UserDefaults(file()).objectForKey("k")["imprint"].is_number_float());
}
