#pragma once
// LKComFilter: one list of the server's event filter, its text as received and the matcher built
// from it. The four kinds differ only in the matcher their text makes: white lists hold hashed
// names, black lists plain names.
//
// Threads: not synchronised; the filter manager guards its filters with its own lock.

#include <memory>
#include <optional>
#include <string>

#include "analytics/config/lk_com_black_and_white_filter.h"

namespace larkspur {

class LKComFilter {
 public:
  LKComFilter() = default;
  virtual ~LKComFilter() = default;

  // Takes the list text: nothing drops the matcher; the current text again changes nothing; both
  // answer NO. A new text is kept, its matcher built, and the answer is YES.
  virtual bool setFilterSource(const std::optional<std::string>& text);
  bool isFilterValue(const std::string& name) const;  // NO without a matcher

  const std::optional<std::string>& filterSource() const { return filterSource_; }
  const std::shared_ptr<LKComBlackAndWhiteFilter>& realWhiteListEventFilter() const {
    return realWhiteListEventFilter_;
  }

 protected:
  // Stores the text when it is new; answers whether it was.
  bool takeSource(const std::optional<std::string>& text);

  std::optional<std::string> filterSource_;
  std::shared_ptr<LKComBlackAndWhiteFilter> realWhiteListEventFilter_;
};

class LKComWhiteListEventFilter : public LKComFilter {
 public:
  bool setFilterSource(const std::optional<std::string>& text) override;
};

class LKComBlackListEventFilter : public LKComFilter {
 public:
  bool setFilterSource(const std::optional<std::string>& text) override;
};

class LKComWhiteListPageFilter : public LKComFilter {
 public:
  bool setFilterSource(const std::optional<std::string>& text) override;
};

class LKComBlackListPageFilter : public LKComFilter {
 public:
  bool setFilterSource(const std::optional<std::string>& text) override;
};

}  // namespace larkspur
