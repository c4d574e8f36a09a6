// The JSON codec of the wire protocol.
//
// Writing: ToJson / TryToJson / ToJsonIndent walk a value and write compact
// JSON by the wire rules:
//   - described structs (BOOST_DESCRIBE_STRUCT) become objects with members in
//     described order; a member named in CORVANE_JSON_OMIT_EMPTY is left out
//     when it is "empty": false, numeric zero, empty string, empty list or map,
//     empty bytes or RawJson, absent std::optional (a present optional is
//     always written, even when it holds "" or 0). Structs are never empty.
//   - std::vector and std::map<std::string, V> that are empty are written as
//     null, but a list member named in CORVANE_JSON_EMPTY_LIST as []; maps in
//     key order.
//   - Bytes (std::vector<uint8_t>) as standard padded base64; empty bytes are
//     present and written as "". A byte string that may be absent is a
//     std::optional<Bytes>, written as null when absent.
//   - RawJson verbatim (null when empty); std::optional absent as null.
//   - strings escaped as in JsonOut::String; doubles in shortest round-trip
//     form. NaN and infinities cannot be encoded: TryToJson reports them,
//     ToJson then returns an empty string.
//   ToJsonIndent gives the layout of Go's json.MarshalIndent(v, "", "  ").
//
// Reading: FromJson / FromJsonInto parse with Boost.JSON (invalid UTF-8
// accepted, an escaped lone surrogate read as U+FFFD, doubles correctly
// rounded, depth at most kJsonMaxDepth) and map the value:
//   - member names match exactly first, else without regard to ASCII case;
//     unknown members are ignored; of a repeated member the last one wins;
//     missing members and JSON null leave a field as it was (null clears a
//     list or map and resets an optional).
//   - a value of the wrong kind fails the whole decode: a string for a
//     number, a number with a fraction or out of range for an integer, a
//     negative number for an unsigned field, anything but true/false for bool.
//     A number without fraction written as 5.0 is accepted for an integer.
//   - Bytes from padded standard base64 (anything else fails); RawJson gets
//     the value re-encoded compactly by the writer's rules.
//
// Custom leaf types (a time type, an enum with a string form, ...) hook in by
// free functions in the type's own namespace, found by argument-dependent
// lookup. Each is optional; a type used in a record needs the first and the
// third:
//   void jsonWriteValue(corvane::protocol::JsonOut& out, const T& v);
//       write exactly one JSON value (e.g. out.String(text));
//   bool jsonIsEmpty(const T& v);
//       what "empty" means for CORVANE_JSON_OMIT_EMPTY (default: never);
//   corvane::Result<> jsonReadValue(const boost::json::value& j, T& v);
//       read one value; j may be null (leave v alone to match the rules).
//       The error text becomes part of the decode error.
// Hooks win over the struct description, so a described struct can choose
// its own form. Lookup is by argument-dependent lookup only, so a type of
// namespace std (std::chrono::time_point, ...) needs a small wrapper struct
// of our own to carry the hooks.
#pragma once

#include <array>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/json_marks.h"
#include "protocol/json_out.h"
#include "util/error.h"

namespace corvane::protocol {

inline constexpr std::size_t kJsonMaxDepth = 64;

// Parses one JSON document: strict syntax, invalid UTF-8 accepted, numbers
// read exactly (correctly rounded doubles), nesting at most kJsonMaxDepth.
Result<boost::json::value> ParseJson(std::string_view text, boost::json::storage_ptr sp = {});

// Writes a parsed value by the writer's rules (member order kept).
void WriteJsonValue(JsonOut& out, const boost::json::value& v);

namespace json_detail {

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

template <class T>
concept HasWriteHook = requires(JsonOut& o, const T& v) {
  jsonWriteValue(o, v);
};
template <class T>
concept HasEmptyHook = requires(const T& v) {
  { jsonIsEmpty(v) } -> std::convertible_to<bool>;
};
template <class T>
concept HasReadHook = requires(const boost::json::value& j, T& v) {
  { jsonReadValue(j, v) } -> std::same_as<Result<>>;
};

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                         boost::describe::mod_inherited>;
template <class T>
inline constexpr std::size_t kMemberCount = boost::mp11::mp_size<Members<T>>::value;

template <class>
inline constexpr bool kAlwaysFalse = false;

// Per record, computed once: member names, their quoted keys and marks.
template <class T>
struct MemberTable {
  std::array<std::string_view, kMemberCount<T>> names{};
  std::array<std::string, kMemberCount<T>> keys{};  // "\"name\":"
  std::array<bool, kMemberCount<T>> omit{};
  std::array<bool, kMemberCount<T>> emptyList{};

