// The host's clipboard text.
//
// Any thread. Every change of the clipboard has a new sequence number; the
// host polls with the last number it has seen, and the clipboard answers Ok
// only for a change that is newer and was not the host's own WriteClipboard,
// so that text from a phone is not echoed back to it.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace corvane::platform {

// The number to read with when none has been seen yet: no clipboard ever
// answers it as its own.
inline constexpr std::uint64_t kNoClipboardSeq = ~std::uint64_t{0};

struct ClipboardRead {
  std::string Text;
  std::uint64_t Seq = 0;  // the clipboard's current sequence number, also when not Ok
  bool Ok = false;        // Text is a new change by another program
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual ClipboardRead ReadClipboard(std::uint64_t lastSeq) = 0;
  virtual Result<> WriteClipboard(const std::string& text) = 0;
};

}  // namespace corvane::platform
