#pragma once
// The imprint file: the JSON text people edit to steer the library, turned into the imprints
// the collector answers with. Its format is kImprintFileHelp; kDefaultImprintFile is what a
// fresh data folder starts with.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analytics/wire/lkt_imprint.h"

namespace collector {

struct ImprintAnswers {
  larkspur::LKTImprint logs;    // answers to /unify_logs: merged into the library's imprint
  larkspur::LKTImprint config;  // answers to /zcfg: carries "iscfg", which ends the zero state
};

class ImprintFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both imprints with their checksums. Values that name no time stamp get `defaultTs`
// (milliseconds). Throws ImprintFileError saying what is wrong.
ImprintAnswers parseImprintFile(std::string_view text, int64_t defaultTs);

extern const char* const kDefaultImprintFile;
extern const char* const kImprintFileHelp;

}  // namespace collector
