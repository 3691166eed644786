// Installs the library into a temporary prefix and builds outside hosts against it, as a host's
// developer would: a small host through the CMake package (static library) and through
// pkg-config's shared and static lines, and the host program printed in the README, which must
// get its events to a real collector with no bundle beside it. Nothing of the source tree is
// visible to the hosts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/support/collector_process.h"
#include "tests/support/database_rows.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::queryDatabase;
using testing_support::runProgram;
namespace fs = std::filesystem;

namespace {

constexpr const char* kHostSource = R"(#include <larkspur/larkspur.h>
#include <larkspur/lk_remote_config.h>

#include <cstdio>

int main() {
  larkspur::LKConfigure::initWithAppkey("outside-host", "tests");
  larkspur::Statly::eventAttributes("installed", {{"works", true}, {"via", "package"}});
  larkspur::LKRemoteConfig::setupRemoteConfig(true);
  larkspur::LKRemoteConfig::setDefaults({{"greeting", "hello"}});
  if (larkspur::LKRemoteConfig::configValueForKey("greeting") != "hello") return 1;
  larkspur::host::applicationWillTerminate();
  larkspur::host::waitUntilRecorded();
  std::printf("outside host ran with larkspur %s\n", larkspur::libraryVersion().c_str());
  return 0;
}
)";

constexpr const char* kHostProject = R"(cmake_minimum_required(VERSION 3.25)
project(outside_host CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(larkspur REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE larkspur::larkspur_static)
)";

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first C++ block of the README's section `heading`, exactly as printed.
std::string readmeProgram(const std::string& heading) {
  std::string readme = readFile(fs::path(SOURCE_DIR) / "README.md");
  auto section = readme.find("\n## " + heading + "\n");
  if (section == std::string::npos) return "";
  auto next = readme.find("\n## ", section + 1);
  auto open = readme.find("```cpp\n", section);
  if (open == std::string::npos || (next != std::string::npos && open > next)) return "";
  open += 7;
  auto close = readme.find("\n```", open);
  return close == std::string::npos ? "" : readme.substr(open, close - open + 1);
}

// The first text argument of every call of `function` ("Statly::event" also finds eventAttributes,
// ...) in a program.
std::set<std::string> firstArguments(const std::string& program, const std::string& function) {
  std::set<std::string> found;
  for (auto at = program.find(function); at != std::string::npos; at = program.find(function, at + 1)) {
    auto open = at + function.size();
    while (open < program.size() && std::isalpha(static_cast<unsigned char>(program[open]))) ++open;
    if (program.compare(open, 2, "(\"") != 0) continue;
    auto close = program.find('"', open + 2);
    if (close != std::string::npos && close > open + 2) found.insert(program.substr(open + 2, close - open - 2));
  }
  return found;
}

class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto install = runProgram({"cmake", "--install", BUILD_DIR, "--prefix", prefix().string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::ofstream(work.path() / "host.cpp") << kHostSource;
    std::ofstream(work.path() / "CMakeLists.txt") << kHostProject;
  }
  fs::path prefix() const { return work.path() / "prefix"; }
  // Compiles `source` with the flags pkg-config gives for the package under `prefix`.
  testing_support::ProgramRun buildWithPkgConfig(const fs::path& packagePrefix, const std::string& pkgConfigArguments,
                                                 const fs::path& source, const fs::path& program) {
    std::map<std::string, std::string> env{{"PKG_CONFIG_PATH", (packagePrefix / "lib" / "pkgconfig").string()}};
    auto flags = runProgram({"sh", "-c", "pkg-config " + pkgConfigArguments + " larkspur"}, env);
    if (flags.status != 0) return flags;
    return runProgram(
        {"sh", "-c", "c++ -std=c++20 " HOST_FLAGS " " + source.string() + " -o " + program.string() + " " + flags.out},
        env);
  }
  void expectRuns(const fs::path& program) {
    auto run = runProgram({program.string()}, {{"PLATFORM_SANDBOX_ROOT", (work.path() / "sandbox").string()},
                                               {"LD_LIBRARY_PATH", (prefix() / "lib").string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("outside host ran with larkspur"), std::string::npos) << run.out << run.err;
  }
  testing_support::TempDir work;
};

}  // namespace

TEST_F(InstalledPackage, OnlyThePublicHeadersAreInstalled) {
  std::vector<std::string> headers;
  for (const auto& entry : fs::directory_iterator(prefix() / "include" / "larkspur")) {
    headers.push_back(entry.path().filename().string());
  }
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"larkspur.h", "larkspur_host.h", "larkspur_value.h", "lk_configure.h",
                                               "lk_remote_config.h", "lk_remote_config_delegate.h",
                                               "lk_remote_config_model.h", "lk_remote_config_settings.h", "statly.h"}));
}

