#pragma once
// The collector's command line: what it serves on, where it keeps its files, and the texts of
// --help and of a usage error.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace collector {

struct CollectorOptions {
  std::filesystem::path dataFolder;  // database, generated certificates, default imprint file
  std::string host = "127.0.0.1";
  int port = 8443;  // 0 picks a free port
  // A certificate chain and its key given by the user; without them the collector makes its own.
  std::optional<std::filesystem::path> certificateFile, keyFile;
  std::optional<std::filesystem::path> caFile;       // only announced, for a user's own certificate
  std::optional<std::filesystem::path> imprintFile;  // default: imprint.json in the data folder
  size_t maxBodyBytes = 1024 * 1024;
  int readTimeoutSeconds = 10;
  size_t connectionsPerAddress = 64;
  std::optional<int> pagePort;  // plain HTTP on 127.0.0.1 for the page; 0 picks a free port
  std::optional<std::string> pageToken;
  std::optional<std::filesystem::path> pageTokenFile;
  std::optional<std::string> clickHouseStore;  // --store clickhouse://...; SQLite otherwise

  std::filesystem::path databaseFile() const { return dataFolder / "collector.db"; }
  std::filesystem::path effectiveImprintFile() const { return imprintFile.value_or(dataFolder / "imprint.json"); }
};

constexpr size_t kShortestPageToken = 16;

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse } action = Action::Run;
  CollectorOptions options;
  std::string error;  // why the command line was refused
};

// `arguments` without the program name. The data folder defaults to
// $XDG_DATA_HOME/larkspur-collector, else ~/.local/share/larkspur-collector.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string helpText();
std::string usageLine();

}  // namespace collector
