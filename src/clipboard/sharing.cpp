#include "clipboard/sharing.h"

namespace corvane::clipboard {

protocol::ClipboardPayload AnswerGet(platform::Clipboard* clip, const std::atomic<bool>* off) {
  if (SharingOff(off)) return protocol::ClipboardPayload{.text = {}, .off = true};
  protocol::ClipboardPayload p;
  if (clip == nullptr) return p;
  platform::ClipboardRead r = clip->ReadClipboard(platform::kNoClipboardSeq);
  if (r.Ok && r.Text.size() <= kMaxClipboardText) p.text = std::move(r.Text);
  return p;
}

bool ApplySync(platform::Clipboard* clip, const std::atomic<bool>* off, const std::string& text) {
  if (clip == nullptr || SharingOff(off) || !Shareable(text)) return false;
  (void)clip->WriteClipboard(text);
  return true;
}

ClipboardWatch::ClipboardWatch(platform::Clipboard* clip, const std::atomic<bool>* off)
    : clip_(clip), off_(off) {
  if (clip_ != nullptr) last_ = clip_->ReadClipboard(platform::kNoClipboardSeq).Seq;
}

std::optional<std::string> ClipboardWatch::Check() {
  if (clip_ == nullptr) return std::nullopt;
  platform::ClipboardRead r = clip_->ReadClipboard(last_);
  last_ = r.Seq;
  if (!r.Ok || !Shareable(r.Text) || SharingOff(off_)) return std::nullopt;
  return std::move(r.Text);
}

}  // namespace corvane::clipboard