  static const MemberTable& Get() {
    static const MemberTable table = [] {
      MemberTable t;
      std::size_t i = 0;
      boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        t.names[i] = D.name;
        JsonOut key;
        key.String(D.name);
        key.Raw(':');
        t.keys[i] = key.Take();
        t.omit[i] = jsonOmitEmpty(static_cast<const T*>(nullptr), std::string_view(D.name));
        t.emptyList[i] = jsonEmptyList(static_cast<const T*>(nullptr), std::string_view(D.name));
        ++i;
      });
      return t;
    }();
    return table;
  }
};

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return v.empty();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v.is_null();
  } else if constexpr (HasEmptyHook<T>) {
    return jsonIsEmpty(v);
  } else {
    return false;
  }
}

template <class T>
void writeAny(JsonOut& out, const T& v);

template <class T>
void writeStruct(JsonOut& out, const T& v) {
  const auto& table = MemberTable<T>::Get();
  out.Raw('{');
  bool first = true;
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    std::size_t k = i++;
    const auto& m = v.*D.pointer;
    if (table.omit[k] && isEmpty(m)) return;
    if (!first) out.Raw(',');
    first = false;
    out.Raw(table.keys[k]);
    using M = std::decay_t<decltype(m)>;
    if constexpr (IsVector<M>::value && !std::is_same_v<M, Bytes>) {
      if (table.emptyList[k] && m.empty()) return out.Raw("[]");
    }
    writeAny(out, m);
  });
  out.Raw('}');
}

template <class T>
void writeAny(JsonOut& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    out.Uint(v);
  } else if constexpr (std::is_same_v<T, double>) {
    out.Double(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    out.String(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out.Base64(v);
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) return out.Null();
    out.Raw('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.Raw(',');
      writeAny(out, v[i]);
    }
    out.Raw(']');
  } else if constexpr (IsStringMap<T>::value) {
    if (v.empty()) return out.Null();
    out.Raw('{');
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out.Raw(',');
      first = false;
      out.String(key);
      out.Raw(':');
      writeAny(out, value);
    }
    out.Raw('}');
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return out.Null();
    writeAny(out, *v);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (v.empty()) return out.Null();
    out.Raw(v.text);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    WriteJsonValue(out, v);
  } else if constexpr (HasWriteHook<T>) {
    jsonWriteValue(out, v);
  } else if constexpr (Described<T>) {
    writeStruct(out, v);
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON form: describe the struct or add jsonWriteValue");
  }
}

// ---- reading ----

// Where a decode failed: the message and the member path, innermost first.
struct ReadCtx {
  std::string what;
  std::vector<std::string> path;
};

Error finishError(ReadCtx&& c);
bool typeError(ReadCtx& c, const boost::json::value& j, std::string_view want);
bool readSigned(const boost::json::value& j, std::int64_t lo, std::int64_t hi, std::int64_t& out,
                std::string_view name, ReadCtx& c);
bool readUnsigned(const boost::json::value& j, std::uint64_t hi, std::uint64_t& out,
                  std::string_view name, ReadCtx& c);
bool readDouble(const boost::json::value& j, double& out, ReadCtx& c);
bool readBool(const boost::json::value& j, bool& out, ReadCtx& c);
bool readString(const boost::json::value& j, std::string& out, ReadCtx& c);
bool readBase64(const boost::json::value& j, Bytes& out, ReadCtx& c);
bool readRaw(const boost::json::value& j, RawJson& out, ReadCtx& c);
int findMember(const std::string_view* names, std::size_t n, std::string_view key);
std::string indexSegment(std::size_t i);  // "[i]"

template <class I>
constexpr std::string_view intName() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "int8" : "uint8";
    case 2:
      return s ? "int16" : "uint16";
    case 4:
      return s ? "int32" : "uint32";
    default:
      return s ? "int64" : "uint64";
  }
}

template <class T>
bool readAny(const boost::json::value& j, T& v, ReadCtx& c);

