#pragma once
// What a host program tells the library about its life, and the main loop the library needs.
//
// Sessions follow the application's lifecycle: a session runs from becoming active to resigning
// active. A host built on the platform's application loop gets these from its window; any other
// host calls the three hooks itself; start-up counts as becoming active when the program never
// was. Ending the process (returning from main, exit()) counts as terminating.
//
// Terminating keeps everything recorded before it: applicationWillTerminate() (and the end of the
// process) returns once every record already accepted is in the library's store and the running
// session has ended, waiting at most 5 seconds for work still queued. What the store holds is
// sent at the next start.
//
// Some of the library's work runs on the main thread, the thread that runs the main loop. A host
// whose main thread can run it calls runMainLoop() there (it returns after stopMainLoop()); a
// host whose main thread is busy with a loop of its own calls startMainLoopThread() once, before
// LKConfigure::initWithAppkey, and the library runs the main loop on a thread of its own.

#include <functional>
#include <string>

namespace larkspur::host {

void applicationDidBecomeActive();
void applicationWillResignActive();
void applicationWillTerminate();

void runMainLoop();
void stopMainLoop();
void startMainLoopThread();

// Returns once all recording work handed over so far has been handled (for example before a
// short-lived program exits). Call it from a host thread, never from a library callback.
void waitUntilRecorded();  // needs the main loop running, or a call from the main thread

// Sends everything recorded so far, for a short-lived program before it ends: asks the library to
// upload (as when the application becomes active on a network) every half second until nothing
// waits anywhere (no ended session, event or error in the stores, nothing parked, nothing in the
// outbox). False when `seconds` pass first; what is left is sent at the next start. False at
// once when nothing can be sent now: no collection host is named (collectorConfigured()), or the
// machine has no network to reach it. Every false answer logs why (setLogHandler below). Call it
// from the main thread (it runs the main loop while it waits) or from a host thread while the
// main loop runs elsewhere.
bool deliverEverything(double seconds);

// Whether a collection host is named (the environment's LARKSPUR_COLLECTOR, else the bundle's
// "LarkspurCollector"); without one nothing is ever sent, so a host may choose not to start.
bool collectorConfigured();

// What the library says: it explains what it does, and why something did not happen (a refused
// argument, a fact it had to stand in for, an upload that failed), in log messages. Each has a
// level, a key that names it ("common_init_error1": it never changes, so search for it) and an
// English sentence. They go to the handler set here and nowhere without one.
struct LogMessage {
  std::string level;  // "error", "warning", "info", "debug" or "verbose"
  std::string key;
  std::string text;
};

// Sets the handler (an empty one stops the messages). Set it before LKConfigure::initWithAppkey
// to see the start-up's messages. Every level is passed on until LKConfigure::setLogEnabled(false)
// silences the library. The handler is called on the library's threads, one message at a time,
// and must not call back into the library.
void setLogHandler(std::function<void(const LogMessage&)> handler);

// A handler that prints each message on standard error as "larkspur <level>: <text>".
void logToStandardError();

}  // namespace larkspur::host
