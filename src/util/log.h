// Diagnostics: one line per event on standard error, "YYYY/MM/DD HH:MM:SS msg".
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace corvane::util {

void LogLine(std::string_view msg);

template <class... A>
void Logf(fmt::format_string<A...> f, A&&... a) {
  LogLine(fmt::format(f, std::forward<A>(a)...));
}

}  // namespace corvane::util
