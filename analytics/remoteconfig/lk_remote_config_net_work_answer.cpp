// Reading the server's answers. Kept apart from the requests so that the fuzz target can build
// it with nothing but the JSON layer.

#include <cmath>

#include "analytics/remoteconfig/lk_remote_config_net_work.h"
#include "platform/foundation/json.h"

namespace larkspur {

using platform::Value;

namespace {

bool isSuccess(int64_t httpStatus) { return httpStatus >= 200 && httpStatus < 300; }

LKRemoteConfigNetWork::Outcome failure(std::string reason) { return {2, Value(), std::move(reason)}; }

}  // namespace

LKRemoteConfigNetWork::Outcome LKRemoteConfigNetWork::checkFetchAnswer(int64_t httpStatus, std::string_view body) {
  if (!isSuccess(httpStatus)) return failure("the server answered HTTP " + std::to_string(httpStatus));
  if (body.empty()) return failure("the answer is empty");
  if (body.size() > kMaxFetchAnswerBytes) {
    return failure("the answer is longer than " + std::to_string(kMaxFetchAnswerBytes) + " bytes");
  }
  auto document = platform::parseJson(body);
  if (!document || !document->is_object()) return failure("the answer is not a JSON object");
  // A configuration has no use for deep nesting, and every copy and write of it recurses as deep.
  if (platform::nestedDeeperThan(*document, kMaxNestingDepth)) {
    return failure("the answer is nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }
  auto entries = document->find("cc");
  if (entries == document->end() || !entries->is_array()) return failure("the answer has no \"cc\" list");
  if (auto ts = document->find("ts"); ts != document->end()) {
    if (!ts->is_number() || !std::isfinite(ts->get<double>())) return failure("the answer's \"ts\" is not a number");
  }
  return {1, std::move(*document), std::nullopt};
}

LKRemoteConfigNetWork::Outcome LKRemoteConfigNetWork::checkReportAnswer(int64_t httpStatus, std::string_view body) {
  if (!isSuccess(httpStatus)) return failure("the server answered HTTP " + std::to_string(httpStatus));
  return {1, platform::parseJson(body).value_or(Value()), std::nullopt};
}

}  // namespace larkspur
