#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace corvane::util {
namespace {

TEST(DecodeUtf8, AcceptsWhatGoAcceptsAndReadsEachBadByteAsReplacement) {
  struct Case {
    std::string in;
    std::size_t at;
    char32_t cp;
    std::size_t len;
  };
  const Case cases[] = {
      {"a", 0, 'a', 1},
      {std::string("\0", 1), 0, 0, 1},
      {"\x7F", 0, 0x7F, 1},
      {"\xC2\x80", 0, 0x80, 2},              // smallest two-byte
      {"\xDF\xBF", 0, 0x7FF, 2},             // largest two-byte
      {"\xE0\xA0\x80", 0, 0x800, 3},         // smallest three-byte
      {"\xED\x9F\xBF", 0, 0xD7FF, 3},        // just below the surrogates
      {"\xEE\x80\x80", 0, 0xE000, 3},        // just above them
      {"\xEF\xBF\xBD", 0, 0xFFFD, 3},        // a real U+FFFD
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},        // non-characters are characters here
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},   // smallest four-byte
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},  // largest code point
      {"x\xE4\xB8\xAD", 1, 0x4E2D, 3},       // decoding from an index
      {"\x80", 0, 0xFFFD, 1},                // lone continuation byte
      {"\xBF", 0, 0xFFFD, 1},
      {"\xC0\x80", 0, 0xFFFD, 1},              // overlong NUL
      {"\xC1\xBF", 0, 0xFFFD, 1},              // overlong 0x7F
      {"\xE0\x9F\xBF", 0, 0xFFFD, 1},          // overlong 0x7FF
      {"\xF0\x8F\xBF\xBF", 0, 0xFFFD, 1},      // overlong 0xFFFF
      {"\xED\xA0\x80", 0, 0xFFFD, 1},          // U+D800
      {"\xED\xBF\xBF", 0, 0xFFFD, 1},          // U+DFFF
      {"\xF4\x90\x80\x80", 0, 0xFFFD, 1},      // U+110000
      {"\xF5\x80\x80\x80", 0, 0xFFFD, 1},      // lead bytes past F4
      {"\xF8\x88\x80\x80\x80", 0, 0xFFFD, 1},  // old five-byte form
      {"\xFF", 0, 0xFFFD, 1},
      {"\xC2", 0, 0xFFFD, 1},  // cut off at the end
      {"\xE4\xB8", 0, 0xFFFD, 1},
      {"\xF0\x9F\x98", 0, 0xFFFD, 1},
      {"\xE4\xB8\xADx", 0, 0x4E2D, 3},
      {"\xE4x\xAD", 0, 0xFFFD, 1},         // continuation missing in the middle
      {"\xF0\x9F\x98\x41", 0, 0xFFFD, 1},  // ... or at the last byte
      {"\xC2\xC2\x80", 0, 0xFFFD, 1},
      {"\xE4\xB8\xAD", 1, 0xFFFD, 1},  // an index inside a character
  };
  for (const auto& c : cases) {
    const Utf8Char got = DecodeUtf8(c.in, c.at);
    EXPECT_EQ(got.cp, c.cp) << testing::PrintToString(c.in) << " at " << c.at;
    EXPECT_EQ(got.len, c.len) << testing::PrintToString(c.in) << " at " << c.at;
    EXPECT_EQ(got.valid(), !(c.cp == 0xFFFD && c.len == 1)) << testing::PrintToString(c.in);
  }
}

TEST(DecodeUtf8, EveryCodePointSurvivesAppendAndDecode) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    std::string s;
    AppendUtf8(s, cp);
    const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    const Utf8Char got = DecodeUtf8(s, 0);
    ASSERT_EQ(s.size(), want) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(got.cp, cp) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(got.len, want) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(AppendUtf8, WritesReplacementForValuesThatAreNotCharacters) {
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF},
                      char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s = "x";
    AppendUtf8(s, cp);
    EXPECT_EQ(s, "x\xEF\xBF\xBD") << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(AppendUtf16, WritesOneUnitOrAPairAndReplacementForNonCharacters) {
  struct Case {
    char32_t cp;
    std::u16string want;
  };
  const Case cases[] = {
      {0x41, u"A"},
      {0xFFFF, u"\xFFFF"},
      {0x10000, u"\xD800\xDC00"},
      {0x1F600, u"\xD83D\xDE00"},
      {0x10FFFF, u"\xDBFF\xDFFF"},
      {0xD800, u"\xFFFD"},
      {0xDFFF, u"\xFFFD"},
      {0x110000, u"\xFFFD"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"x";
    AppendUtf16(out, c.cp);
    EXPECT_EQ(out, u"x" + c.want) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(Utf8ToUtf16, PairsAboveTheBasicPlaneAndOneReplacementPerBadByte) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // U+1F600
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF
      {"a\xFF"
       "b",
       u"a\xFFFD"
       "b"},
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},    // an encoded surrogate: three bad bytes
      {"\xE4\xB8", u"\xFFFD\xFFFD"},              // cut off: each byte on its own
      {"\xC0\xAF", u"\xFFFD\xFFFD"},              // overlong "/"
      {"\xF0\x9F\x98x", u"\xFFFD\xFFFD\xFFFDx"},  // the next good byte is kept
      {"\xEF\xBF\xBD", u"\xFFFD"},                // a real U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << testing::PrintToString(c.in);
    if constexpr (sizeof(wchar_t) == 2) {
      EXPECT_EQ(Utf8ToWide(c.in), std::wstring(c.want.begin(), c.want.end()))
          << testing::PrintToString(c.in);
    }
  }
}

// The surrogate pair's code point in the wchar_t form of this system.
std::wstring wideOf(std::u16string_view s) {
  if constexpr (sizeof(wchar_t) == 2) {
    return std::wstring(s.begin(), s.end());
  } else {
    return std::wstring(1, static_cast<wchar_t>(0x1F600));
  }
}

TEST(Utf8ToWide, UsesTheSystemsWideForm) {
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), wideOf(u"\xD83D\xDE00"));
  EXPECT_EQ(WideToUtf8(wideOf(u"\xD83D\xDE00")), "\xF0\x9F\x98\x80");
}

TEST(Utf16ToUtf8, JoinsPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::string want;
  };
  const Case cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\u07FF\u0800\uFFFF", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"\xD83D", "\xEF\xBF\xBD"},                              // high at the end
      {u"\xDE00", "\xEF\xBF\xBD"},                              // low alone
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // a pair the wrong way round
      {u"\xD83Dx", "\xEF\xBF\xBDx"},                            // high before a non-surrogate
      {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // second high starts the pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.in), c.want) << testing::PrintToString(c.want);
    if constexpr (sizeof(wchar_t) == 2) {
      EXPECT_EQ(WideToUtf8(std::wstring(c.in.begin(), c.in.end())), c.want);
    }
  }
}

TEST(WideToUtf8, ReplacesValuesThatAreNotCharactersInTheWideForm) {
  if constexpr (sizeof(wchar_t) == 4) {
    const std::wstring in = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'a'};
    EXPECT_EQ(WideToUtf8(in),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "a");
  } else {
    const std::wstring in = {static_cast<wchar_t>(0xDC00), L'a'};
    EXPECT_EQ(WideToUtf8(in),
              "\xEF\xBF\xBD"
              "a");
  }
}

}  // namespace
}  // namespace corvane::util
