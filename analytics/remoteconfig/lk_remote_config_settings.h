#pragma once
// LKRemoteConfigSettings: how the remote configuration fetches. A public header (needs nothing
// but the C++ library).

namespace larkspur {

class LKRemoteConfigSettings {
 public:
  // Seconds; the server sets it through the imprint ("ucc"). Kept for the host to consult.
  double minimumFetchInterval() const { return minimumFetchInterval_; }
  void setMinimumFetchInterval(double seconds) { minimumFetchInterval_ = seconds; }
  // Seconds a fetch or an exposure report may take in all before it counts as failed.
  double fetchTimeout() const { return fetchTimeout_; }
  void setFetchTimeout(double seconds) { fetchTimeout_ = seconds; }
  // Whether a fetched configuration is activated as soon as it is ready.
  bool activateAfterFetch() const { return activateAfterFetch_; }
  void setActivateAfterFetch(bool activate) { activateAfterFetch_ = activate; }

 private:
  double minimumFetchInterval_ = 30;
  double fetchTimeout_ = 60;
  bool activateAfterFetch_ = false;
};

}  // namespace larkspur
