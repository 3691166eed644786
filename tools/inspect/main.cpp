// larkspur-inspect: decodes the analytics library's envelope and response files for people who
// integrate it: fields, checksum and length checks, the decrypted and inflated payload.

#include <cstdio>
#include <cstring>
#include <string>

#include "analytics/api/larkspur.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "tools/inspect/envelope_report.h"

namespace {

// Returns 2 so that callers can return its result directly as the usage-error exit status.
int usage() {
  std::fprintf(stderr,
               "usage: larkspur-inspect envelope FILE [--json]\n"
               "       larkspur-inspect response FILE [--json]\n"
               "       larkspur-inspect --version\n"
               "Decodes an envelope (fields, checksum, length, decrypted and inflated payload) or a server\n"
               "response (result, imprint and its checksum). The exit status is 0 for a sound file, 1 for\n"
               "a file that is damaged or not what it claims, 2 for a usage error.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("larkspur-inspect %s\n", larkspur::libraryVersion().c_str());
    return 0;
  }
  // Only the forms "kind FILE" and "kind FILE --json" are accepted, so the kind must come first
  // and --json last.
  if (argc < 3 || argc > 4) return usage();
  std::string kind = argv[1];
  bool json = argc == 4 && std::strcmp(argv[3], "--json") == 0;
  if ((kind != "envelope" && kind != "response") || (argc == 4 && !json)) return usage();

  auto contents = platform::readWholeFile(argv[2]);
  if (!contents) {
    std::fprintf(stderr, "larkspur-inspect: cannot read %s\n", argv[2]);
    // An unreadable file counts as a bad file, status 1, not as a usage error.
    return 1;
  }
  platform::Bytes bytes(contents->begin(), contents->end());
  platform::Value report = kind == "envelope" ? inspect::envelopeReport(bytes) : inspect::responseReport(bytes);
  if (json) {
    // The replace handler substitutes invalid UTF-8 in decoded strings instead of throwing during
    // output.
    std::printf("%s\n", report.dump(-1, ' ', false, platform::Value::error_handler_t::replace).c_str());
  } else {
    std::fputs(inspect::describeReport(report).c_str(), stdout);
  }
  return report["errors"].empty() ? 0 : 1;
}
