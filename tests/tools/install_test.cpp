// Installs the library into a temporary prefix and builds a small outside host against it, once
// through the CMake package (static library) and once through pkg-config (shared library), then
// runs both. Nothing of the source tree is visible to the host.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using testing_support::runProgram;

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

class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto install = runProgram({"cmake", "--install", BUILD_DIR, "--prefix", prefix().string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::ofstream(work.path() / "host.cpp") << kHostSource;
    std::ofstream(work.path() / "CMakeLists.txt") << kHostProject;
  }
  std::filesystem::path prefix() const { return work.path() / "prefix"; }
  void expectRuns(const std::filesystem::path& program) {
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
  for (const auto& entry : std::filesystem::directory_iterator(prefix() / "include" / "larkspur")) {
    headers.push_back(entry.path().filename().string());
  }
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"larkspur.h", "larkspur_host.h", "larkspur_value.h", "lk_configure.h",
                                               "lk_remote_config.h", "lk_remote_config_delegate.h",
                                               "lk_remote_config_model.h", "lk_remote_config_settings.h", "statly.h"}));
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

TEST_F(InstalledPackage, AHostBuildsWithPkgConfig) {
  std::map<std::string, std::string> env{{"PKG_CONFIG_PATH", (prefix() / "lib" / "pkgconfig").string()}};
  auto flags = runProgram({"pkg-config", "--cflags", "--libs", "larkspur"}, env);
  ASSERT_EQ(flags.status, 0) << flags.err;
  std::vector<std::string> command{"sh", "-c",
                                   "c++ -std=c++20 " HOST_FLAGS " " + (work.path() / "host.cpp").string() + " -o " +
                                       (work.path() / "host-pc").string() + " " + flags.out};
  auto compile = runProgram(command, env);
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  expectRuns(work.path() / "host-pc");
}
