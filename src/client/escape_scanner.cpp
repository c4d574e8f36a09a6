/*
 * Turns typed bytes into bytes to send, one state step per byte; a "~" held back by one Feed is
 * settled by the next.
 */
#include "client/escape_scanner.h"

namespace corvane::client {

EscapeScanner::Out EscapeScanner::Feed(std::string_view in) {
  Out out;
  // The extra byte is for a tilde held over from the previous call.
  out.send.reserve(in.size() + 1);
  for (char c : in) {
    if (tilde_) {
      tilde_ = false;
      if (c == '.') {
        out.detach = true;
        return out;
      }
      out.send.push_back('~');
      if (c == '~') {
        atLineStart_ = false;
        continue;
      }
    } else if (atLineStart_ && c == '~') {
      tilde_ = true;
      continue;
    }
    out.send.push_back(c);
    atLineStart_ = c == '\r' || c == '\n';
  }
  return out;
}

}  // namespace corvane::client