// The build's libraries carry debug information many times their code's size; the installed ones
// do not. The shared library's is split off beside it, where a debugger finds it by its link.
TEST_F(InstalledPackage, TheLibrariesAreInstalledWithoutDebugInformation) {
  fs::path lib = prefix() / "lib";
  fs::path shared = fs::canonical(lib / "liblarkspur.so");
  auto sections = [](const fs::path& file) { return runProgram({"readelf", "-S", "--wide", file.string()}); };
  for (const fs::path& file : {shared, lib / "liblarkspur.a"}) {
    auto listing = sections(file);
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out.find(".debug_info"), std::string::npos) << file;
    std::cout << file.filename().string() << ": " << fs::file_size(file) << " bytes installed\n";
  }
  EXPECT_NE(sections(shared).out.find(".gnu_debuglink"), std::string::npos);
  fs::path debugFile = lib / ".debug" / (shared.filename().string() + ".debug");
  ASSERT_TRUE(fs::exists(debugFile));
  EXPECT_NE(sections(debugFile).out.find(".debug_info"), std::string::npos);
}

TEST_F(InstalledPackage, AHostBuildsWithTheCMakePackage) {
  auto build = work.path() / "build";
  auto configure =
      runProgram({"cmake", "-S", work.path().string(), "-B", build.string(), "-DCMAKE_PREFIX_PATH=" + prefix().string(),
                  "-DCMAKE_CXX_FLAGS=" HOST_FLAGS, "-DCMAKE_EXE_LINKER_FLAGS=" HOST_FLAGS});
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  auto compile = runProgram({"cmake", "--build", build.string()});
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  expectRuns(build / "host");
}

TEST_F(InstalledPackage, AHostBuildsWithPkgConfigsSharedLine) {
  auto compile = buildWithPkgConfig(prefix(), "--cflags --libs", work.path() / "host.cpp", work.path() / "host-pc");
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  expectRuns(work.path() / "host-pc");
}

// The static line links the archive with the system libraries it needs, all of them from Debian's
// -dev packages. The linker takes the archive where it finds no shared library beside it, so the
// line is tried on an install that holds the archive alone.
TEST_F(InstalledPackage, AHostBuildsWithPkgConfigsStaticLine) {
  fs::path archiveOnly = work.path() / "archive-only";
  fs::copy(prefix(), archiveOnly, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const auto& entry : fs::directory_iterator(archiveOnly / "lib")) {
    if (entry.path().filename().string().rfind("liblarkspur.so", 0) == 0) fs::remove(entry.path());
  }
  auto compile = buildWithPkgConfig(archiveOnly, "--static --cflags --libs", work.path() / "host.cpp",
                                    work.path() / "host-static");
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  auto needed = runProgram({"readelf", "-d", (work.path() / "host-static").string()});
  EXPECT_EQ(needed.out.find("liblarkspur"), std::string::npos) << needed.out;
  expectRuns(work.path() / "host-static");
}

// The README's host program, built as the README says and run with nothing beside it (no bundle)
// against a real collector: its events, its page and its session arrive, under the program's name
// and the version it gives in code.
TEST_F(InstalledPackage, TheReadmesHostDeliversItsEventsWithoutABundle) {
  std::string program = readmeProgram("Integrate the library");
  ASSERT_FALSE(program.empty()) << "no ```cpp block in the README's \"Integrate the library\"";
  auto events = firstArguments(program, "Statly::event");
  auto pages = firstArguments(program, "Statly::beginLogPageView");
  auto versions = firstArguments(program, "LKConfigure::setAppVersion");
  ASSERT_FALSE(events.empty()) << program;
  ASSERT_EQ(versions.size(), 1u) << program;
  fs::path source = work.path() / "readme_host.cpp";
  std::ofstream(source) << program;
  fs::path host = work.path() / "readme-host";
  auto compile = buildWithPkgConfig(prefix(), "--cflags --libs", source, host);
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  ASSERT_FALSE(fs::exists(work.path() / "readme-host.resources"));

  testing_support::CollectorProcess collector;
  auto run = runProgram({host.string()}, {{"PLATFORM_SANDBOX_ROOT", (work.path() / "sandbox").string()},
                                          {"LD_LIBRARY_PATH", (prefix() / "lib").string()},
                                          {"LARKSPUR_COLLECTOR", collector.url()},
                                          {"LARKSPUR_CA_FILE", collector.caFile().string()}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Without a bundle the library says which facts it stood in for, and nothing else went wrong.
  EXPECT_NE(run.err.find("no bundle identifier; the program's name \"readme-host\" stands in"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("no version"), std::string::npos) << run.err;

  auto db = collector.databaseFile();
  auto column = [&](const std::string& sql) {
    std::set<std::string> values;
    for (const auto& row : queryDatabase(db, sql)) values.insert(row.at(0));
    return values;
  };
  EXPECT_EQ(column("SELECT event_id FROM events"), events) << run.err;
  EXPECT_EQ(column("SELECT page_name FROM pages"), pages) << run.err;
  EXPECT_EQ(queryDatabase(db, "SELECT COUNT(*) FROM sessions").at(0).at(0), "1") << run.err;
  auto facts = queryDatabase(db,
                             "SELECT DISTINCT json_extract(header_json, '$.package_name'), "
                             "json_extract(header_json, '$.app_version') FROM envelopes, events "
                             "WHERE events.envelope_id = envelopes.id");
  EXPECT_EQ(facts, (testing_support::Rows{{"readme-host", *versions.begin()}}));
}
