// An account service for tests of the chain agent: it rotates refresh
// tokens ("rt-1" → "rt-2" → ...), hands out matching access tokens, serves
// the chain it was given to the holder of the current access token, and can
// be told to answer either request otherwise.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/client.h"
#include "account/loopback_service.h"
#include "devicechain/record.h"
#include "protocol/json.h"

namespace corvane::testing {

class FakeAccountService {
 public:
  FakeAccountService() : svc_([this](const ServiceRequest& r) { return answer(r); }) {}

  std::string BaseURL() const { return svc_.BaseURL(); }
  LoopbackService& Loopback() { return svc_; }

  void SetChain(std::vector<devicechain::Record> records) {
    std::lock_guard lock(mu_);
    records_ = std::move(records);
  }
  // A fixed answer for one of the two requests; nullopt: the normal one.
  void SetRefreshReply(std::optional<ServiceReply> r) {
    std::lock_guard lock(mu_);
    refreshReply_ = std::move(r);
  }
  void SetChainReply(std::optional<ServiceReply> r) {
    std::lock_guard lock(mu_);
    chainReply_ = std::move(r);
  }
  // The refresh tokens presented, in order.
  std::vector<std::string> RefreshTokensSeen() {
    std::lock_guard lock(mu_);
    return tokensSeen_;
  }
  std::size_t ChainRequests() {
    std::lock_guard lock(mu_);
    return chainRequests_;
  }

 private:
  ServiceReply answer(const ServiceRequest& r) {
    std::lock_guard lock(mu_);
    if (r.target == "/v1/token/refresh") {
      auto req = protocol::FromJson<account::RefreshRequest>(r.body);
      tokensSeen_.push_back(req ? req->refresh_token : "<bad body>");
      if (refreshReply_) return *refreshReply_;
      ++issued_;
      account::RefreshResult res{"active", "at-" + std::to_string(issued_), 1700000000 + issued_,
                                 "rt-" + std::to_string(issued_ + 1)};
      return Json(200, protocol::ToJson(res));
    }
    if (r.target == "/v1/chain") {
      ++chainRequests_;
      if (chainReply_) return *chainReply_;
      if (r.authorization != "Bearer at-" + std::to_string(issued_))
        return Json(401, R"({"error":"bad access token"})");
      return Json(200, protocol::ToJson(account::ChainAnswer{records_}));
    }
    return Json(404, R"({"error":"no such route"})");
  }

  std::mutex mu_;
  std::vector<devicechain::Record> records_;
  std::optional<ServiceReply> refreshReply_, chainReply_;
  std::vector<std::string> tokensSeen_;
  std::size_t chainRequests_ = 0;
  int issued_ = 0;
  LoopbackService svc_;  // last: its thread calls answer()
};

}  // namespace corvane::testing
