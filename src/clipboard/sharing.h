// The rules of clipboard sharing that the family and the streams' watcher
// share: which texts travel, and the watcher that pushes the host's changes
// to a client while it streams a window.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "protocol/messages.h"

namespace corvane::clipboard {

using protocol::kMaxClipboardText;

// A text travels when it is 1 to kMaxClipboardText bytes long.
inline bool Shareable(std::string_view text) {
  return !text.empty() && text.size() <= kMaxClipboardText;
}

// Whether sharing is switched off: `off` is the server's switch (null:
// never off).
inline bool SharingOff(const std::atomic<bool>* off) { return off != nullptr && off->load(); }

// The answer to "clipboard_get": `off` when sharing is off, else the
// clipboard's text when it is one to share (the host's own last write reads
// as none), else an empty text. `clip` may be null (no clipboard). Blocks on
// the provider.
protocol::ClipboardPayload AnswerGet(platform::Clipboard* clip, const std::atomic<bool>* off);

// An incoming "clipboard_sync": writes a shareable text while sharing is on.
// Answers whether it wrote (a failed write counts as written: clients are not
// told). Blocks on the provider.
bool ApplySync(platform::Clipboard* clip, const std::atomic<bool>* off, const std::string& text);

// The clipboard half of one window stream's watcher. It starts at the
// clipboard's current sequence number, so the text already there is not
// sent; each Check reads with the last number seen, which the answer then
// replaces, and yields the text to push when another program changed the
// clipboard to a shareable text while sharing is on. A change missed because
// the clipboard could not be read is not sent later.
//
// Not thread-safe: one per stream, used by that stream's task; both the
// constructor and Check block on the provider.
class ClipboardWatch {
 public:
  ClipboardWatch(platform::Clipboard* clip, const std::atomic<bool>* off);

  std::optional<std::string> Check();

  std::uint64_t lastSeq() const { return last_; }

 private:
  platform::Clipboard* clip_;
  const std::atomic<bool>* off_;
  std::uint64_t last_ = platform::kNoClipboardSeq;
};

}  // namespace corvane::clipboard
