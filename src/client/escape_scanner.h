// The escape of an interactive terminal client, as ssh has it: "~." typed
// at the start of a line (after a newline or carriage return, or as the
// very first input) ends the attachment, "~~" there sends one "~", and a
// "~" followed by anything else goes out unchanged with what followed.
// Everything else passes through untouched. Input may arrive split at any
// byte; a "~" at the end of one read waits for the next.
#pragma once

#include <string>
#include <string_view>

namespace corvane::client {

class EscapeScanner {
 public:
  struct Out {
    std::string send;     // the bytes to send to the session, in order
    bool detach = false;  // "~." was typed; bytes after it are not looked at
  };

  Out Feed(std::string_view in);

 private:
  bool atLineStart_ = true;
  bool tilde_ = false;  // a "~" at the start of a line is held back
};

}  // namespace corvane::client
