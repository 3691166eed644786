#pragma once
// LKRemoteConfigNetWork: the remote configuration's two requests, each an HTTPS POST of JSON to
// the collection host the library uploads to (LKCollectionHosts): "/v1/fetch" with the request
// parameters, answered by a configuration document, and "/ablog" with a list of exposure
// reports. Each request runs on a worker thread, may take `timeout` seconds in all, and hands
// its outcome to the completion on that thread: status 1 with the answer, or status 2 with why
// it failed (no answer, an answer other than 2xx, or a fetch answer that is no configuration).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace larkspur {

class LKRemoteConfigNetWork {
 public:
  using Completion =
      std::function<void(int64_t status, const platform::Value& answer, const std::optional<std::string>& error)>;

  // A fetch answer longer than this, or nested deeper, is refused.
  static constexpr size_t kMaxFetchAnswerBytes = 1024 * 1024;
  static constexpr size_t kMaxNestingDepth = 32;

  // Refreshes the request parameters and fetches with them.
  static void fetchWithCompletionHandler(double timeout, Completion completion);
  static void fetchWithParam(const platform::Value& param, double timeout, Completion completion);
  // Sends a list of exposure reports.
  static void reportWithParam(const platform::Value& reports, double timeout, Completion completion);

  struct Outcome {
    int64_t status = 2;
    platform::Value answer;  // status 1: the document (a fetch) or the parsed answer, if any (a report)
    std::optional<std::string> error;
  };
  // What an answer to a fetch means: a 2xx answer whose body is a JSON object with a "cc" list
  // and, when it has a "ts", a number there; anything else fails with the reason.
  static Outcome checkFetchAnswer(int64_t httpStatus, std::string_view body);
  // A report counts as delivered on any 2xx answer.
  static Outcome checkReportAnswer(int64_t httpStatus, std::string_view body);
};

}  // namespace larkspur
