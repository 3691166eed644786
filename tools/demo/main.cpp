// larkspur-demo: a small host program that drives the analytics library from a script of
// commands, one library call per line (a file, or standard input).

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "analytics/api/larkspur.h"
#include "analytics/engine/lk_com_event.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/no_destructor.h"
#include "tools/demo/demo_script.h"

namespace {

using platform::Value;

constexpr const char* kUsage = R"(larkspur-demo: drives the analytics library from a script of commands
usage: larkspur-demo [--log] [--print-work] [SCRIPT]
       larkspur-demo --version | --help
  SCRIPT        a file of commands; standard input when absent or "-"
  --log         print the library's log messages on standard error
  --print-work  print every piece of work the library hands to its work queue, one JSON line each
exit status: 0 when every command ran, 1 when a command was wrong, 2 for wrong arguments
)";

// Output is used by the library's threads until the very end of the process, after the exit has
// destroyed ordinary statics: it is never destroyed.
platform::NoDestructor<std::mutex> g_output;

// Prints each dispatch event as the work queue takes it.
void printWork(const larkspur::LKDispatchEvent& event) {
  Value line{{"type", typeCode(event.eEventType)}, {"object", event.object}};
  if (auto* record = dynamic_cast<const larkspur::LKComEvent*>(event.record.get())) {
    line["record"] = record->lkComEventDic();
    line["session"] = record->session_id;
    line["kind"] = record->type;
  }
  auto text = platform::jsonText(line);
  std::lock_guard lock(*g_output);
  std::printf("%s\n", text.value_or("{}").c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool log = false, print = false;
  std::string scriptPath = "-";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("larkspur-demo %s\n", larkspur::libraryVersion().c_str());
      return 0;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s\n%s", kUsage, demo::scriptHelp());
      return 0;
    } else if (std::strcmp(argv[i], "--log") == 0) {
      log = true;
    } else if (std::strcmp(argv[i], "--print-work") == 0) {
      print = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "larkspur-demo: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      scriptPath = argv[i];
    }
  }
  std::ifstream file;
  if (scriptPath != "-") {
    file.open(scriptPath);
    if (!file) {
      std::fprintf(stderr, "larkspur-demo: cannot read %s\n", scriptPath.c_str());
      return 2;
    }
  }
  std::string error;
  auto commands = demo::parseScript(scriptPath == "-" ? std::cin : file, error);
  if (!error.empty()) {
    std::fprintf(stderr, "larkspur-demo: %s\n", error.c_str());
    return 1;
  }
  if (log) larkspur::host::logToStandardError();
  if (print) larkspur::LKWorkDispatch::setEventTap(printWork);

  int status = 0;
  for (const auto& command : commands) {
    if (!demo::runCommand(command, error)) {
      std::fprintf(stderr, "larkspur-demo: %s\n", error.c_str());
      status = 1;
      break;
    }
  }
  demo::finish();
  larkspur::host::waitUntilRecorded();
  return status;
}
