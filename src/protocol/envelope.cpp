#include "protocol/envelope.h"

#include <string>

#include "protocol/json_scan.h"
#include "protocol/messages.h"
#include "util/text.h"

namespace corvane::protocol {
namespace {

// What JSON kind the value token starting with c is, for error texts.
std::string_view kindName(char c) {
  switch (c) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

Error scanError(const JsonScanner& scan) {
  return Error("json: " + std::string(scan.Error()) + " (offset " +
               std::to_string(scan.ErrorOffset()) + ")");
}

// The value of a valid string token. Only a token with escapes pays for a
// parse; everything else is its bytes as they came (invalid UTF-8 included).
Result<std::string> stringValue(std::string_view token) {
  std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto v = ParseJson(token);
  if (!v) return std::unexpected(v.error());
  const auto& str = v->get_string();
  return std::string(str.data(), str.size());
}

constexpr std::string_view kEnvelopeMembers[] = {"type", "request_id", "payload"};

struct PayloadSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // begin == end: no payload member
};

// Reads the envelope members of text into e, except the payload, whose value
// is located (begin, end) but not copied. Same rules as FromJson<Envelope>:
// names match without regard to case, unknown members are skipped (but must
// be valid JSON), the last of a repeated member wins, null leaves a string
// member as it was, and the payload is whatever value it holds, null too.
Result<PayloadSpan> scanEnvelope(std::string_view text, Envelope& e) {
  JsonScanner scan(text);
  PayloadSpan payload;
  std::size_t i = scan.SkipSpace(0);
  if (i < text.size() && text[i] != '{') {
    std::size_t end = scan.SkipValue(i, 0);
    if (end == 0) return std::unexpected(scanError(scan));
    if (scan.SkipSpace(end) != text.size()) return Fail("json: extra data after the document");
    if (text[i] == 'n') return payload;  // null: an envelope with nothing set
    return Fail("json: cannot decode " + std::string(kindName(text[i])) + " into object");
  }
  if (i >= text.size()) return Fail("json: unexpected end of JSON input");
  i = scan.SkipSpace(i + 1);
  bool first = true;
  for (;;) {
    if (i >= text.size()) return Fail("json: unexpected end of JSON input");
    if (text[i] == '}' && first) break;
    if (text[i] != '"')
      return Fail("json: expected a member name (offset " + std::to_string(i) + ")");
    std::size_t keyEnd = scan.SkipValue(i, 1);
    if (keyEnd == 0) return std::unexpected(scanError(scan));
    std::string_view keyToken = text.substr(i, keyEnd - i);
    std::size_t colon = scan.SkipSpace(keyEnd);
    if (colon >= text.size() || text[colon] != ':')
      return Fail("json: expected ':' after a member name (offset " + std::to_string(colon) + ")");
    std::size_t v = scan.SkipSpace(colon + 1);
    std::size_t vEnd = scan.SkipValue(v, 1);
    if (vEnd == 0) return std::unexpected(scanError(scan));

    int member = -1;
    if (keyToken.find('\\') == std::string_view::npos) {
      member =
          json_detail::findMember(kEnvelopeMembers, 3, keyToken.substr(1, keyToken.size() - 2));
    } else {
      auto key = stringValue(keyToken);
      if (!key) return std::unexpected(key.error());
      member = json_detail::findMember(kEnvelopeMembers, 3, *key);
    }
    if (member == 2) {
      payload = {v, vEnd};
    } else if (member >= 0 && text[v] != 'n') {
      if (text[v] != '"') {
        return Fail("json: cannot decode " + std::string(kindName(text[v])) + " into string (at " +
                    std::string(kEnvelopeMembers[member]) + ")");
      }
      auto value = stringValue(text.substr(v, vEnd - v));
      if (!value) return std::unexpected(value.error());
      (member == 0 ? e.type : e.request_id) = std::move(*value);
    }

    i = scan.SkipSpace(vEnd);
    first = false;
    if (i < text.size() && text[i] == '}') break;
    if (i >= text.size() || text[i] != ',')
      return Fail("json: expected ',' or '}' (offset " + std::to_string(i) + ")");
    i = scan.SkipSpace(i + 1);
  }
  if (scan.SkipSpace(i + 1) != text.size()) return Fail("json: extra data after the document");
  return payload;
}

}  // namespace

Result<Envelope> DecodeEnvelope(std::string_view text) {
  Envelope e;
  auto span = scanEnvelope(text, e);
  if (!span) return std::unexpected(span.error());
  e.payload.text.assign(text.substr(span->begin, span->end - span->begin));
  return e;
}

Result<Envelope> DecodeEnvelope(std::string&& text) {
  Envelope e;
  auto span = scanEnvelope(text, e);
  if (!span) return std::unexpected(span.error());
  if (span->begin != span->end) {
    // The payload moves to the front of the message's own buffer: no second
    // allocation for what is often most of the message.
    text.resize(span->end);
    text.erase(0, span->begin);
    e.payload.text = std::move(text);
  }
  return e;
}

Result<std::string> EncodeError(std::string_view requestId, std::string_view code,
                                std::string_view message) {
  return EncodeEnvelope(msg::kError, requestId,
                        ErrorPayload{std::string(code), std::string(message)});
}

std::vector<ICEServer> ICEServersFromURLs(const std::vector<std::string>& urls) {
  ICEServer server;
  for (const auto& u : urls) {
    std::string_view t = util::TrimSpace(u);
    if (!t.empty()) server.urls.emplace_back(t);
  }
  if (server.urls.empty()) return {};
  return {std::move(server)};
}

bool VideoIsKeyframe(std::uint8_t codec, std::span<const std::uint8_t> d) {
  // HEVC 4:4:4 streams carry HEVC NAL headers too.
  bool hevc = codec == kCodecHEVC || codec == kCodecHEVC444;
  std::size_t i = 0;
  while (i + 3 < d.size()) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
      ++i;
      continue;
    }
    std::uint8_t h = d[i + 3];
    if (hevc) {
      int type = (h >> 1) & 0x3F;
      if (type >= 16 && type <= 21) return true;
      if (type < 16) return false;
    } else {
      int type = h & 0x1F;
      if (type == 5) return true;
      if (type == 1) return false;
    }
    i += 3;
  }
  return false;
}

}  // namespace corvane::protocol
