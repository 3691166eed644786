#include "tools/collector/collector_options.h"

#include <charconv>
#include <cstdlib>

#include "analytics/api/larkspur.h"
#include "tools/collector/clickhouse_client.h"
#include "tools/collector/clickhouse_envelope_store.h"
#include "tools/collector/imprint_file.h"
#include "tools/collector/page_api.h"
#include "tools/collector/remote_config_routes.h"
#include "tools/collector/sqlite_envelope_store.h"

namespace collector {

namespace {

std::filesystem::path defaultDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) return std::filesystem::path(dataHome) / "larkspur-collector";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/share/larkspur-collector";
}

bool readNumber(const std::string& text, long long lowest, long long highest, long long& number) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && number >= lowest &&
         number <= highest;
}

bool isValueOption(const std::string& name) {
  for (const char* known :
       {"--data", "--host", "--port", "--cert", "--key", "--ca", "--imprint", "--max-body", "--read-timeout",
        "--connections-per-address", "--page-port", "--page-token", "--page-token-file", "--store"}) {
    if (name == known) return true;
  }
  return false;
}

// Takes one option's value into `options`; the reason when it does not fit.
std::optional<std::string> takeValue(const std::string& name, const std::string& value, CollectorOptions& options) {
  long long number = 0;
  if (value.empty()) return name + " takes a value";
  if (name == "--data") {
    options.dataFolder = value;
  } else if (name == "--host") {
    options.host = value;
  } else if (name == "--port") {
    if (!readNumber(value, 0, 65535, number)) return "--port takes a number from 0 to 65535";
    options.port = static_cast<int>(number);
  } else if (name == "--cert") {
    options.certificateFile = value;
  } else if (name == "--key") {
    options.keyFile = value;
  } else if (name == "--ca") {
    options.caFile = value;
  } else if (name == "--imprint") {
    options.imprintFile = value;
  } else if (name == "--max-body") {
    if (!readNumber(value, 1024, 1LL << 30, number)) return "--max-body takes a number of bytes from 1024 to 2^30";
    options.maxBodyBytes = static_cast<size_t>(number);
  } else if (name == "--read-timeout") {
    if (!readNumber(value, 1, 3600, number)) return "--read-timeout takes a number of seconds from 1 to 3600";
    options.readTimeoutSeconds = static_cast<int>(number);
  } else if (name == "--connections-per-address") {
    if (!readNumber(value, 1, 100000, number)) return "--connections-per-address takes a number from 1 to 100000";
    options.connectionsPerAddress = static_cast<size_t>(number);
  } else if (name == "--page-port") {
    if (!readNumber(value, 0, 65535, number)) return "--page-port takes a number from 0 to 65535";
    options.pagePort = static_cast<int>(number);
  } else if (name == "--page-token") {
    options.pageToken = value;
  } else if (name == "--page-token-file") {
    options.pageTokenFile = value;
  } else if (name == "--store") {
    if (value == "sqlite") {
      options.clickHouseStore.reset();
      return std::nullopt;
    }
    try {
      ClickHouseAddress::parse(value);
    } catch (const StoreFailure& problem) {
      return std::string(problem.what());
    }
    options.clickHouseStore = value;
  } else {
    return "unknown option " + name;
  }
  return std::nullopt;
}

std::string clickHouseSchemaText() {
  std::string text;
  for (const auto& statement : clickHouseSchema("DATABASE")) text += statement + ";\n";
  return text;
}

}  // namespace

std::string usageLine() {
  return "usage: larkspur-collector [--data DIR] [--host ADDRESS] [--port N] [--cert FILE --key FILE [--ca FILE]]\n"
         "                          [--imprint FILE] [--max-body BYTES] [--read-timeout SECONDS]\n"
         "                          [--connections-per-address N] [--page-port N]\n"
         "                          [--page-token TOKEN | --page-token-file FILE] [--store sqlite | URL]\n"
         "                          | --help | --version\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.options.dataFolder = defaultDataFolder();
  auto refuse = [&](std::string reason) {
    line.action = CommandLine::Action::Refuse;
    line.error = std::move(reason);
    return line;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    if (name == "--help" || name == "-h") return {CommandLine::Action::Help, line.options, ""};
    if (name == "--version") return {CommandLine::Action::Version, line.options, ""};
    std::string value;
    bool valueAttached = false;
    if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      valueAttached = true;
    }
    if (!isValueOption(name))
      return refuse(name.rfind("-", 0) == 0 ? "unknown option " + name : "unexpected argument " + name);
    if (!valueAttached) {
      if (i + 1 == arguments.size()) return refuse(name + " takes a value");
      value = arguments[++i];
    }
    if (auto problem = takeValue(name, value, line.options)) return refuse(*problem);
  }
  if (line.options.certificateFile.has_value() != line.options.keyFile.has_value()) {
    return refuse("--cert and --key go together");
  }
  if (line.options.caFile && !line.options.certificateFile) return refuse("--ca goes with --cert and --key");
  if (line.options.pageToken && line.options.pageTokenFile)
    return refuse("--page-token and --page-token-file exclude each other");
  if (line.options.pageToken && line.options.pageToken->size() < kShortestPageToken) {
    return refuse("--page-token must be at least " + std::to_string(kShortestPageToken) + " characters long");
  }
  return line;
}

