#pragma once
// One upload, from the request to the answer: the library's headers, the envelope and its
// package are checked, the envelope is stored, and only then is it acknowledged with the
// imprint. Whatever is wrong with a request is answered 4xx with a short reason, and nothing
// of it is stored; a store that fails is answered 503 so that the library sends it again.

#include <optional>
#include <string>

#include "tools/collector/envelope_store.h"
#include "tools/collector/imprint_source.h"

namespace collector {

struct UploadRequest {
  std::string path;  // "/unify_logs", "/zcfg" or the secondary channel's path
  // The library's headers as sent; nothing for a missing one.
  std::optional<std::string> msgType, contentType, sdk, utc;
  const std::string& body;
};

struct IntakeAnswer {
  int status = 0;
  std::string contentType;  // "application/thrift" for an accepted upload, else text
  std::string body;
  std::string summary;  // what happened, in one line for the log
};

class EnvelopeIntake {
 public:
  EnvelopeIntake(EnvelopeStore& store, ImprintSource& imprints) : store_(store), imprints_(imprints) {}

  // Safe to call from several threads.
  IntakeAnswer handle(const UploadRequest& request);

 private:
  EnvelopeStore& store_;
  ImprintSource& imprints_;
};

}  // namespace collector