template <class T>
bool readStruct(const boost::json::value& j, T& v, ReadCtx& c) {
  if (j.is_null()) return true;
  if (!j.is_object()) return typeError(c, j, "object");
  constexpr std::size_t n = kMemberCount<T>;
  if constexpr (n > 0) {
    const auto& table = MemberTable<T>::Get();
    for (const auto& kv : j.get_object()) {
      int idx =
          findMember(table.names.data(), n, std::string_view(kv.key().data(), kv.key().size()));
      if (idx < 0) continue;
      bool ok = true;
      boost::mp11::mp_with_index<n>(static_cast<std::size_t>(idx), [&](auto I) {
        using D = boost::mp11::mp_at_c<Members<T>, decltype(I)::value>;
        ok = readAny(kv.value(), v.*D::pointer, c);
      });
      if (!ok) {
        c.path.emplace_back(table.names[static_cast<std::size_t>(idx)]);
        return false;
      }
    }
  }
  return true;
}

template <class T>
bool readAny(const boost::json::value& j, T& v, ReadCtx& c) {
  if constexpr (std::is_same_v<T, bool>) {
    return readBool(j, v, c);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t x = 0;
    if (j.is_null()) return true;
    if (!readSigned(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x,
                    intName<T>(), c))
      return false;
    v = static_cast<T>(x);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t x = 0;
    if (j.is_null()) return true;
    if (!readUnsigned(j, std::numeric_limits<T>::max(), x, intName<T>(), c)) return false;
    v = static_cast<T>(x);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    return j.is_null() || readDouble(j, v, c);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return readString(j, v, c);
  } else if constexpr (IsVector<T>::value) {
    if (j.is_null()) {
      v.clear();
      return true;
    }
    if constexpr (std::is_same_v<T, Bytes>) {
      if (j.is_string()) return readBase64(j, v, c);
    }
    if (!j.is_array()) return typeError(c, j, std::is_same_v<T, Bytes> ? "bytes" : "array");
    const auto& arr = j.get_array();
    v.clear();
    v.resize(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) {
      if (!readAny(arr[i], v[i], c)) {
        c.path.push_back(indexSegment(i));
        return false;
      }
    }
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    if (j.is_null()) {
      v.clear();
      return true;
    }
    if (!j.is_object()) return typeError(c, j, "object");
    for (const auto& kv : j.get_object()) {
      std::string key(kv.key().data(), kv.key().size());
      if (!readAny(kv.value(), v[key], c)) {
        c.path.push_back(std::move(key));
        return false;
      }
    }
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      v.reset();
      return true;
    }
    if (!v) v.emplace();
    return readAny(j, *v, c);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return readRaw(j, v, c);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    v = j;
    return true;
  } else if constexpr (HasReadHook<T>) {
    auto r = jsonReadValue(j, v);
    if (!r) {
      c.what = r.error().text;
      return false;
    }
    return true;
  } else if constexpr (Described<T>) {
    return readStruct(j, v, c);
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON form: describe the struct or add jsonReadValue");
  }
}

}  // namespace json_detail

// Compact JSON of v, or an error when v holds a value JSON cannot carry.
template <class T>
Result<std::string> TryToJson(const T& v) {
  JsonOut out;
  json_detail::writeAny(out, v);
  if (out.Failed()) return Fail(out.ErrorText());
  return out.Take();
}

// Compact JSON of v; empty when v cannot be encoded (see TryToJson).
template <class T>
std::string ToJson(const T& v) {
  auto r = TryToJson(v);
  return r ? std::move(*r) : std::string();
}

// Appends the compact JSON of v to out (no failure check; see JsonOut::Failed).
template <class T>
void WriteJson(JsonOut& out, const T& v) {
  json_detail::writeAny(out, v);
}

// Two-space indented JSON, laid out as Go's json.MarshalIndent(v, "", "  ").
template <class T>
std::string ToJsonIndent(const T& v) {
  std::string compact = ToJson(v);
  return compact.empty() ? compact : IndentJson(compact);
}

// Maps an already parsed value into out by the reading rules.
template <class T>
Result<> FromJsonValue(const boost::json::value& j, T& out) {
  json_detail::ReadCtx c;
  if (!json_detail::readAny(j, out, c))
    return std::unexpected(json_detail::finishError(std::move(c)));
  return {};
}

// Decodes text into out; members missing from text keep their value.
template <class T>
Result<> FromJsonInto(std::string_view text, T& out) {
  unsigned char buf[4096];
  boost::json::monotonic_resource mr(buf, sizeof buf);
  auto j = ParseJson(text, boost::json::storage_ptr(&mr));
  if (!j) return std::unexpected(j.error());
  return FromJsonValue(*j, out);
}

template <class T>
Result<T> FromJson(std::string_view text) {
  T v{};
  auto r = FromJsonInto(text, v);
  if (!r) return std::unexpected(r.error());
  return v;
}

}  // namespace corvane::protocol
