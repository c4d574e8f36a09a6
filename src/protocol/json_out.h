// The low-level JSON writer behind protocol::ToJson: compact output by the
// wire rules (HTML-safe string escaping, U+FFFD for invalid UTF-8, shortest
// round-trip floats). It knows nothing of records; json.h walks them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::protocol {

class JsonOut {
 public:
  JsonOut() = default;
  explicit JsonOut(std::string initial) : out_(std::move(initial)) {}

  // Structural characters and literals, written as given.
  void Raw(char c) { out_.push_back(c); }
  void Raw(std::string_view s) { out_.append(s); }

  void Null() { out_.append("null"); }
  void Bool(bool b) { out_.append(b ? "true" : "false"); }
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // Shortest text that reads back as the same double, in the layout of Go's
  // encoding/json (fixed notation for 1e-6 <= |v| < 1e21, else "1e+21",
  // "1e-7"). A NaN or an infinity marks the output failed and writes null.
  void Double(double v);
  // A quoted, escaped string. Invalid UTF-8 bytes each become \ufffd.
  void String(std::string_view s);
  // Standard base64 with padding, quoted; "" when empty.
  void Base64(std::span<const std::uint8_t> bytes);

  // Set when a value could not be encoded; the text is then unusable.
  void SetFailed(std::string why) {
    if (error_.empty()) error_ = std::move(why);
  }
  bool Failed() const { return !error_.empty(); }
  const std::string& ErrorText() const { return error_; }

  std::string& Buffer() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  std::string error_;
};

// Re-indents compact JSON exactly as Go's json.Indent(dst, src, "", "  ")
// does: one member or element per line, "key": value, empty [] and {} kept
// on one line, no trailing newline; white space outside strings is dropped.
// The input must be valid JSON.
std::string IndentJson(std::string_view compact);

}  // namespace corvane::protocol
