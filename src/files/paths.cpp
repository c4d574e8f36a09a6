#include "files/paths.h"

#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/os/file_io.h"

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

// Appends code point `cp` as UTF-8.
void putUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the code point at s[i] (U+FFFD and one byte for an invalid
// sequence); answers its length.
std::size_t nextUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  if (i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
    return 1;
  }
  return len;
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
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      std::uint32_t c = static_cast<std::uint16_t>(w[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
        const std::uint32_t lo = static_cast<std::uint16_t>(w[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          putUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
          continue;
        }
      }
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      putUtf8(out, c);
    }
    return out;
  } else {
    return w;
  }
}

template <class Native>
Native utf8ToNative(std::string_view s) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    Native w;
    w.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      std::uint32_t cp = 0;
      i += nextUtf8(s, i, cp);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        w += static_cast<wchar_t>(0xD800 + (cp >> 10));
        w += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      } else {
        w += static_cast<wchar_t>(cp);
      }
    }
    return w;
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
    std::uint32_t cp = 0;
    const std::size_t n = nextUtf8(s, i, cp);
    if (cp == 0xFFFD && n == 1) {
      putUtf8(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string lowerForOrder(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = nextUtf8(s, i, cp);
    if (cp == 0xFFFD && n == 1) {  // an invalid byte: kept as it is
      out += s[i];
      i += n;
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') {
      cp += 0x20;
    } else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) ||
               (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) || (cp >= 0x410 && cp <= 0x42F)) {
      cp += 0x20;
    } else if (cp >= 0x400 && cp <= 0x40F) {
      cp += 0x50;
    }
    putUtf8(out, cp);
    i += n;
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
