// Errors are values: every fallible operation returns Result<T>, whose error
// carries the text that the protocol or the log shows.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane {

struct Error {
  std::string text;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  const std::string& what() const { return text; }
  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace corvane
