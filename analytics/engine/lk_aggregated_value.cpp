#include "analytics/engine/lk_aggregated_value.h"

#include <algorithm>
#include <sstream>

namespace larkspur {

namespace {
constexpr size_t kMaxLabels = 8;
}  // namespace

void LKAggregatedValue::setLabelsWithString(const char* text) {
  labels.clear();
  if (!text || !*text) return;
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, '!')) labels.push_back(part);
}

void LKAggregatedValue::addLabels(const std::string& label) {
  auto found = std::find(labels.begin(), labels.end(), label);
  if (found != labels.end()) labels.erase(found);
  labels.push_back(label);
  if (labels.size() > kMaxLabels) labels.erase(labels.begin(), labels.end() - kMaxLabels);
}

}  // namespace larkspur
