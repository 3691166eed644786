#pragma once
// LKNetworkWork: one upload run of the outbox. It posts each envelope file, newest first, to the
// primary collection host and then the backup, deletes each file a host accepted (status 200
// with a Thrift answer), hands the answer to the response check, and stops at the first file no
// host took (that file and the older ones wait for the next run). Runs on the envelope builder's
// operation queue, one run at a time.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/operation_queue.h"
#include "platform/net/http_client.h"

namespace larkspur {

class LKNetworkWork : public platform::Operation {
 public:
  void main() override;

  // Oldest first, as the builder hands them over.
  void setEnvelopeFilePaths(std::vector<std::filesystem::path> paths);
  std::vector<std::filesystem::path> envelopeFilePaths() const;

  // Every host in turn until one accepts the file.
  bool postDataWithFile(const std::filesystem::path& path);
  bool postDataToServer(const std::string& url, const std::filesystem::path& path);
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

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> envelopeFilePaths_;
  bool emptiedByUpload_ = false;
};

}  // namespace larkspur
