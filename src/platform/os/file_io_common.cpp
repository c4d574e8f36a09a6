// The parts of file_io.h that are the same on every system.
#include "platform/os/file_io.h"

namespace corvane::platform::os {

std::string ParseUserDirsDownload(std::string_view text, std::string_view home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  std::string found;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    // The value up to the closing quote, with backslash escapes undone.
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    std::string dir;
    if (value == "$HOME") {
      dir = home;
    } else if (value.starts_with("$HOME/")) {
      dir = std::string(home) + value.substr(5);
    } else if (value.starts_with('/')) {
      dir = value;
    } else {
      continue;
    }
    found = dir;  // the last setting wins, as the shell reading the file sees it
  }
  return found;
}

}  // namespace corvane::platform::os
