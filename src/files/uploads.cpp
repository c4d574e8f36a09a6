#include "files/uploads.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <random>

#include "files/paths.h"
#include "platform/file_clipboard.h"
#include "platform/input_injector.h"
#include "platform/os/os.h"
#include "platform/provider.h"
#include "util/text.h"

namespace corvane::files {

namespace fs = std::filesystem;

namespace {

// Candidates tried for a free name before giving up (each one exists).
constexpr int kMaxNameTries = 100000;
// Renames tried when another writer keeps taking the name found free.
constexpr int kMaxRenameTries = 16;
constexpr std::size_t kMaxExtensionBytes = 32;

// The last element of a path with "/" separators, as a path's base name:
// trailing separators do not count; only separators give "/".
std::string_view lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  if (auto i = p.rfind('/'); i != std::string_view::npos) p.remove_prefix(i + 1);
  return p;
}

bool isWindowsDeviceName(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Cuts `s` to at most `n` bytes without splitting a character.
std::string_view cutUtf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string tempName() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string s = ".corvane-upload-";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) s += kHex[v & 0xF];
  }
  return s + ".part";
}

}  // namespace

Result<fs::path> uploadDir() {
  fs::path dir = platform::os::PathFromEnv("CORVANE_UPLOAD_DIR");
  if (dir.empty()) {
    dir = platform::os::DefaultDownloadDir(platform::os::HomeDir());
    if (dir.empty()) return Fail("the home folder is unknown");
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(ec.message());
  if (!fs::is_directory(dir, ec)) return Fail(kNoSuchFolderText);
  return dir;
}

std::string safeName(std::string_view proposed, util::SysTime now, bool windows) {
  std::string s(proposed);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::string name(util::TrimSpace(validUtf8(lastElement(s))));
  name.erase(0, name.find_first_not_of('.'));
  if (name == "/") name.clear();
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    const bool refused = b < 0x20 || b == 0x7F ||
                         (windows && (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' ||
                                      c == '?' || c == '*'));
    clean += refused ? '_' : c;
  }
  if (windows) {
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    if (!clean.empty() && isWindowsDeviceName(clean)) clean.insert(0, "_");
  }
  if (clean.size() > kMaxNameBytes) {
    std::string_view ext;
    if (auto dot = clean.rfind('.');
        dot != std::string::npos && dot > 0 && clean.size() - dot <= kMaxExtensionBytes) {
      ext = std::string_view(clean).substr(dot);
    }
    std::string stem(cutUtf8(clean, kMaxNameBytes - ext.size()));
    clean = stem + std::string(ext);
  }
  if (!clean.empty()) return clean;

  std::tm tm{};
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  if (!platform::os::LocalTime(t, tm)) tm = {};
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "file-%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf.data();
}

fs::path freePath(const fs::path& folder, std::string_view name) {
  std::string_view stem = name, ext;
  const std::size_t dot = name.rfind('.');
  const std::size_t sep = name.find_last_of("/\\");
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  fs::path candidate = folder / pathFromUtf8(name);
  for (int n = 2; n <= kMaxNameTries; ++n) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(candidate, ec);
    // A probe that fails for another reason ends the search too: creating
    // the file there then reports why.
    if (st.type() == fs::file_type::not_found || (ec && st.type() == fs::file_type::none)) break;
    candidate = folder /
                pathFromUtf8(std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
  }
  return candidate;
}

Result<std::unique_ptr<Uploads::Upload>> Uploads::start(const protocol::FileChunk& c) {
  fs::path folder;
  if (!c.dir.empty()) {
    folder = pathFromUtf8(expandHome(c.dir, homeDir()));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      return Fail(std::string(kNoFolderText) + kNoSuchFolderText);
    }
  } else {
    auto dir = uploadDir();
    if (!dir) return Fail(kNoFolderText + dir.error().text);
    folder = std::move(*dir);
  }
  std::error_code ec;
  if (fs::path abs = fs::absolute(folder, ec); !ec) folder = std::move(abs);

  auto u = std::make_unique<Upload>();
  u->folder = folder;
  u->name = safeName(c.name, clock_.Now(), kWindowsPaths);
  u->size = c.size;
  for (int tries = 0;; ++tries) {
    u->tmp = folder / tempName();
    ec = u->f.Create(u->tmp);
    if (!ec) break;
    if (ec != std::errc::file_exists || tries == 3) return Fail(kCannotStoreText + ec.message());
  }
  return u;
}

