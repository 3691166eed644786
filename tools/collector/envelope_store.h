#pragma once
// Where accepted envelopes go. A store keeps each envelope once, by its identity (guid and
// checksum), together with the rows of its package, and reports success only once all of it is
// durable: the collector acknowledges an upload only after that. The embedded store is SQLite
// (sqlite_envelope_store.h); another database can take its place behind this interface.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "analytics/wire/lk_envelope.h"
#include "platform/foundation/value.h"
#include "tools/collector/package_rows.h"

namespace collector {

// The four headers the library sends with every upload.
struct UploadHeaders {
  std::string msgType;       // "Msg-Type"
  std::string contentType;   // "Content-Type": "ut/" and the payload's module codes
  std::string sdk;           // "X-Larkspur-Sdk"
  int64_t clientTimeMs = 0;  // "X-Larkspur-UTC"
};

struct ReceivedEnvelope {
  std::string path;  // "/unify_logs", "/zcfg" or the secondary channel's path
  int64_t receivedMs = 0;
  UploadHeaders headers;
  const larkspur::LKEnvelope& envelope;
  const std::string& payloadJson;  // the inflated payload, exactly as it arrived
  const platform::Value& payloadHeader;
  const PackageRows& rows;
};

class StoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EnvelopeStore {
 public:
  enum class Outcome { Stored, AlreadyStored };

  virtual ~EnvelopeStore() = default;
  // Durable when it returns; throws StoreFailure (and keeps nothing of it) otherwise.
  // Safe to call from several threads.
  virtual Outcome add(const ReceivedEnvelope& received) = 0;
};

}  // namespace collector
