#pragma once
// LKEnvelopeBuild: turns a payload (a header and content such as "analytics") into an envelope
// file in the outbox, and starts the upload of the outbox when the network allows. An envelope
// is the payload's JSON, compressed, usually encrypted, framed as an LKEnvelope record. Until the
// server has acknowledged the installation's first envelope (the zero envelope), payloads are
// parked in "uc.db" and packed later, oldest first.
//
// Building runs on the work queue; uploads run on the builder's own operation queue, one at a
// time. Results are dictionaries: "header" and the content, plus "exception" with a code when
// the envelope was not written (see LKEnvelopeError).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/operation_queue.h"
#include "platform/foundation/value.h"

namespace larkspur {

enum class LKEnvelopeError : int32_t {
  kNone = 0,
  kWriteFailed = 101,     // the file could not be written
  kNoJson = 110,          // the payload has no JSON form
  kEncodingFailed = 111,  // the envelope could not be encoded
  kCompressionFailed = 112,
  kPayloadTooLarge = 113,   // the JSON text is larger than 2097152 bytes
  kEnvelopeTooLarge = 114,  // the envelope is 204801 bytes or larger; nothing is written
};

inline constexpr size_t kLKMaxPayloadBytes = 2097152;
inline constexpr size_t kLKMaxEnvelopeBytes = 204800;
inline constexpr size_t kLKMaxRootEnvelopes = 100;

class LKEnvelopeBuild {
 public:
  static LKEnvelopeBuild& sharedInstance();

  // The value text of an imprint key, or nothing.
  static std::optional<std::string> imprintProperty(const std::string& key);
  static bool isIntegratedTestModel();
  static void setEnvelopeSubFolder(const std::string& name, uint64_t maxCount);

  // The content budget: what an envelope may carry besides the base header.
  int64_t maxDataSpace();

  // Entry points that park the payload until the zero state has ended. The content is taken by
  // value: a caller that moves it in saves a copy of the whole body.
  platform::Value buildEnvelopeWithExtHeader(const platform::Value& extHeader, platform::Value content);
  platform::Value buildEnvelopeWithExtHeader(const platform::Value& extHeader, platform::Value content,
                                             const std::string& subFolder);
  // Build and save one envelope now.
  platform::Value buildEnvelopeWithHeader(const platform::Value& extHeader, platform::Value content);
  platform::Value buildEnvelopeWithHeader(const platform::Value& extHeader, platform::Value content,
                                          const std::string& subFolder);
  platform::Value buildZeroEnvelopeWithExtHeader(const platform::Value& header);
  std::optional<platform::Bytes> toEnvelopeWithEntity(const platform::Bytes& entity, int32_t rawLen, int32_t serNum);

  // Parking in "uc.db" and packing what was parked.
  platform::Value insertToCacheTable(const platform::Value& header, const platform::Value& content,
                                     const std::optional<std::string>& type);
  void loadCacheData();
  platform::Value buildCacheData(const platform::Value& header, const platform::Value& content, const std::string& type,
                                 const std::string& rowId);
  platform::Value buildInternalData();

  // YES when nothing waits in the outbox and no upload runs; files waiting start an upload.
  bool isReadyBuild();
  // Makes the upload operation for outbox files given oldest first. The work dispatcher installs
  // it when it is made (uploading lies above building); until then waiting files stay put.
  using UploadOperationMaker =
      std::function<std::shared_ptr<platform::Operation>(std::vector<std::filesystem::path> files)>;
  static void setUploadOperationMaker(UploadOperationMaker maker);
  void preparePerformLog();
  static void validateEnvelopeFiles(std::vector<std::filesystem::path>& paths);
  std::vector<std::filesystem::path> envelopeFilesForSubFolders();

  // The sizes of the last envelope built on the work queue, written or not: its JSON text and
  // the envelope (0 where building stopped before). A caller whose body made an envelope too
  // large learns from them how much less to put in.
  struct Sizes {
    size_t json = 0, envelope = 0;
  };
  Sizes lastBuildSizes() const { return lastSizes_; }

  bool jobRunning() const { return jobRunning_; }
  void setJobRunning(bool running) { jobRunning_ = running; }
  int32_t defcon() const { return defcon_; }
  void setDefcon(int32_t level) { defcon_ = level; }
  platform::OperationQueue& networkerQueue() { return networkerQueue_; }

 private:
  LKEnvelopeBuild();
  // One envelope from a payload: name, serial number, JSON, compression, encoding, file.
  platform::Value buildPayload(platform::Value result, const std::string& prefix,
                               const std::optional<std::string>& subFolder);
  // {"header": the merged header, the content's entries...} and the envelope's name prefix.
  std::pair<platform::Value, std::string> payloadOf(const platform::Value& extHeader, platform::Value&& content);
  platform::Value mergedHeader(const platform::Value& extHeader);
  std::string namePrefix(const platform::Value& extHeader, const platform::Value& content,
                         const platform::Value& header) const;

  platform::OperationQueue networkerQueue_;
  std::atomic<bool> jobRunning_{false};
  std::atomic<int32_t> defcon_{0};
  // Work queue only.
  std::array<uint8_t, 16> identityMD5_{};
  std::array<uint8_t, 16> entityMD5_{};
  uint32_t timestamp_ = 0;
  platform::Bytes signature_;
  std::array<uint8_t, 32> guid_{};
  Sizes lastSizes_;
};

}  // namespace larkspur
