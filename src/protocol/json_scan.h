// A validating scanner that finds where JSON values begin and end without
// building them, so a value can be kept as the exact text it arrived in (an
// envelope payload: big integers and out-of-range floats travel unchanged).
// It accepts exactly what ParseJson accepts: strict syntax, any bytes of
// 0x80 and above inside strings, every \uXXXX escape (lone surrogates
// included), at most kJsonMaxDepth nested arrays and objects.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::protocol {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : s_(text) {}

  // Skips JSON white space from pos; returns the first other position.
  std::size_t SkipSpace(std::size_t pos) const;

  // The end of the value that starts exactly at pos, inside `depth` arrays
  // or objects already open; 0 when the text there is not a valid value
  // (Error() then says why). A value never ends at 0.
  std::size_t SkipValue(std::size_t pos, std::size_t depth);

  // Why the last SkipValue failed, and where.
  std::string_view Error() const { return error_; }
  std::size_t ErrorOffset() const { return errorAt_; }

 private:
  std::size_t fail(std::size_t at, std::string_view why);
  std::size_t skipString(std::size_t pos);
  std::size_t skipNumber(std::size_t pos);
  std::size_t skipLiteral(std::size_t pos, std::string_view word);
  std::size_t skipContainer(std::size_t pos, std::size_t depth);

  std::string_view s_;
  std::string_view error_;
  std::size_t errorAt_ = 0;
};

}  // namespace corvane::protocol
