/*
 * Holds one server list: takeSource records the text, and each subclass's setFilterSource then
 * builds the matcher kind that list uses. Asking with no matcher answers NO.
 */
#include "analytics/config/lk_com_filter.h"

namespace larkspur {

bool LKComFilter::takeSource(const std::optional<std::string>& text) {
  if (!text) {
    // An absent text drops both the text and the matcher.
    filterSource_.reset();
    realWhiteListEventFilter_.reset();
    return false;
  }
  // The same text again leaves the existing matcher in place.
  if (filterSource_ == text) return false;
  filterSource_ = text;
  return true;
}

// The base version only records the text and builds no matcher.
bool LKComFilter::setFilterSource(const std::optional<std::string>& text) { return takeSource(text); }

bool LKComFilter::isFilterValue(const std::string& name) const {
  return realWhiteListEventFilter_ && realWhiteListEventFilter_->isFilterValue(name);
}

bool LKComWhiteListEventFilter::setFilterSource(const std::optional<std::string>& text) {
  if (!takeSource(text)) return false;
  // Dereferencing is safe here because takeSource answers NO for an absent text. A new matcher
  // replaces the old one whole.
  realWhiteListEventFilter_ = LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize(*text);
  return true;
}

bool LKComBlackListEventFilter::setFilterSource(const std::optional<std::string>& text) {
  if (!takeSource(text)) return false;
  realWhiteListEventFilter_ = LKComBlackAndWhiteFilter::createBlackFilterWithSerialize(*text);
  return true;
}

// Page lists are never sent today; they take the same formats as the event lists of their kind.
bool LKComWhiteListPageFilter::setFilterSource(const std::optional<std::string>& text) {
  if (!takeSource(text)) return false;
  realWhiteListEventFilter_ = LKComBlackAndWhiteFilter::createWhiteFilterWithSerialize(*text);
  return true;
}

bool LKComBlackListPageFilter::setFilterSource(const std::optional<std::string>& text) {
  if (!takeSource(text)) return false;
  realWhiteListEventFilter_ = LKComBlackAndWhiteFilter::createBlackFilterWithSerialize(*text);
  return true;
}

}  // namespace larkspur
