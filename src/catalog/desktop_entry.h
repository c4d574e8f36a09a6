// The command line of an installed desktop application, read from its
// desktop entry (a ".desktop" file in an applications folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::catalog {

struct DesktopExec {
  std::string program;            // as written: a name or an absolute path
  std::vector<std::string> args;  // without the file and URL field codes
};

// The Exec key of the "[Desktop Entry]" group, split into arguments the way
// the desktop-entry rules quote them, the field codes (%f, %U, ...) left out.
// Nothing when the entry has no Exec or is marked Hidden.
std::optional<DesktopExec> ParseDesktopExec(std::string_view entryText);

}  // namespace corvane::catalog
