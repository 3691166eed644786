#pragma once
// Where the library sends its envelopes: the primary and backup collection hosts ("host" or
// "host:port", always over HTTPS) and an optional extra certificate authority to trust for them.
// The environment decides first (LARKSPUR_COLLECTOR, LARKSPUR_COLLECTOR_BACKUP,
// LARKSPUR_CA_FILE), then the application's bundle facts ("LarkspurCollector",
// "LarkspurCollectorBackup", "LarkspurCAFile" in Info.json). Without a backup the primary serves
// as both; without either, nothing is sent and envelopes wait in the outbox.

#include <optional>
#include <string>

namespace larkspur {

struct LKCollectionHosts {
  std::string primary;  // "" when none is configured
  std::string backup;
  std::optional<std::string> caFile;

  static LKCollectionHosts current();
  // Whether the primary host is this machine (localhost, 127.0.0.0/8, ::1): then the loopback
  // network alone reaches it, and an offline machine still delivers.
  bool onLoopback() const;
  // Whether a bare host name or address (no port, no brackets) is this machine.
  static bool isLoopbackHost(const std::string& host);
  // "https://host:port/path" → "host:port"; nothing for another scheme or an empty text.
  static std::optional<std::string> hostOf(const std::string& text);
};

}  // namespace larkspur
