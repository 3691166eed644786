// larkspur-collector: a collection server for the analytics library's uploads. It checks,
// decodes and stores every envelope and answers with the imprint of its imprint file.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "analytics/api/larkspur.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "tools/collector/clickhouse_envelope_store.h"
#include "tools/collector/clickhouse_store_reader.h"
#include "tools/collector/collector_options.h"
#include "tools/collector/collector_server.h"
#include "tools/collector/envelope_intake.h"
#include "tools/collector/imprint_file.h"
#include "tools/collector/imprint_source.h"
#include "tools/collector/page_api.h"
#include "tools/collector/remote_config_routes.h"
#include "tools/collector/sqlite_envelope_store.h"
#include "tools/collector/sqlite_store_reader.h"
#include "tools/collector/stop_signals.h"

using namespace collector;

namespace {

// Permissions are set only when the folder is created here; an existing folder keeps its own.
void prepareDataFolder(const CollectorOptions& options) {
  namespace fs = std::filesystem;
  if (!fs::exists(options.dataFolder)) {
    fs::create_directories(options.dataFolder);
    // It holds the server's private key and everything the applications sent.
    fs::permissions(options.dataFolder, fs::perms::owner_all);
  }
  // The default file is written only when no imprint file was given and none exists yet, so an
  // edited file is never overwritten. A given file must already exist, or ImprintSource refuses to
  // start.
  if (!options.imprintFile && !fs::exists(options.effectiveImprintFile()) &&
      !platform::writeFileAtomically(options.effectiveImprintFile(), kDefaultImprintFile)) {
    throw std::runtime_error("cannot write " + options.effectiveImprintFile().string());
  }
}

TlsFiles tlsFiles(const CollectorOptions& options) {
  // A given certificate comes with its key file. Otherwise the identity comes from
  // ensureSelfSignedIdentity for the data folder and host.
  if (options.certificateFile) return {*options.certificateFile, *options.keyFile, options.caFile};
  return ensureSelfSignedIdentity(options.dataFolder, options.host);
}

std::optional<std::string> pageToken(const CollectorOptions& options) {
  if (!options.pageTokenFile) return options.pageToken;
  auto text = platform::readWholeFile(*options.pageTokenFile);
  if (!text) throw std::runtime_error("cannot read the page token file " + options.pageTokenFile->string());
  // Only the file's first line counts, up to the first CR or LF, so a trailing newline does not
  // become part of the token.
  std::string token = text->substr(0, text->find_first_of("\r\n"));
  if (token.size() < kShortestPageToken) {
    throw std::runtime_error("the page token in " + options.pageTokenFile->string() + " is shorter than " +
                             std::to_string(kShortestPageToken) + " characters");
  }
  return token;
}

std::string url(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return "https://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int run(const CollectorOptions& options) {
  // The folder is prepared first because the self-signed identity and the default imprint file are
  // placed in it, and ImprintSource reads that file at once.
  prepareDataFolder(options);
  TlsFiles tls = tlsFiles(options);
  ImprintSource imprints(options.effectiveImprintFile());
  std::unique_ptr<EnvelopeStore> store;
  std::unique_ptr<StoreReader> reader;
  // The store and the reader always use the same backend, so the page reads what intake wrote.
  if (options.clickHouseStore) {
    auto address = ClickHouseAddress::parse(*options.clickHouseStore);
    store = std::make_unique<ClickHouseEnvelopeStore>(address);
    reader = std::make_unique<ClickHouseStoreReader>(address);
  } else {
    store = std::make_unique<SqliteEnvelopeStore>(options.databaseFile());
    reader = std::make_unique<SqliteStoreReader>(options.databaseFile());
  }
  EnvelopeIntake intake(*store, imprints);
  PageApi page(*reader, imprints, pageToken(options));
  CollectorServer server(
      tls, intake, page,
      {options.maxBodyBytes, std::chrono::seconds(options.readTimeoutSeconds), options.connectionsPerAddress});
  RemoteConfigRoutes remoteConfig(options.dataFolder, options.databaseFile());
  remoteConfig.addTo(server);
  // The printed address uses the port that bind returns, not the one requested.
  int port = server.bind(options.host, options.port);
  if (options.pagePort) std::printf("page http://127.0.0.1:%d/\n", server.bindPage(*options.pagePort));

  std::string ready = "listening " + url(options.host, port);
  if (tls.authority) ready += " ca=" + tls.authority->string();
  // Printed and flushed only after binding, so a process watching stdout sees this line once the
  // server is listening.
  std::printf("%s\n", ready.c_str());
  std::fflush(stdout);
  platform::logf(platform::LogLevel::Info, "%s, store %s %s, imprint %s", ready.c_str(), reader->kind().c_str(),
                 reader->location().c_str(), options.effectiveImprintFile().c_str());

  // The watcher calls stop on a stop signal; serve returns only after that.
  StopSignalWatcher watcher([&server] { server.stop(); });
  server.serve();
  platform::logInfo("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stop signals are blocked before anything else runs, leaving them to StopSignalWatcher.
  blockStopSignals();
  // A client that goes away while its answer is written must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  // Exit codes: 0 for help and version, 2 for a refused command line, 1 for any exception run
  // throws.
  CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(helpText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      std::printf("larkspur-collector %s\n", larkspur::libraryVersion().c_str());
      return 0;
    case CommandLine::Action::Refuse:
      std::fprintf(stderr, "larkspur-collector: %s\n%s", line.error.c_str(), usageLine().c_str());
      return 2;
    case CommandLine::Action::Run:
      break;
  }
  try {
    return run(line.options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "larkspur-collector: %s\n", error.what());
    return 1;
  }
}
