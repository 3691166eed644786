#pragma once
// LarkspurUncaughtExceptionHandler: crash capture. When crash reporting is switched on the
// first time, the program's crash hooks are installed (uncaught exceptions and the fatal
// signals) and a crash file is prepared with the facts of the executable image. A note kept
// current names the running session and whether crashes are recorded.
//
// A fatal signal writes only that file (nothing else is safe in a signal handler) and ends the
// program as it would have ended. The next start turns each file left behind into an error
// record ("__er") of the session it ended, closes that session at the time of the crash, and
// calls the crash callback. An uncaught exception takes the same road, and in addition tries
// to save everything at once on the crashing thread; it never waits for another thread there.
//
// Threads: any thread; the earlier crashes are collected on the work queue.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/runtime/crash_hooks.h"
#include "platform/runtime/loaded_image.h"

namespace larkspur {

class LarkspurUncaughtExceptionHandler {
 public:
  // The fatal signals by name.
  static const std::map<std::string, int>& signals();

  // Installs the hooks and prepares the crash file; once per process.
  static void install();
  // The note the next crash carries: the running session and when it began, and whether a
  // crash is recorded (crash reporting on and no other crash module present).
  static void noteSession(const std::string& sessionId, double startMs);
  static void noteRecording(bool recording);

  // The image facts as the error record shows them: "image_name", "image_base_address",
  // "slide_address", "binary_uuid", "cpu_arch".
  static platform::Value imageFacts(const platform::LoadedImage& image);
  static std::string cpuArchitecture(uint16_t machine);

  // Where crash files are kept, and those that earlier runs left behind.
  static std::filesystem::path crashFolder();
  static std::vector<std::filesystem::path> pendingCrashFiles();
  // The file this process writes if it crashes.
  static std::filesystem::path ownCrashFile();

  // The crash text of a report: its reason (or the signal), a line for the addresses, and the
  // call stack.
  static std::string crashText(const platform::CrashReport& report);
  // The stored context: the crash text followed by the image facts.
  static std::string context(const std::string& crashText, const platform::Value& facts);
};

}  // namespace larkspur
