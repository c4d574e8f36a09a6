#include "files/paths.h"

#include <type_traits>
#include <vector>

#include "platform/os/file_io.h"
#include "util/utf8.h"

namespace corvane::files {

namespace fs = std::filesystem;

namespace {

bool isSep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// The volume at the start of a Windows path: "C:" or "\\server\share".
std::size_t volumeLen(std::string_view p, bool windows) {
  if (!windows) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() >= 3 && isSep(p[0], true) && isSep(p[1], true) && !isSep(p[2], true)) {
    std::size_t i = 2;
    while (i < p.size() && !isSep(p[i], true)) ++i;  // server
    if (i >= p.size()) return p.size();
    ++i;
    std::size_t share = i;
    while (i < p.size() && !isSep(p[i], true)) ++i;  // share
    if (i == share) return 0;
    return i;
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path, bool windows) {
  const char sep = windows ? '\\' : '/';
  const std::size_t vlen = volumeLen(path, windows);
  std::string vol(path.substr(0, vlen));
  for (char& c : vol) {
    if (isSep(c, windows)) c = sep;
  }
  std::string_view rest = path.substr(vlen);
  if (rest.empty()) {
    // A UNC share alone is its own root; "C:" is the current folder there.
    if (vlen > 2) return vol;
    return vol + ".";
  }
  const bool rooted = isSep(rest[0], windows);
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." elements of a relative path
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i], windows)) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSep(rest[i], windows)) ++i;
    std::string_view el = rest.substr(start, i - start);
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = vol;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (out.size() == vol.size()) out += '.';
  return out;
}

std::string parentPath(std::string_view path, bool windows) {
  const std::size_t vlen = volumeLen(path, windows);
  std::size_t i = path.size();
  while (i > vlen && !isSep(path[i - 1], windows)) --i;
  std::string dir = cleanPath(path.substr(vlen, i - vlen), windows);
  if (dir == "." && vlen > 2) return cleanPath(path.substr(0, vlen), windows);
  return cleanPath(std::string(path.substr(0, vlen)) + dir, windows);
}

std::string expandHome(std::string_view path, std::string_view home, bool windows) {
  if (path.empty() || path == "~") return std::string(home);
  if (path.starts_with("~/")) {
    if (home.empty()) return cleanPath(path.substr(2), windows);
    return cleanPath(std::string(home) + '/' + std::string(path.substr(2)), windows);
  }
  return cleanPath(path, windows);
}

// The conversions work on the native string type, so that only the branch
// of this system's type is instantiated.
template <class Native>
std::string nativeToUtf8(const Native& w) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return util::WideToUtf8(w);
  } else {
    return w;
  }
}

template <class Native>
Native utf8ToNative(std::string_view s) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return util::Utf8ToWide(s);
  } else {
    return Native(s);
  }
}

std::string utf8Of(const fs::path& p) { return nativeToUtf8(p.native()); }

fs::path pathFromUtf8(std::string_view s) {
  return fs::path(utf8ToNative<fs::path::string_type>(s));
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char ch = util::DecodeUtf8(s, i);
    if (!ch.valid()) {
      util::AppendUtf8(out, ch.cp);
    } else {
      out.append(s.substr(i, ch.len));
    }
    i += ch.len;
  }
  return out;
}

std::string lowerForOrder(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char ch = util::DecodeUtf8(s, i);
    if (!ch.valid()) {  // an invalid byte: kept as it is
      out += s[i];
      i += 1;
      continue;
    }
    char32_t cp = ch.cp;
    if (cp >= 'A' && cp <= 'Z') {
      cp += 0x20;
    } else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) ||
               (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) || (cp >= 0x410 && cp <= 0x42F)) {
      cp += 0x20;
    } else if (cp >= 0x400 && cp <= 0x40F) {
      cp += 0x50;
    }
    util::AppendUtf8(out, cp);
    i += ch.len;
  }
  return out;
}

std::string homeDir() { return utf8Of(platform::os::HomeDir()); }

std::string fileError(std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory) return kNotFoundText;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return kNoPermissionText;
  }
  return ec.message();
}

}  // namespace corvane::files
