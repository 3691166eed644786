/*
 * Sends the remote configuration's fetch and report requests as JSON POSTs. Each public method
 * picks its own HttpClient and answer checker and hands them to post. post queues the whole
 * exchange on the global dispatch queue: it looks up the current collection host, builds the
 * request, sends it and turns the answer into an Outcome through the checker. The completion then
 * runs on that worker thread with the status, answer and error, and the error text is prefixed
 * with the request URL.
 */
#include "analytics/remoteconfig/lk_remote_config_net_work.h"

#include <algorithm>

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_utils.h"
#include "analytics/remoteconfig/lk_remote_config_net_work_param.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/no_destructor.h"
#include "platform/net/http_client.h"

namespace larkspur {

using platform::Value;

namespace {

// One client per kind of request, so a stalled fetch does not hold up the reports.
platform::HttpClient& fetchClient() {
  // The static client is never destroyed, so it outlives every queued request, which is why post
  // may capture it by reference.
  static platform::NoDestructor<platform::HttpClient> client;
  return *client;
}

platform::HttpClient& reportClient() {
  static platform::NoDestructor<platform::HttpClient> client;
  return *client;
}

constexpr double kConnectTimeout = 10;

void post(platform::HttpClient& client, const char* path, const Value& body, double timeout,
          LKRemoteConfigNetWork::Outcome (*check)(int64_t, std::string_view),
          LKRemoteConfigNetWork::Completion completion) {
  platform::DispatchQueue::global()->async([&client, path, body, timeout, check, completion = std::move(completion)] {
    auto hosts = LKCollectionHosts::current();
    LKRemoteConfigNetWork::Outcome outcome;
    // With no host configured, nothing is sent and the completion gets status 2 with this reason.
    if (hosts.primary.empty()) {
      outcome.error = "no collection host is configured";
    } else {
      platform::HttpRequest request;
      request.method = "POST";
      request.url = "https://" + hosts.primary + path;
      request.headers = {{"Content-Type", "application/json"}};
      if (auto text = LKUtils::JSONFragment(body)) request.body.assign(text->begin(), text->end());
      // The total timeout caps the connect timeout. For example, a 5 s timeout allows 5 s to
      // connect and 5 s in all, while a 30 s timeout allows 10 s to connect.
      request.connectTimeout = std::min(kConnectTimeout, timeout);
      request.totalTimeout = timeout;
      request.extraCAFile = hosts.caFile;
      // The fetch limit caps every answer, reports included, before the checker sees it.
      request.maxResponseBytes = LKRemoteConfigNetWork::kMaxFetchAnswerBytes;
      platform::HttpResponse response = client.send(request);
      if (response.error) {
        outcome.error = request.url + ": " + *response.error;
      } else {
        std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
        // The checker decides success from the status and the body, and its failure reasons gain
        // the URL just as transport errors do.
        outcome = check(response.status, text);
        if (outcome.error) outcome.error = request.url + ": " + *outcome.error;
      }
    }
    if (completion) completion(outcome.status, outcome.answer, outcome.error);
  });
}

}  // namespace

void LKRemoteConfigNetWork::fetchWithCompletionHandler(double timeout, Completion completion) {
  auto& param = LKRemoteConfigNetWorkParam::sharedInstance();
  // Refreshes the shared parameters first, so the fetch carries the current time and device facts.
  param.getNewestParam();
  fetchWithParam(param.param(), timeout, std::move(completion));
}

void LKRemoteConfigNetWork::fetchWithParam(const Value& param, double timeout, Completion completion) {
  post(fetchClient(), "/v1/fetch", param, timeout, &checkFetchAnswer, std::move(completion));
}

void LKRemoteConfigNetWork::reportWithParam(const Value& reports, double timeout, Completion completion) {
  post(reportClient(), "/ablog", reports, timeout, &checkReportAnswer, std::move(completion));
}

}  // namespace larkspur
