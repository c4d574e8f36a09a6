// Errors of the account-service client.
//
// Every failure of a request is an Error. An answer of the service other
// than 200 carries its HTTP status and the service's text; the client's own
// failures (no answer, an answer it cannot read, a bad URL) carry status 0
// and one of the fixed texts below, so callers recognise them by equality.
#pragma once

#include <expected>
#include <string>

namespace corvane::account {

// No answer from the service: not reachable, timed out or cancelled.
inline constexpr char kUnreachableText[] = "连不上账号服务，请检查网络";
// A 200 answer whose body does not decode.
inline constexpr char kUndecodableText[] = "账号服务返回的内容看不懂，App 可能需要更新";

struct Error {
  int Status = 0;   // HTTP status of the service's answer; 0 for the client's own failures
  std::string Msg;  // the text shown for the error

  const std::string& text() const { return Msg; }
  // Two errors match when both status and text are equal.
  bool Is(const Error& other) const { return *this == other; }
  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline Error ErrUnreachable() { return Error{0, kUnreachableText}; }
inline Error ErrUndecodable() { return Error{0, kUndecodableText}; }

inline bool IsUnreachable(const Error& e) { return e.Is(ErrUnreachable()); }
// The service answered that the session is no longer signed in.
inline bool IsSignedOut(const Error& e) { return e.Status == 401; }

// Overwrites a text that held a secret (a token) and empties it.
void WipeText(std::string& s);

}  // namespace corvane::account
