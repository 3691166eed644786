/*
 * Tests Bundle against a temporary folder that the fixture fills with an Info.json, string tables
 * under strings/<language>, a malformed French table, and one png at the top level and another in
 * the German folder. The tests check the Info facts, localized-string lookup with its language
 * fallbacks, resource path resolution, and preferred languages read from the locale environment
 * variables. The preferred-language list is static state set through
 * Bundle::setPreferredLanguages, so TearDown resets it to an empty list after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "tests/support/temp_dir.h"

using platform::Bundle;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  // Parent folders are created first because the string tables sit two levels down; the temporary
  // ofstream is closed at the end of the statement, which flushes the text.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir_.path() / "Info.json",
          R"({"identifier":"org.example.App","shortVersion":"2.1","buildVersion":"77",)"
          R"("displayName":"Example","name":"ExampleName","executable":"example","developmentRegion":"en"})");
    write(dir_.path() / "strings/en/Localizable.json", R"({"Saved":"Saved","Only":"English only"})");
    write(dir_.path() / "strings/de/Localizable.json", R"({"Saved":"Gespeichert"})");
    write(dir_.path() / "strings/en/LKCommonLog.json", R"({"k1":"message %@"})");
    // This table is not valid JSON and is used to check that a broken table is skipped.
    write(dir_.path() / "strings/fr/Localizable.json", "{ not json");
    write(dir_.path() / "video.png", "top");
    // The German copy has the same name as the top-level png but different content, so the test
    // can tell which one a lookup picked.
    write(dir_.path() / "strings/de/video.png", "german");
  }
  void TearDown() override { Bundle::setPreferredLanguages({}); }
  testing_support::TempDir dir_;
};

}  // namespace

TEST_F(BundleTest, InfoFacts) {
  Bundle bundle(dir_.path());
  EXPECT_EQ(bundle.bundleIdentifier(), "org.example.App");
  EXPECT_EQ(bundle.shortVersion(), "2.1");
  EXPECT_EQ(bundle.buildVersion(), "77");
  EXPECT_EQ(bundle.displayName(), "Example");
  EXPECT_EQ(bundle.name(), "ExampleName");
  EXPECT_EQ(bundle.executable(), "example");
  // A raw key lookup returns the same text as the named accessor.
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("buildVersion"), "77");
}

TEST_F(BundleTest, MissingInfoFallsBackToTheExecutableName) {
  testing_support::TempDir empty;
  Bundle bundle(empty.path());
  // With no Info.json, the identifier and name come from the running executable, here the test
  // binary, and the version is empty.
  EXPECT_EQ(bundle.bundleIdentifier(), "foundation_tests");
  EXPECT_EQ(bundle.name(), "foundation_tests");
  EXPECT_EQ(bundle.shortVersion(), "");
}

// Each case gives the preferred languages, the key, the fallback value, the table (empty means
// Localizable) and the expected text.
TEST_F(BundleTest, LocalizedStringsFollowPreferredLanguagesThenFallBack) {
  Bundle bundle(dir_.path());
  struct Case {
    std::vector<std::string> languages;
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  } cases[] = {
      {{"de-DE", "de"}, "Saved", "", "", "Gespeichert"},
      {{"de"}, "Only", "", "", "English only"},  // development region fills gaps
      {{"en"}, "Saved", "", "", "Saved"},
      {{"en"}, "missing", "", "", "missing"},  // the key itself when no fallback value
      {{"en"}, "missing", "Fallback", "", "Fallback"},
      {{"en"}, "k1", "", "LKCommonLog", "message %@"},
      {{"en"}, "k1", "", "NoSuchTable", "k1"},
      {{"fr"}, "Saved", "", "", "Saved"},  // a broken table is skipped
  };
  for (const auto& c : cases) {
    Bundle::setPreferredLanguages(c.languages);
    // The failure message reads languages[0], so every case must list at least one language.
    EXPECT_EQ(bundle.localizedString(c.key, c.value, c.table), c.expected) << c.key << " in " << c.languages[0];
  }
}

TEST_F(BundleTest, ResourcesPreferTheLanguageFolder) {
  Bundle bundle(dir_.path());
  Bundle::setPreferredLanguages({"de"});
  // With German preferred, the copy in the German folder wins over the top-level file.
  EXPECT_EQ(bundle.pathForResource("video", "png"), dir_.path() / "strings/de/video.png");
  Bundle::setPreferredLanguages({"en"});
  // English has no copy of its own, so the lookup falls back to the top-level file.
  EXPECT_EQ(bundle.pathForResource("video", "png"), dir_.path() / "video.png");
  EXPECT_FALSE(bundle.pathForResource("absent", "png"));
  // A name with a parent-folder step finds nothing.
  EXPECT_FALSE(bundle.pathForResource("../Info", "json"));
}

TEST(BundlePreferredLanguages, ComeFromTheLocaleEnvironment) {
  // LANGUAGE gives a colon-separated list; LANG adds de_AT with an encoding suffix.
  testing_support::ScopedEnv language("LANGUAGE", "pt_BR:fr");
  testing_support::ScopedEnv lang("LANG", "de_AT.UTF-8");
  // LC_ALL and LC_MESSAGES are set empty so that values from the host environment cannot enter the
  // result.
  testing_support::ScopedEnv all("LC_ALL", "");
  testing_support::ScopedEnv messages("LC_MESSAGES", "");
  // Underscores become hyphens, the encoding suffix is dropped, and each regional entry is
  // followed by its bare language.
  EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string>{"pt-BR", "pt", "fr", "de-AT", "de"}));
}
