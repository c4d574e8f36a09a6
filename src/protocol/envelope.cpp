#include "protocol/envelope.h"

#include "protocol/messages.h"

namespace corvane::protocol {
namespace {

// Length of the white-space character (Unicode White_Space, as Go's
// unicode.IsSpace) that starts s, or 0.
std::size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  switch (s[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
  }
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                               "\u2029", "\u202f", "\u205f", "\u3000"};
  for (auto w : kWide) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (leadingSpace(s.substr(s.size() - 1)) == 1) return 1;
  for (std::size_t n : {2u, 3u}) {
    if (s.size() >= n && leadingSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

Result<Envelope> DecodeEnvelope(std::string_view text) { return FromJson<Envelope>(text); }

Result<std::string> EncodeError(std::string_view requestId, std::string_view code,
                                std::string_view message) {
  return EncodeEnvelope(msg::kError, requestId,
                        ErrorPayload{std::string(code), std::string(message)});
}

std::vector<ICEServer> ICEServersFromURLs(const std::vector<std::string>& urls) {
  ICEServer server;
  for (const auto& u : urls) {
    std::string_view t = trimSpace(u);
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
