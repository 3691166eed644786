#pragma once
// LKNetworkWork: one upload run of the outbox. It posts each envelope file, newest first, to the
// primary collection host and then the backup, deletes each file a host accepted (status 200
// with a Thrift answer), hands the answer to the response check, and stops at the first file no
// host took for a passing reason (a fault, a 5xx, a timeout: that file and the older ones wait for
// the next run). A file every host refuses for good (400, 413 or 415 without a Thrift answer: the
// collector could not decode it) does not hold up the rest: the run goes on with the next file,
// and after kLKRefusalsBeforeSetAside such answers the file is moved out of the outbox into the
// private "refused" folder (which keeps the newest kLKRefusedFilesKept) with an error log line.
// Runs on the envelope builder's operation queue, one run at a time.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/operation_queue.h"
#include "platform/net/http_client.h"

namespace larkspur {

inline constexpr int kLKRefusalsBeforeSetAside = 3;
inline constexpr size_t kLKRefusedFilesKept = 20;

// What became of one file posted to one host, or to every host in turn.
enum class LKPostOutcome { kAccepted, kRefused, kFailed };

class LKNetworkWork : public platform::Operation {
 public:
  void main() override;

  // Oldest first, as the builder hands them over.
  void setEnvelopeFilePaths(std::vector<std::filesystem::path> paths);
  std::vector<std::filesystem::path> envelopeFilePaths() const;

  // Every host in turn until one accepts the file; refused only when every host that answered
  // refused it for good and none failed for a passing reason.
  LKPostOutcome postDataWithFile(const std::filesystem::path& path);
  LKPostOutcome postDataToServer(const std::string& url, const std::filesystem::path& path);
  platform::HttpRequest setupRequest(const std::string& url, const std::string& info) const;

  // The module codes of a file name: "ta" is a session start, "a" analytics.
  static bool isAnalyticsBusiness(const std::filesystem::path& path);
  static bool isAnalyticsSessionBeginBusiness(const std::filesystem::path& path);
  // The module codes in a name info ("a==7.1.0&=i==1.2.0&&1.0" → "a", "i").
  static std::vector<std::string> moduleCodes(const std::string& info);
  // The URLs to try for a file, in order.
  static std::vector<std::string> uploadURLs(const std::filesystem::path& path);

  // Seconds to connect and to finish a request: 10 and 60 unless a host (or a test) says less.
  static void setRequestTimeouts(double connect, double total);
  // The folder refused files are moved to, and how often each file was refused in this process.
  static std::filesystem::path refusedFolder();
  static int refusalsOf(const std::filesystem::path& path);

 private:
  mutable std::mutex mutex_;
  // Counts a refusal; true when the file was set aside.
  bool noteRefusal(const std::filesystem::path& path);
  void forget(const std::filesystem::path& path);

  std::vector<std::filesystem::path> envelopeFilePaths_;
  bool emptiedByUpload_ = false;

  // What each request updates in the settings store (the time of the last post, the request
  // counters, the last request's duration). Every change of the store is written to the disk, so
  // during a run they are kept here and written together at its end, or after a second in a long
  // run; a request outside a run writes them at once.
  struct PendingSettings {
    std::optional<double> lastPost, lastSessionStartPost;
    int32_t successful = 0, failed = 0;
    std::optional<int64_t> spent;
    double since = 0;  // monotonic seconds of the last write
  };
  PendingSettings pending_;
  bool running_ = false;
  void flushSettings();
};

}  // namespace larkspur
