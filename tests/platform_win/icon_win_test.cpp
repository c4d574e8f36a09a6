// App icons: the alpha rules of a drawn icon, its PNG, and the shell's icon
// of a real program.
#include "platform/win/icon_win.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/win/wic_codec.h"
#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

using Px = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

std::vector<std::uint8_t> Flat(const std::vector<Px>& px) {
  std::vector<std::uint8_t> out;
  for (const Px& p : px) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(UnpremultiplyIcon, AnIconWithoutAlphaMakesBlackTransparent) {
  std::vector<std::uint8_t> px = Flat({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 9, 0}, {50, 60, 70, 0}});
  ASSERT_TRUE(UnpremultiplyIcon(px, 2));
  EXPECT_EQ(px, Flat({{0, 0, 0, 0}, {1, 0, 0, 255}, {0, 0, 9, 255}, {50, 60, 70, 255}}));
}

TEST(UnpremultiplyIcon, AnIconWithAlphaIsUnpremultiplied) {
  struct Case {
    Px in, want;
  };
  const Case cases[] = {
      {{64, 32, 0, 128}, {127, 63, 0, 128}},       // v*255/a, truncated
      {{200, 10, 100, 100}, {255, 25, 255, 100}},  // clamped at 255
      {{10, 20, 30, 255}, {10, 20, 30, 255}},      // opaque: unchanged
      {{10, 20, 30, 0}, {10, 20, 30, 0}},          // transparent: unchanged
      {{1, 1, 1, 1}, {255, 255, 255, 1}},
  };
  for (const Case& c : cases) {
    // Beside one opaque pixel so that the icon has alpha.
    std::vector<std::uint8_t> px = Flat({c.in, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}});
    ASSERT_TRUE(UnpremultiplyIcon(px, 2));
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 4),
              std::vector<std::uint8_t>(c.want.begin(), c.want.end()))
        << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
  }
}

TEST(UnpremultiplyIcon, RefusesAShortBufferOrNoSize) {
  std::vector<std::uint8_t> px(3 * 3 * 4 - 1);
  for (int size : {3, 0, -1}) {
    Result<> r = UnpremultiplyIcon(px, size);
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().text, "invalid icon buffer");
    Result<protocol::Bytes> png = BgraIconToPng(px, size);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().text, "invalid icon buffer");
  }
}

TEST(BgraIconToPng, IsThePngOfTheUnpremultipliedPixels) {
  const std::vector<std::uint8_t> px =
      Flat({{0, 0, 0, 0}, {64, 32, 0, 128}, {10, 20, 30, 255}, {5, 5, 5, 0}});
  Result<protocol::Bytes> png = BgraIconToPng(px, 2);
  ASSERT_TRUE(png) << png.error().text;
  Result<DecodedImage> back = DecodeImage(*png);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->format, "png");
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->bgra, Flat({{0, 0, 0, 0}, {127, 63, 0, 128}, {10, 20, 30, 255}, {5, 5, 5, 0}}));
}

// A program every Windows (and Wine prefix) has.
std::string SystemProgram() {
  wchar_t dir[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring path = std::wstring(dir, n) + L"\\notepad.exe";
  std::string out;
  for (wchar_t c : path) out.push_back(static_cast<char>(c));
  return out;
}

TEST(WinAppIcons, AProgramsIconIsAPngOfTheSizeAsked) {
  WinAppIcons icons;
  for (int size : {32, 48, 0}) {
    Result<protocol::Bytes> png = icons.AppIcon(SystemProgram(), size);
    ASSERT_TRUE(png) << png.error().text;
    Result<DecodedImage> back = DecodeImage(*png);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->format, "png");
    const int want = size > 0 ? size : 64;
    EXPECT_EQ(back->width, want);
    EXPECT_EQ(back->height, want);
    bool drawn = false;
    for (std::size_t i = 3; i < back->bgra.size(); i += 4) drawn = drawn || back->bgra[i] != 0;
    EXPECT_TRUE(drawn) << "every pixel of the icon is transparent";
  }
}

TEST(WinAppIcons, FailuresAreNamed) {
  WinAppIcons icons;
  Result<protocol::Bytes> empty = icons.AppIcon("", 32);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "empty appPath");
  Result<protocol::Bytes> missing = icons.AppIcon("C:\\no\\such\\program-corvane.exe", 32);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "SHGetFileInfoW returned no icon");
}

}  // namespace
}  // namespace corvane::platform::win
