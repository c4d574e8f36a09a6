#include "platform/input_keys.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane::platform {
namespace {

struct CodeName {
  std::uint16_t code;
  std::string_view name;
};
constexpr std::array<CodeName, 73> kKeyCodes{{
    {0, "a"},          {1, "s"},       {2, "d"},          {3, "f"},        {4, "h"},
    {5, "g"},          {6, "z"},       {7, "x"},          {8, "c"},        {9, "v"},
    {11, "b"},         {12, "q"},      {13, "w"},         {14, "e"},       {15, "r"},
    {16, "y"},         {17, "t"},      {18, "1"},         {19, "2"},       {20, "3"},
    {21, "4"},         {22, "6"},      {23, "5"},         {24, "="},       {25, "9"},
    {26, "7"},         {27, "-"},      {28, "8"},         {29, "0"},       {30, "]"},
    {31, "o"},         {32, "u"},      {33, "["},         {34, "i"},       {35, "p"},
    {36, "return"},    {37, "l"},      {38, "j"},         {39, "'"},       {40, "k"},
    {41, ";"},         {42, "\\"},     {43, ","},         {44, "/"},       {45, "n"},
    {46, "m"},         {47, "."},      {48, "tab"},       {49, "space"},   {50, "`"},
    {51, "backspace"}, {53, "escape"}, {96, "f5"},        {97, "f6"},      {98, "f7"},
    {99, "f3"},        {100, "f8"},    {101, "f9"},       {103, "f11"},    {109, "f10"},
    {111, "f12"},      {115, "home"},  {116, "pageup"},   {117, "delete"}, {118, "f4"},
    {119, "end"},      {120, "f2"},    {121, "pagedown"}, {122, "f1"},     {123, "left"},
    {124, "right"},    {125, "down"},  {126, "up"},
}};

// 2^31 / 120.
constexpr double kMaxNotches = 17895697;

}  // namespace

std::string_view KeyNameForCode(std::uint16_t code) {
  for (const auto& k : kKeyCodes) {
    if (k.code == code) return k.name;
  }
  return {};
}

int ScrollNotches(double delta, double& carry) {
  if (!std::isfinite(delta)) delta = 0;
  const double total = delta + carry;
  const double notches = std::trunc(total / kScrollNotchUnits);
  if (notches == 0 && carry == 0 && delta != 0 && std::abs(delta) >= 10) {
    carry = 0;
    return delta > 0 ? 1 : -1;
  }
  carry = total - notches * kScrollNotchUnits;
  return static_cast<int>(std::clamp(notches, -kMaxNotches, kMaxNotches));
}

}  // namespace corvane::platform
