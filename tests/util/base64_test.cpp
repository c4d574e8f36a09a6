#include "util/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane::util {
namespace {

// Bit by bit, the way RFC 4648 describes it.
std::string referenceEncode(const std::vector<std::uint8_t>& in) {
  static constexpr char kAlpha[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : in) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlpha[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlpha[(acc << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

TEST(Base64, RfcVectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(std::string_view(c.in)), c.out) << c.in;
    auto back = Base64Decode(c.out);
    ASSERT_TRUE(back) << c.out;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.in);
  }
}

TEST(Base64, EveryLengthMatchesTheReferenceAndRoundTrips) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 300; ++n) {
    std::vector<std::uint8_t> in(n);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    const auto enc = Base64Encode(in);
    ASSERT_EQ(enc, referenceEncode(in)) << n;
    auto dec = Base64Decode(enc);
    ASSERT_TRUE(dec) << n;
    EXPECT_EQ(*dec, in) << n;
  }
}

// A character outside the alphabet is refused wherever it stands: in the
// groups decoded in bulk as well as in the last one.
TEST(Base64, AForeignCharacterAnywhereIsRefused) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> in(60);
  for (auto& b : in) b = static_cast<std::uint8_t>(rng());
  const std::string good = Base64Encode(in);
  ASSERT_TRUE(Base64Decode(good));
  for (const char bad : {'!', '\0', '\x80', '\xff', '=', '-', '_', ' ', '\n'}) {
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string t = good;
      t[at] = bad;
      EXPECT_FALSE(Base64Decode(t)) << "position " << at << " char " << int(bad);
    }
  }
}

TEST(Base64, AppendKeepsWhatIsThere) {
  std::string out = "\"";
  const std::vector<std::uint8_t> bytes = {0xFF, 0xEE, 0x00, 0x01};
  AppendBase64(out, bytes);
  EXPECT_EQ(out, "\"/+4AAQ==");
}

}  // namespace
}  // namespace corvane::util