Result<fs::path> Uploads::finish(Upload& u) {
  std::error_code ec;
  for (int tries = 0; tries < kMaxRenameTries; ++tries) {
    fs::path target = freePath(u.folder, u.name);
    ec = platform::os::RenameNoReplace(u.tmp, target);
    if (!ec) return target;
    if (ec != std::errc::file_exists) break;
  }
  return Fail(kCannotStoreText + ec.message());
}

protocol::FileResult Uploads::failLocked(const std::string& id, std::string text) {
  if (auto it = m_.find(id); it != m_.end()) {
    (void)it->second->f.Close();
    std::error_code ec;
    fs::remove(it->second->tmp, ec);
    m_.erase(it);
  }
  return {.upload_id = id, .ok = false, .error = std::move(text)};
}

std::optional<protocol::FileResult> Uploads::handleFileChunk(const protocol::FileChunk& c) {
  std::unique_lock lock(mu_);
  if (closed_) return std::nullopt;  // the connection is going; nothing is sent any more
  if (c.upload_id.empty() || c.size < 0 || c.size > kMaxUploadSize) {
    return failLocked(c.upload_id, kBadSizeText);
  }
  auto it = m_.find(c.upload_id);
  if (it == m_.end()) {
    if (c.offset != 0) return failLocked(c.upload_id, kMissingStartText);
    if (m_.size() >= kMaxOpenUploads) {
      return failLocked(c.upload_id, std::string(kCannotStoreText) + "too many uploads at once");
    }
    auto u = start(c);
    if (!u) return failLocked(c.upload_id, u.error().text);
    it = m_.emplace(c.upload_id, std::move(*u)).first;
  }
  Upload& u = *it->second;
  const auto len = static_cast<std::int64_t>(c.data.size());
  if (c.offset != u.wrote || len > u.size - u.wrote) {
    return failLocked(c.upload_id, kOutOfOrderText);
  }
  if (len > 0) {
    if (auto ec = u.f.Write(c.data.data(), c.data.size()); ec) {
      return failLocked(c.upload_id, kWriteFailedText + ec.message());
    }
    u.wrote += len;
  }
  if (!c.final) return std::nullopt;

  std::unique_ptr<Upload> done = std::move(it->second);
  m_.erase(it);
  std::error_code ec = done->f.Close();
  if (ec || done->wrote != done->size) {
    fs::remove(done->tmp, ec);
    return protocol::FileResult{.upload_id = c.upload_id, .ok = false, .error = kIncompleteText};
  }
  auto stored = finish(*done);
  if (!stored) {
    fs::remove(done->tmp, ec);
    return protocol::FileResult{
        .upload_id = c.upload_id, .ok = false, .error = std::move(stored.error().text)};
  }
  lock.unlock();

  protocol::FileResult r{.upload_id = c.upload_id, .ok = true, .path = utf8Of(*stored)};
  if (c.paste && c.window_id != 0) r.pasted = paste(*stored, c.window_id);
  return r;
}

bool Uploads::paste(const fs::path& p, std::uint32_t window) {
  platform::FileClipboard* clip = provider_ ? provider_->fileClipboard() : nullptr;
  if (clip == nullptr) return false;
  if (!clip->WriteClipboardFiles({utf8Of(p)})) return false;
  platform::InputInjector* in = provider_->input();
  if (in == nullptr) return false;
  // The window is focused by the injector; its own result does not matter:
  // the file is on the clipboard either way.
  const protocol::InputEvent ev{
      .window_id = window, .kind = "key_shortcut", .key = "v", .modifiers = {"cmd"}};
  (void)in->InjectInput(ev);
  return true;
}

void Uploads::closeUploads() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& [id, u] : m_) {
    (void)u->f.Close();
    std::error_code ec;
    fs::remove(u->tmp, ec);
  }
  m_.clear();
}

}  // namespace corvane::files
