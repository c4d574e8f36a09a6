// Parsing and the non-template halves of the reading rules of json.h.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "protocol/json.h"
#include "util/base64.h"

namespace corvane::protocol {
namespace {

namespace bj = boost::json;

// Builds a boost::json::value like Boost's own parser, except that doubles
// are converted again from their text with std::from_chars: Boost 1.81's
// fast conversion is off by one unit in the last place for many inputs,
// which would break the round trip of shortest-form floats.
struct PreciseHandler {
  // Boost's basic_parser reads these four limits from its handler and reports an error when input
  // exceeds them.
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  // Holds finished values until their container closes: children are pushed first, then
  // push_object(n) or push_array(n) folds the top n entries into one value.
  bj::value_stack st;
  // Text of the number being read, gathered over on_number_part calls. Each final number callback
  // clears it, or its digits would run into the next number.
  std::string number;

  PreciseHandler() = default;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    // Partial text waits on the stack until push_key or push_string joins it with the last piece.
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    // Integers are exact as parsed, so the collected text is just dropped.
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code&) {
    // s is the last piece of the number; earlier pieces are already in the buffer, so the full
    // text exists from here on.
    number.append(s.data(), s.size());
    double exact = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (r.ec == std::errc()) {
      d = exact;
    } else if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as a signed zero; overflow as an infinity, which no
      // field accepts and the writer refuses.
      bool negative = !number.empty() && number[0] == '-';
      // from_chars gives the same error for both directions and leaves exact unchanged, so the
      // parser's own approximation decides: 1e400 arrives as a huge value or infinity, 1e-400 as
      // something near zero.
      bool overflow = std::isinf(d) || std::fabs(d) >= 1;
      d = overflow ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
    }
    number.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

std::string_view kindName(const bj::value& j) {
  switch (j.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "bool";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return "number";
    case bj::kind::string:
      return "string";
    case bj::kind::array:
      return "array";
    case bj::kind::object:
      return "object";
  }
  return "value";
}

// Returns false so that a reader can record the reason and leave in one return statement.
bool fail(json_detail::ReadCtx& c, std::string what) {
  c.what = std::move(what);
  return false;
}

// Uses the wire writer, so messages show a number in the form it would have on the wire.
std::string numberText(const bj::value& j) {
  JsonOut o;
  WriteJsonValue(o, j);
  return o.Take();
}

// Folds A to Z alone; bytes of multi-byte characters must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape \uXXXX at s[i], or -1.
int escapedUnit(std::string_view s, std::size_t i) {
  // The length test comes first, so an escape cut off by the end of the text gives -1 instead of
  // reading past it.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Boost.JSON 1.81 refuses escaped surrogates that do not form a pair; the
// wire rules read each of them as U+FFFD. Returns the text with every lone
// surrogate escape replaced by \ufffd, or nullopt when there was none.
// Backslashes occur only inside strings in valid JSON, so pairing them from
// the left finds every escape without tracking strings.
std::optional<std::string> replaceLoneSurrogates(std::string_view s) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    int u = escapedUnit(s, i);
    if (u < 0xD800 || u > 0xDFFF) {
      i += 2;
      continue;
    }
    // A low surrogate in first place gets no partner lookup and counts as lone.
    int next = u <= 0xDBFF ? escapedUnit(s, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 12;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out.append("\\ufffd");
    changed = true;
    i += 6;
    copied = i;
  }
  if (!changed) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

Result<bj::value> parseOnce(std::string_view text, const bj::storage_ptr& sp) {
  bj::parse_options opt;
  opt.max_depth = kJsonMaxDepth;
  opt.allow_invalid_utf8 = true;
  try {
    bj::basic_parser<PreciseHandler> p(opt);
    // Must come before parsing, so that the values are allocated from the caller's storage.
    p.handler().st.reset(sp);
    bj::error_code ec;
    // The false says that no more input follows, which makes a truncated document an error instead
    // of a pause.
    std::size_t n = p.write_some(false, text.data(), text.size(), ec);
    // The parser stops after one complete value; for "1 2" it stops before the 2, and the leftover
    // is refused.
    if (!ec && n < text.size()) ec = bj::error::extra_data;
    if (ec) return Fail("json: " + ec.message());
    return p.handler().st.release();
  } catch (const std::exception& e) {
    // Exceptions such as a failed allocation are turned into the same kind of result as a syntax
    // error.
    return Fail(std::string("json: ") + e.what());
  }
}

}  // namespace

Result<bj::value> ParseJson(std::string_view text, bj::storage_ptr sp) {
  auto v = parseOnce(text, sp);
  if (v) return v;
  // Only a failed parse pays for the surrogate repair.
  if (auto fixed = replaceLoneSurrogates(text)) {
    if (auto again = parseOnce(*fixed, sp)) return again;
  }
  // If the repaired text fails too, the first error is returned, because it describes the text the
  // caller passed.
  return v;
}

// Recurses once per nesting level; for values from ParseJson the depth is bounded by
// kJsonMaxDepth. A non-finite double deep inside marks the whole writer failed, so callers check
// out.Failed() afterwards.
void WriteJsonValue(JsonOut& out, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return out.Null();
    case bj::kind::bool_:
      return out.Bool(v.get_bool());
    case bj::kind::int64:
      return out.Int(v.get_int64());
    case bj::kind::uint64:
      return out.Uint(v.get_uint64());
    case bj::kind::double_:
      return out.Double(v.get_double());
    case bj::kind::string:
      return out.String(std::string_view(v.get_string().data(), v.get_string().size()));
    case bj::kind::array: {
      out.Raw('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.Raw(',');
        first = false;
        WriteJsonValue(out, e);
      }
      out.Raw(']');
      return;
    }
    case bj::kind::object: {
      out.Raw('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out.Raw(',');
        first = false;
        out.String(std::string_view(kv.key().data(), kv.key().size()));
        out.Raw(':');
        WriteJsonValue(out, kv.value());
      }
      out.Raw('}');
      return;
    }
  }
}

namespace json_detail {

Error finishError(ReadCtx&& c) {
  std::string text = "json: " + c.what;
  if (!c.path.empty()) {
    std::string path;
    // Segments are stored innermost first and read backwards here. Stored as "[2]", "items",
    // "body", they give body.items[2]: a dot goes before a name but not before an index.
    for (auto it = c.path.rbegin(); it != c.path.rend(); ++it) {
      if (!path.empty() && (*it)[0] != '[') path.push_back('.');
      path += *it;
    }
    text += " (at " + path + ")";
  }
  return Error(std::move(text));
}

bool typeError(ReadCtx& c, const bj::value& j, std::string_view want) {
  return fail(c, "cannot decode " + std::string(kindName(j)) + " into " + std::string(want));
}

// Converts to 64 bits first and checks the target's own range last, so 300 with hi = 127 is stored
// in out and then refused. After a false return, out must not be used. Null is a type error here,
// unlike in readBool and readString.
bool readSigned(const bj::value& j, std::int64_t lo, std::int64_t hi, std::int64_t& out,
                std::string_view name, ReadCtx& c) {
  auto range = [&] {
    return fail(c, "number " + numberText(j) + " overflows " + std::string(name));
  };
  switch (j.kind()) {
    case bj::kind::int64:
      out = j.get_int64();
      break;
    case bj::kind::uint64:
      // Compared before the cast, since a value above the int64 maximum would turn negative; this
      // relies on hi not being negative.
      if (j.get_uint64() > static_cast<std::uint64_t>(hi)) return range();
      out = static_cast<std::int64_t>(j.get_uint64());
      break;
    case bj::kind::double_: {
      double d = j.get_double();
      // Whole values in float form pass, so 1e3 reads as 1000 while 1.5 is refused. An infinity
      // equals its own truncation and is caught by the next test.
      if (std::trunc(d) != d) return fail(c, "number " + numberText(j) + " is not an integer");
      // 2^63 is exact as a double but the int64 maximum is not, hence the strict upper bound. The
      // test must precede the cast, which is undefined for values out of range.
      if (!(d >= -0x1p63 && d < 0x1p63)) return range();
      out = static_cast<std::int64_t>(d);
      break;
    }
    default:
      return typeError(c, j, name);
  }
  if (out < lo || out > hi) return range();
  return true;
}

bool readUnsigned(const bj::value& j, std::uint64_t hi, std::uint64_t& out, std::string_view name,
                  ReadCtx& c) {
  auto range = [&] {
    return fail(c, "number " + numberText(j) + " overflows " + std::string(name));
  };
  switch (j.kind()) {
    case bj::kind::int64:
      // A negative number would wrap to a huge unsigned one, so it is refused before the cast.
      if (j.get_int64() < 0) return range();
      out = static_cast<std::uint64_t>(j.get_int64());
      break;
    case bj::kind::uint64:
      out = j.get_uint64();
      break;
    case bj::kind::double_: {
      double d = j.get_double();
      if (std::trunc(d) != d) return fail(c, "number " + numberText(j) + " is not an integer");
      // Same reasoning as in readSigned, with 2^64 as the exclusive bound; -0.0 passes and becomes
      // 0.
      if (!(d >= 0 && d < 0x1p64)) return range();
      out = static_cast<std::uint64_t>(d);
      break;
    }
    default:
      return typeError(c, j, name);
  }
  if (out > hi) return range();
  return true;
}

bool readDouble(const bj::value& j, double& out, ReadCtx& c) {
  switch (j.kind()) {
    case bj::kind::int64:
      // Integers beyond 2^53 may be rounded to the nearest double without an error.
      out = static_cast<double>(j.get_int64());
      return true;
    case bj::kind::uint64:
      out = static_cast<double>(j.get_uint64());
      return true;
    case bj::kind::double_:
      // Catches the infinity that the parser stores for a literal too large for a double.
      if (!std::isfinite(j.get_double())) return fail(c, "number overflows float64");
      out = j.get_double();
      return true;
    default:
      return typeError(c, j, "float64");
  }
}

bool readBool(const bj::value& j, bool& out, ReadCtx& c) {
  // Null counts as success and leaves out with the value it had; readString does the same.
  if (j.is_null()) return true;
  if (!j.is_bool()) return typeError(c, j, "bool");
  out = j.get_bool();
  return true;
}

bool readString(const bj::value& j, std::string& out, ReadCtx& c) {
  if (j.is_null()) return true;
  if (!j.is_string()) return typeError(c, j, "string");
  out.assign(j.get_string().data(), j.get_string().size());
  return true;
}

bool readBase64(const bj::value& j, Bytes& out, ReadCtx& c) {
  // The caller must have checked that j is a string, because get_string does not report a mismatch
  // as an error.
  const auto& s = j.get_string();
  auto bytes = util::Base64Decode(std::string_view(s.data(), s.size()));
  if (!bytes) return fail(c, "illegal base64 data");
  out = std::move(*bytes);
  return true;
}

bool readRaw(const bj::value& j, RawJson& out, ReadCtx& c) {
  JsonOut o;
  // The text is written anew from the parsed value, not cut from the input, so spacing and number
  // spelling can change: { "a" : 1.0 } is kept as {"a":1}. A null becomes the four letters null,
  // which RawJson does not count as empty.
  WriteJsonValue(o, j);
  if (o.Failed()) return fail(c, o.ErrorText());
  out.text = o.Take();
  return true;
}

std::string indexSegment(std::size_t i) {
  char buf[24];
  buf[0] = '[';
  // The end is one short of the buffer to leave room for the bracket; 20 digits, the 64-bit
  // maximum, fit.
  auto r = std::to_chars(buf + 1, buf + sizeof buf - 1, i);
  *r.ptr = ']';
  return std::string(buf, r.ptr + 1);
}

int findMember(const std::string_view* names, std::size_t n, std::string_view key) {
  // The exact pass runs over all names first, so with names ID and id the key "id" gives 1,
  // although a case-blind search would stop at 0. The key "Id" matches neither exactly and gives 0
  // in the second pass.
  for (std::size_t i = 0; i < n; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (asciiEqualFold(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace json_detail
}  // namespace corvane::protocol
