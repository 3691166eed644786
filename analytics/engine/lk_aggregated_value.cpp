/*
 * Maintains the label list of an aggregate. One call splits a "!"-joined text into labels. The
 * other moves or appends a single label and keeps only the newest kMaxLabels.
 */
#include "analytics/engine/lk_aggregated_value.h"

#include <algorithm>
#include <string_view>

namespace larkspur {

namespace {
constexpr size_t kMaxLabels = 8;
}  // namespace

void LKAggregatedValue::setLabelsWithString(const char* text) {
  labels.clear();
  if (!text || !*text) return;
  // Every part counts, empty ones too: "a!b!" holds "a", "b" and "".
  std::string_view rest(text);
  for (size_t bang = rest.find('!'); bang != std::string_view::npos; bang = rest.find('!')) {
    labels.emplace_back(rest.substr(0, bang));
    rest.remove_prefix(bang + 1);
  }
  labels.emplace_back(rest);
}

void LKAggregatedValue::addLabels(const std::string& label) {
  auto found = std::find(labels.begin(), labels.end(), label);
  if (found != labels.end()) labels.erase(found);
  labels.push_back(label);
  // With nine labels after the push, this erases the first one, so the last eight remain in order.
  if (labels.size() > kMaxLabels) labels.erase(labels.begin(), labels.end() - kMaxLabels);
}

}  // namespace larkspur
