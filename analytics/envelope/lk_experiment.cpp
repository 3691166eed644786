// The experiment part of LKBuildPayload: the imprint's "client_test" puts this installation in a
// group, picked from its signature, and may give the report interval ("RPT") or the host order
// ("DOM") a value of that group.

#include <cstdio>
#include <sstream>
#include <vector>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/envelope/lk_build_payload.h"

namespace larkspur {

using platform::Value;

namespace {

// std::getline drops a trailing empty field, so it is added back: "a|b|" gives ["a","b",""]. Empty
// text gives no fields at all.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// Parses the leading number, so "0.3x" gives 0.3. No number, or one out of range, gives nothing,
// because the exceptions std::stod throws are caught.
std::optional<double> number(const std::string& text) {
  try {
    size_t used = 0;
    double value = std::stod(text, &used);
    return used > 0 ? std::optional<double>(value) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Truncates toward zero, so "2.9" gives 2. Unparseable text gives 0.
int64_t integer(const std::string& text) {
  auto value = number(text);
  return value ? static_cast<int64_t>(*value) : 0;
}

// The group (1-based) the signature's sample falls in by the weights; -1 for none.
int64_t weightedGroup(const std::vector<std::string>& weights) {
  // Each group owns the range (before - 0.000001, before + weight); non-numeric weights count as
  // 0. Example: weights "0.5,0.5" and sample 0.7. The first range (-0.000001, 0.5) misses; the
  // second (0.499999, 1.0) hits, giving 2. A sample at or past the weights' total gives -1.
  double sample = LKBuildPayload::calcProbWithSigIndex(6);
  double before = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    double weight = number(weights[i]).value_or(0);
    if (before - 0.000001 < sample && sample < before + weight) return static_cast<int64_t>(i) + 1;
    before += weight;
  }
  return -1;
}

}  // namespace

// Formats the five bytes from index as ten hex digits and keeps the first five. Those are 20 bits,
// read as a number and divided by 2^20, giving a value in [0, 1). Example: bytes 80 00 00… give
// "80000", which is 524288 / 1048576 = 0.5. A missing signature, or one shorter than index + 5,
// gives 0.
double LKBuildPayload::calcProbWithSigIndex(size_t index) {
  auto signature = platform::bytesOf(LKConfigureCache::objectWithKey("lkSignature"));
  if (!signature || signature->size() < index + 5) return 0;
  char hex[11];
  std::snprintf(hex, sizeof hex, "%02hhx%02hhx%02hhx%02hhx%02hhx", (*signature)[index], (*signature)[index + 1],
                (*signature)[index + 2], (*signature)[index + 3], (*signature)[index + 4]);
  return static_cast<double>(std::stoul(std::string(hex, 5), nullptr, 16)) / (1 << 20);
}

// Needs exactly six '|' fields: mode, weights, gate, threshold, target and values. Example:
// "SIG7|0.5,0.5|SIG13|0.2|RPT|30,60" with sample 0.7 picks group 2. If the second sample is 0.1,
// which is below 0.2, the value is 60, so the group info records RPT=2 and lkExperimentRPT becomes
// 60.
void LKBuildPayload::configureExperimentWithString(const std::string& text) {
  if (text.empty()) return;
  auto parts = split(text, '|');
  if (parts.size() != 6) {
    LK_LOG(kLKLogFlagError, "common_integrationtest_error1");
    return;
  }
  auto weights = split(parts[1], ','), values = split(parts[5], ',');
  if (weights.empty() || values.empty()) {
    LK_LOG(kLKLogFlagError, "common_integrationtest_error4");
    return;
  }
  int64_t group = -1;
  if (parts[0] == "SIG7" && weights.size() == values.size()) {
    group = weightedGroup(weights);
  } else if (parts[0] == "FIXED" && values.size() >= weights.size()) {
    int64_t fixed = integer(parts[1]);
    group = fixed >= 1 && fixed <= static_cast<int64_t>(values.size()) ? fixed : -1;
  } else {
    LK_LOG(kLKLogFlagError, "common_integrationtest_error2");
  }
  const std::string& target = parts[4];
  int64_t value = -1;
  if (group >= 1 && parts[2] == "SIG13") {
    double sample = calcProbWithSigIndex(12);
    if (sample < number(parts[3]).value_or(0)) {
      if (target == "RPT" || target == "DOM") {
        value = integer(values[static_cast<size_t>(group - 1)]);
      } else {
        LK_LOG(kLKLogFlagError, "common_integrationtest_error3");
      }
    }
  }
  Value info = LKConfigureCache::objectWithKey("lkExperimentGroupInfo");
  if (!info.is_object()) info = Value::object();
  // Without a group and a value, any earlier result for the target is erased. For "DOM", a value
  // of 0 is stored as 1 and any other value as 0. The group info is written back even for an
  // unknown target, in which case it is unchanged.
  bool valid = group >= 1 && value >= 0;
  if (target == "RPT") {
    if (valid) {
      info["RPT"] = group;
      LKConfigureCache::setObject(Value(value), "lkExperimentRPT");
    } else {
      info.erase("RPT");
      LKConfigureCache::removeObjectForKey("lkExperimentRPT");
    }
  } else if (target == "DOM") {
    if (valid) {
      info["DOM"] = group;
      LKConfigureCache::setObject(Value(value == 0 ? 1 : 0), "lkExperimentDOM");
    } else {
      info.erase("DOM");
      LKConfigureCache::removeObjectForKey("lkExperimentDOM");
    }
  }
  LKConfigureCache::setObject(info, "lkExperimentGroupInfo");
}

}  // namespace larkspur
