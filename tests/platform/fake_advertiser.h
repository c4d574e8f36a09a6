// A service advertiser that records what is published and withdrawn, and a
// provider that offers it (and nothing else: no desktop, no lock state).
// Safe to use from several threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/provider.h"
#include "platform/service_advertiser.h"

namespace corvane::testing {

class FakeAdvertiser final : public platform::ServiceAdvertiser {
 public:
  struct Service {
    std::string name;
    std::string type;
    int port = 0;
    std::map<std::string, std::string> txt;
    bool withdrawn = false;
    bool operator==(const Service&) const = default;
  };

  // Non-empty: AdvertiseService fails with this text.
  void Fail(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  // Every service published so far, in order.
  std::vector<Service> Services() const {
    std::lock_guard lock(mu_);
    return services_;
  }
  // Waits up to `bound` until `n` services were published; false if not.
  template <class Duration>
  bool WaitForServices(std::size_t n, Duration bound) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return services_.size() >= n; });
  }

  Result<std::function<void()>> AdvertiseService(
      const std::string& name, const std::string& serviceType, int port,
      const std::map<std::string, std::string>& txt) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(mu_);
      if (!failure_.empty()) return corvane::Fail(failure_);
      index = services_.size();
      services_.push_back({name, serviceType, port, txt, false});
    }
    cv_.notify_all();
    // Called before the provider (which owns this) goes, as the interface says.
    return std::function<void()>([this, index] {
      std::lock_guard lock(mu_);
      services_[index].withdrawn = true;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Service> services_;
  std::string failure_;
};

class AdvertisingProvider final : public platform::Provider {
 public:
  platform::ServiceAdvertiser* advertiser() override { return &adv_; }
  FakeAdvertiser& fakeAdvertiser() { return adv_; }

 private:
  FakeAdvertiser adv_;
};

}  // namespace corvane::testing
