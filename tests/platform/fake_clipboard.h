// A clipboard that follows the Windows provider's sequence rules: every
// change bumps the sequence number; ReadClipboard(since) is not ok when
// nothing changed since `since`, when the clipboard holds no text, or when
// the latest change is the host's own WriteClipboard. Records every write.
// Safe to use from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/fake_failures.h"

namespace corvane::testing {

class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(std::shared_ptr<FakeFailures> failures = std::make_shared<FakeFailures>())
      : failures_(std::move(failures)) {}

  // A change of the clipboard by another program: a new sequence number.
  void SetClipboard(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    hasText_ = true;
    ++seq_;
  }
  // Another program emptied the clipboard (no text on it).
  void ClearClipboard() {
    std::lock_guard lock(mu_);
    text_.clear();
    hasText_ = false;
    ++seq_;
  }
  std::vector<std::string> ClipboardWrites() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::uint64_t ClipboardSeq() const {
    std::lock_guard lock(mu_);
    return seq_;
  }

  platform::ClipboardRead ReadClipboard(std::uint64_t lastSeq) override {
    std::lock_guard lock(mu_);
    platform::ClipboardRead r{.Text = {}, .Seq = seq_, .Ok = false};
    if (seq_ == lastSeq || (ownSeq_ && *ownSeq_ == seq_) || !hasText_) return r;
    r.Text = text_;
    r.Ok = true;
    return r;
  }
  // A successful write becomes the clipboard's content under a new sequence
  // number that ReadClipboard then does not report (the host's own write).
  Result<> WriteClipboard(const std::string& text) override {
    std::lock_guard lock(mu_);
    writes_.push_back(text);
    if (auto f = failures_->Check(FakeOp::kWriteClipboard); !f) return f;
    text_ = text;
    hasText_ = true;
    ownSeq_ = ++seq_;
    return {};
  }

 private:
  std::shared_ptr<FakeFailures> failures_;
  mutable std::mutex mu_;
  std::string text_;
  bool hasText_ = false;
  std::uint64_t seq_ = 1;
  std::optional<std::uint64_t> ownSeq_;
  std::vector<std::string> writes_;
};

}  // namespace corvane::testing