std::string helpText() {
  return "larkspur-collector " + larkspur::libraryVersion() +
         ": a collection server for the Larkspur analytics library.\n\n" + usageLine() +
         R"(
It receives the library's uploads over HTTPS, checks and decodes every envelope, stores it with
its events, sessions, pages and errors in a SQLite database, and answers with the imprint that
steers the library. Once it listens it prints one line on standard output:
  listening https://HOST:PORT ca=CA_FILE
(" ca=CA_FILE" only when it knows the certificate authority a host must trust). The log goes to
standard error. SIGTERM or SIGINT close idle connections at once, finish the requests in
flight, then it exits with 0.

OPTIONS
  --data DIR        the data folder: collector.db, the certificate files it makes, imprint.json
                    (default $XDG_DATA_HOME/larkspur-collector, else
                    ~/.local/share/larkspur-collector; made when missing)
  --host ADDRESS    the address to listen on (default 127.0.0.1)
  --port N          the port (default 8443; 0 picks a free one, which the printed line names)
  --cert FILE       a certificate chain (PEM) to serve instead of the collector's own
  --key FILE        the private key (PEM) of --cert
  --ca FILE         with --cert: the certificate authority to name in the printed line
  --imprint FILE    the imprint file (default imprint.json in the data folder, written with the
                    default imprint below when missing; a file named here must exist)
  --max-body BYTES  the largest request body accepted, 1024 to 2^30 (default 1048576); a larger
                    one is answered 413, whether it comes with a Content-Length or in chunks
                    (the limit holds while the body is read, so nothing larger is kept)
  --read-timeout SECONDS
                    how long a request may take from its first byte (default 10, 1 to 3600);
                    past that it must keep arriving at 1 KiB a second on average, else it is
                    answered 408 and its connection closed. A connection may stay idle for 5
                    seconds between requests.
  --connections-per-address N
                    the most connections one client address may hold open at once (default
                    64); more are closed as soon as they are accepted. Each connection has a
                    thread of its own, so a slow client never holds up another; 1024
                    connections in all at the most.
  --page-port N     also serve the web page (not uploads) over plain HTTP on 127.0.0.1 port N
                    (0 picks a free one), for a proxy in front of it; before the listening
                    line it prints: page http://127.0.0.1:PORT/
  --page-token TOKEN
                    open the web page to other machines: every page request must carry TOKEN
                    (at least 16 characters; see WEB PAGE)
  --page-token-file FILE
                    the same, with the token in FILE (its first line), which keeps it out of
                    the process list
  --store sqlite | clickhouse://[USER[:PASSWORD]@]HOST[:PORT]/DATABASE
                    where envelopes go: the SQLite database in the data folder (the default),
                    or ClickHouse over its HTTP interface (port 8123 by default; user
                    "default" unless named), for several collectors sharing one store. The
                    database and its tables are made when missing; see CLICKHOUSE
  --help, --version

CERTIFICATES
  Without --cert, the first start makes a certificate authority and a server certificate
  signed by it for localhost, 127.0.0.1, ::1 and the --host address: ca.pem (the file a host
  trusts), server.pem and server-key.pem in the data folder. The authority's private key is not
  kept. They are used again at every start, and made anew (with a new authority) when the
  server certificate expires within a day or does not name the --host address.

ENDPOINTS
  POST /unify_logs  an envelope; answered 200 with a Thrift Response (resp_code 1 and the
                    imprint of the imprint file), Content-Type application/thrift
  POST /zcfg        the library's first envelope; answered like /unify_logs, but the imprint
                    holds only "iscfg", which ends the library's first-start state
  POST <any other path>
                    the library's secondary channel (its location and debug sends): taken
                    exactly like an upload and stored with its path, answered 200 with the
                    imprint (the library does not read it); paths longer than 1024 bytes are
                    answered 414
  GET  /healthz     200 "ok"
  Uploads carry the headers Msg-Type: envelope/json, Content-Type: ut/<module codes>,
  X-Larkspur-Sdk and X-Larkspur-UTC (the client's time in milliseconds). The envelope must
  decode, carry a checksum that matches, decrypt with its signature's key when its codex is 1,
  inflate to exactly its length (at most 2097152 bytes) and hold a JSON package: an object with
  a "header" object and content objects. Anything else is answered 4xx with the reason in the
  body and in the log, and nothing of it is stored; a database failure is answered 503. An
  envelope is answered 200 only once it is committed to the database; an envelope already stored
  (the same guid and checksum) is answered 200 again and stored only once. Envelopes that
  arrive together are committed together, each answered once its group is durable.
  Headers are read as sent: nothing in them is decoded.
  GET /, /page.js, /page.css, /chart.js, /api/...
                    the web page and its interface (see WEB PAGE)

)" + kApiHelp +
         "\n" + kImprintFileHelp +
         R"(
  The default imprint file:
)" + kDefaultImprintFile +
         R"(
DATABASE
  collector.db in the data folder (SQLite, write-ahead log; read it with the sqlite3 program
  while the collector runs, e.g. sqlite3 collector.db 'SELECT event_id, session_id FROM events').
  Schema (PRAGMA user_version 1):

)" + kSqliteSchema +
         kExposureSchema +
         R"(
CLICKHOUSE
  With --store clickhouse://..., the same rows go to ClickHouse: tables envelopes, events,
  sessions, pages, session_starts and errors in the named database, each a ReplacingMergeTree
  ordered by the envelope's identity (guid, checksum) and, for rows, their place in it, so that
  an envelope sent again (or a group written again after a failure) is kept once; read them
  with FINAL. Envelopes that arrive together are inserted together, one insert per table, and
  each is answered 200 only once ClickHouse accepted all of its rows; if ClickHouse cannot be
  reached or refuses, the uploads are answered 503 and the library sends them again. The
  collectors keep nothing themselves, so any number of them can share one ClickHouse cluster.
  docs/clickhouse.md in the source tree describes such a deployment and the page's queries.
  Schema (DATABASE as named in the URL):

)" + clickHouseSchemaText() +
         kRemoteConfigHelp;
}

}  // namespace collector
