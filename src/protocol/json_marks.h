// Marks for the JSON codec that Boost.Describe cannot express.
//
// Every wire record is a plain struct whose member names are its JSON keys,
// described with BOOST_DESCRIBE_STRUCT in wire order. Members that the JSON
// rules leave out when empty are named once with CORVANE_JSON_OMIT_EMPTY
// next to the description; the codec finds the mark by argument-dependent
// lookup of jsonOmitEmpty(const T*, name). List members that the wire always
// carries as a list, [] when empty instead of null, are named with
// CORVANE_JSON_EMPTY_LIST (jsonEmptyList(const T*, name)).
#pragma once

#include <algorithm>
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::protocol {

// A byte string: standard base64 with padding on the wire ("" when empty). A
// byte string that can be absent (null on the wire) is std::optional<Bytes>.
using Bytes = std::vector<std::uint8_t>;

// A JSON value kept as its raw text (an envelope payload). Empty means absent.
struct RawJson {
  std::string text;
  bool empty() const { return text.empty(); }
  bool operator==(const RawJson&) const = default;
};

// Default: no member is omitted when empty.
template <class T>
constexpr bool jsonOmitEmpty(const T*, std::string_view) {
  return false;
}

// Default: an empty list is written as null.
template <class T>
constexpr bool jsonEmptyList(const T*, std::string_view) {
  return false;
}

}  // namespace corvane::protocol

#define CORVANE_JSON_OMIT_EMPTY(Type, ...)                                            \
  [[maybe_unused]] inline bool jsonOmitEmpty(const Type*, std::string_view name) {    \
    static constexpr std::string_view kNames[] = {__VA_ARGS__};                       \
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames); \
  }

#define CORVANE_JSON_EMPTY_LIST(Type, ...)                                            \
  [[maybe_unused]] inline bool jsonEmptyList(const Type*, std::string_view name) {    \
    static constexpr std::string_view kNames[] = {__VA_ARGS__};                       \
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames); \
  }
