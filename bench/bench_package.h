/*
 * Builds one analytics package as a nested platform::Value: a fixed header, an "ekv" list holding
 * a single object that maps the session name to its ten events, and a "sessions" list whose one
 * session carries the two pages; only the session name and the event timestamps depend on n.
 */
#pragma once
// The package the upload benchmarks send: one session with ten events and two pages (about
// 2 KB of JSON), its own for each n.

#include <string>

#include "platform/foundation/value.h"

inline platform::Value benchPackage(int n) {
  using platform::Value;
  std::string session = "session-" + std::to_string(n);
  Value events = Value::array();
  for (int k = 0; k < 10; ++k) {
    // Timestamps rise by a thousand per n and one per event, so n = 3 gives 1700000003000 to
    // 1700000003009 and no two packages share one.
    events.push_back(Value{{"id", "event_" + std::to_string(k)},
                           {"label", "label " + std::to_string(k)},
                           {"ts", 1700000000000 + n * 1000 + k},
                           {"pn", "bench"},
                           {"ds", 0}});
  }
  // The pages are the same for every n.
  Value pages = Value::array({Value{{"page_name", "home"}, {"duration", 1500}, {"type", 1}, {"ts", 1700000000010}},
                              Value{{"page_name", "editor"}, {"duration", 700}, {"type", 1}, {"ts", 1700000001600}}});
  return Value{{"header", Value{{"appkey", "bench"}, {"app_version", "1.0"}, {"sdk_version", "7.1.0"}}},
               {"analytics", Value{{"ekv", Value::array({Value{{session, events}}})},
                                   {"sessions", Value::array({Value{{"id", session},
                                                                    {"start_time", 1700000000000},
                                                                    {"end_time", 1700000060000},
                                                                    {"duration", 60000},
                                                                    {"pages", pages}}})}}}};
}
