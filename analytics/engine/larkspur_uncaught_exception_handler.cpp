/*
 * Sets up crash capture once per process and turns crash reports into stored text. install gathers
 * the main executable's image facts, gives them to the engine, writes them as the header of this
 * process's crash file and arms the crash hooks. A process-wide note state under its own mutex
 * holds the running session, its start time and the recording flag. noteSession and noteRecording
 * change that state and rewrite the platform crash note from it. crashText and context build the
 * error text from a report and the image facts.
 */
#include "analytics/engine/larkspur_uncaught_exception_handler.h"

#include <elf.h>
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/statly_internal.h"
#include "platform/foundation/no_destructor.h"

namespace fs = std::filesystem;

namespace larkspur {

using platform::Value;

namespace {

constexpr const char* kFactKeys[] = {"image_name", "image_base_address", "slide_address", "binary_uuid", "cpu_arch"};

struct NoteState {
  std::mutex mutex;
  std::string sessionId;
  double startMs = 0;
  // Recording starts on, so a note written before any noteRecording call says crashes are
  // recorded.
  bool recording = true;
};
NoteState& noteState() {
  static platform::NoDestructor<NoteState> state;
  return *state;
}

// Rebuilds the whole note from all three fields under the lock; session "s1" started at 42.9 ms
// while recording gives "session s1\nsession_start 42\nrecord 1\n", with the start truncated to
// whole milliseconds.
void writeNote() {
  auto& state = noteState();
  std::lock_guard lock(state.mutex);
  platform::setCrashNote("session " + state.sessionId + "\nsession_start " +
                         std::to_string(static_cast<int64_t>(state.startMs)) + "\nrecord " +
                         (state.recording ? "1" : "0") + "\n");
}

std::string hexAddress(uintptr_t address) {
  char text[24];
  // Pads to 16 hex digits, so 0x1000 prints as 0x0000000000001000.
  std::snprintf(text, sizeof text, "0x%016" PRIxPTR, address);
  return text;
}

// The first 16 bytes of the build-id in the 8-4-4-4-12 form, upper case; zero-filled when the
// build-id is shorter.
std::string uuidText(const std::vector<uint8_t>& buildId) {
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char pair[3];
    // A build-id of the two bytes ab cd yields ABCD0000-0000-0000-0000-000000000000.
    std::snprintf(pair, sizeof pair, "%02X", i < buildId.size() ? buildId[i] : 0);
    text += pair;
  }
  return text;
}

}  // namespace

const std::map<std::string, int>& LarkspurUncaughtExceptionHandler::signals() {
  static const platform::NoDestructor<std::map<std::string, int>> names(
      std::map<std::string, int>{{"SIGABRT", SIGABRT},
                                 {"SIGBUS", SIGBUS},
                                 {"SIGFPE", SIGFPE},
                                 {"SIGILL", SIGILL},
                                 {"SIGSEGV", SIGSEGV},
                                 {"SIGTRAP", SIGTRAP}});
  return *names;
}

std::string LarkspurUncaughtExceptionHandler::cpuArchitecture(uint16_t machine) {
  switch (machine) {
    case EM_386:
      return "i386";
    case EM_ARM:
      return "arm-unknown";
    case EM_PPC:
      return "powerpc";
    case EM_X86_64:
      return "x86_64";
    case EM_AARCH64:
      return "arm64";
  }
  return "???";
}

Value LarkspurUncaughtExceptionHandler::imageFacts(const platform::LoadedImage& image) {
  return Value{{"image_name", fs::path(image.path).filename().string()},
               {"image_base_address", hexAddress(image.headerAddress)},
               {"slide_address", hexAddress(image.loadBias)},
               {"binary_uuid", uuidText(image.buildId)},
               {"cpu_arch", cpuArchitecture(image.machine)}};
}

fs::path LarkspurUncaughtExceptionHandler::crashFolder() { return LKFileUtility::privateSubfolder("crashes"); }

std::vector<fs::path> LarkspurUncaughtExceptionHandler::pendingCrashFiles() {
  return LKFileUtility::itemsInDir(crashFolder(), ".crash");
}

fs::path LarkspurUncaughtExceptionHandler::ownCrashFile() {
  // One file per process, so that programs sharing the container never write over each other.
  return crashFolder() / (std::to_string(getpid()) + ".crash");
}

void LarkspurUncaughtExceptionHandler::install() {
  static std::once_flag once;
  // call_once turns a second call into a no-op even when two threads call at once.
  std::call_once(once, [] {
    Value facts = Value::object();
    // Without a main image the facts stay an empty object, and each header line then carries its
    // key with an empty value.
    if (auto image = platform::mainExecutableImage()) facts = imageFacts(*image);
    StatlyInternal::setErrorSupportInfo(facts);
    std::string header;
    for (const char* key : kFactKeys) {
      // One "key value" line per key of kFactKeys, in that fixed order.
      header += std::string(key) + " " + platform::stringOf(facts[key]).value_or("") + "\n";
    }
    platform::prepareCrashFile(ownCrashFile(), header);
    // The session running now; later ones note themselves as they begin.
    noteSession(StatlyInternal::sharedInstance().sessionID(), static_cast<double>(LKUtils::UTCIntervalMS()));
    platform::installCrashHooks(
        [](const std::string& reason) { StatlyInternal::sharedInstance().uncaughtException(reason); });
  });
}

void LarkspurUncaughtExceptionHandler::noteSession(const std::string& sessionId, double startMs) {
  {
    auto& state = noteState();
    std::lock_guard lock(state.mutex);
    // An unchanged session and start time skip the rewrite, so a repeated call costs only the
    // lock.
    if (state.sessionId == sessionId && state.startMs == startMs) return;
    state.sessionId = sessionId;
    state.startMs = startMs;
  }
  // The note is written after the block's lock is released because writeNote takes the same
  // non-recursive mutex.
  writeNote();
}

void LarkspurUncaughtExceptionHandler::noteRecording(bool recording) {
  {
    auto& state = noteState();
    std::lock_guard lock(state.mutex);
    state.recording = recording;
  }
  writeNote();
}

std::string LarkspurUncaughtExceptionHandler::crashText(const platform::CrashReport& report) {
  std::string reason =
      report.reason.empty() ? "Application received signal " + platform::signalName(report.signal) : report.reason;
  std::string stack = "(";
  for (const auto& frame : report.stack) stack += "\n\t" + frame;
  stack += "\n)";
  // No separate list of return addresses is kept: the stack lines carry them.
  return reason + "\n(null)\n(" + stack;
}

std::string LarkspurUncaughtExceptionHandler::context(const std::string& crashText, const Value& facts) {
  auto fact = [&](const char* key) {
    // A facts value that is not an object, or lacks the key, gives an empty string on that line.
    return platform::stringOf(facts.is_object() ? facts.value(key, Value()) : Value()).value_or("");
  };
  return crashText + "\n\ndSYM UUID: " + fact("binary_uuid") + "\nCPU Type: " + fact("cpu_arch") +
         "\nSlide Address: " + fact("slide_address") + "\nBinary Image: " + fact("image_name") +
         "\nBase Address: " + fact("image_base_address") + "\n";
}

}  // namespace larkspur
