/*
 * Finds which presets have a desktop program or command-line tool on this host, groups open
 * windows under them, and starts a preset's desktop program. A single worker thread runs
 * resolveAll and publishes the list under mu_; installed() hands out copies of it, and Snapshot
 * joins it to presets_ by index, so both must keep the same order. refreshing_ stands for a
 * request and for the run that serves it, and cv_ carries the request to the worker and the
 * completion back to waiters. ResolveCLICommand and LaunchGUIApp bypass this cache.
 */
#include "catalog/registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "catalog/desktop_entry.h"
#include "platform/os/os.h"
#include "pty/backend.h"
#include "pty/shell_env.h"

namespace corvane::catalog {

namespace {

namespace fs = std::filesystem;

// A desktop entry is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kMaxDesktopEntryBytes = 256 * 1024;

// The result is a view into the caller's text, so it must not outlive it. Blank input returns
// early because substr would throw on a start of npos.
std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Directories usually carry execute bits too, so they are ruled out before the permission check.
bool executableFile(const std::string& path) {
  std::error_code ec;
  return !fs::is_directory(path, ec) && pty::IsExecutableFile(path);
}

// A program named by a desktop entry or the table: an absolute path that
// can run, or a name found on PATH.
std::string findProgram(const std::string& program, const std::string& pathVar) {
  if (program.empty()) return {};
  if (fs::path(program).is_absolute()) return executableFile(program) ? program : std::string();
  // A relative path with a slash would depend on the service's current folder, so it is refused
  // instead of searched for.
  if (program.find('/') != std::string::npos) return {};
  return pty::FindOnPath(program, pathVar, executableFile);
}

std::optional<std::string> readSmallFile(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto size = fs::file_size(p, ec);
  if (ec || size > kMaxDesktopEntryBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file may shrink between the size check and the read; cutting to the bytes really read
  // drops the zero padding.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Accepts both separators and ignores trailing ones: "/Applications/Devin.app/" gives "Devin.app".
std::string lastElement(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  auto slash = p.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

Result<> StartDetachedProgram(const std::string& program, const std::vector<std::string>& args) {
  std::string err = platform::os::StartDetached(program, args);
  if (!err.empty()) return Fail(std::move(err));
  return {};
}

std::unique_ptr<Registry> Registry::NewRegistry() {
  Options o;
  o.paths = HostPaths::FromProcess();
  return NewRegistry(std::move(o));
}

std::unique_ptr<Registry> Registry::NewRegistry(Options opts) {
  std::unique_ptr<Registry> r(new Registry(std::move(opts)));
  {
    std::lock_guard lock(r->mu_);
    // Set before the thread starts, so the worker's first wait passes at once and an early
    // installed() call waits for this run without asking for another.
    r->refreshing_ = true;
  }
  r->thread_ = std::thread([p = r.get()] { p->worker(); });
  return r;
}

Registry::Registry(Options opts) : opts_(std::move(opts)), presets_(BuiltinPresets(opts_.paths)) {}

Registry::~Registry() {
  {
    std::lock_guard lock(mu_);
    // Changed under the lock so that the worker cannot test its condition, miss the notification
    // and then sleep for good.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

const PresetSpec* Registry::preset(std::string_view id) const {
  for (const auto& p : presets_)
    if (p.ID == id) return &p;
  return nullptr;
}

void Registry::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || refreshing_; });
    if (stop_) return;
    // The lock is released during the slow file system work so that readers still get the previous
    // list. resolveAll needs no lock, as it reads just the const opts_ and presets_.
    lock.unlock();
    auto list = resolveAll();
    lock.lock();
    resolved_ = std::move(list);
    // Age counts from the end of a resolution, not from the request for it.
    at_ = opts_.clock->Now();
    have_ = true;
    refreshing_ = false;
    cv_.notify_all();
  }
}

std::vector<resolvedPreset> Registry::installed() {
  std::unique_lock lock(mu_);
  if (have_) {
    // With a list finished at 0 s, a call at 31 s returns that list and raises refreshing_; a call
    // at 32 s, while the run goes on, adds no second request.
    if (opts_.clock->Now() - at_ >= kRefreshAfter && !refreshing_) {
      refreshing_ = true;
      cv_.notify_all();
    }
    return resolved_;
  }
  if (!refreshing_) {
    refreshing_ = true;
    cv_.notify_all();
  }
  // Waking on stop_ as well keeps a caller from hanging during shutdown; the list is then still
  // empty.
  cv_.wait(lock, [&] { return have_ || stop_; });
  return resolved_;
}

void Registry::WaitIdle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !refreshing_ || stop_; });
}

// Candidates are tried in order of preference, and the first that can run wins.
std::string Registry::resolveCLI(const std::vector<std::string>& candidates) const {
  for (const auto& c : candidates) {
    std::string t(trim(c));
    if (t.empty()) continue;
    if (auto found = findProgram(t, opts_.paths.pathVar); !found.empty()) return found;
  }
  return {};
}

resolvedPreset Registry::resolveGUIApp(const PresetSpec& p) const {
  resolvedPreset r;
  if (!p.BundleIDs.empty()) r.bundleID = p.BundleIDs.front();
  // An installed desktop entry first: it names the program and its arguments.
  for (const auto& name : p.LinuxDesktops) {
    // Names are the outer loop: the first desktop name found in the last folder beats the second
    // name in the first folder. An entry that is unreadable, unparsable or names a missing program
    // does not end the search.
    for (const auto& dir : opts_.paths.applicationDirs) {
      auto text = readSmallFile(fs::path(dir) / name);
      if (!text) continue;
      auto exec = ParseDesktopExec(*text);
      if (!exec) continue;
      if (auto prog = findProgram(exec->program, opts_.paths.pathVar); !prog.empty()) {
        r.appPath = std::move(prog);
        r.appArgs = std::move(exec->args);
        return r;
      }
    }
  }
  // A program found this way has no entry behind it, so appArgs stays empty.
  r.appPath = resolveCLI(p.LinuxBins);
  return r;
}

std::vector<resolvedPreset> Registry::resolveAll() const {
  std::vector<resolvedPreset> out;
  out.reserve(presets_.size());
  for (const auto& p : presets_) {
    resolvedPreset r = resolveGUIApp(p);
    r.cliPath = resolveCLI(p.CLICandidates);
    // A preset with nothing installed still gets its slot, which keeps indexes equal to those of
    // presets_.
    out.push_back(std::move(r));
  }
  return out;
}

std::string Registry::ResolveCLICommand(std::string_view name) const {
  std::string key = lower(trim(name));
  if (key == "agy") key = "antigravity";
  // A known preset whose tool is missing answers empty here, without trying the typed name on
  // PATH.
  if (const PresetSpec* p = preset(key)) return resolveCLI(p->CLICandidates);
  if (name.empty()) return {};
  // Uses the name as given, not the lowered key, because file names on PATH can be case-sensitive.
  return pty::FindOnPath(std::string(name), opts_.paths.pathVar, executableFile);
}

Result<> Registry::LaunchGUIApp(std::string_view appID, std::string_view workspacePath,
                                const std::vector<std::string>& args) const {
  const PresetSpec* p = preset(appID);
  if (p == nullptr) return Fail("no app preset " + std::string(appID));
  resolvedPreset r = resolveGUIApp(*p);
  if (r.appPath.empty()) return Fail(p->Name + " is not installed on this computer");
  // Order matters to the program: entry arguments "--new-window", workspace "/w" and args "-g"
  // become "--new-window /w -g".
  std::vector<std::string> argv = r.appArgs;
  if (!workspacePath.empty()) argv.emplace_back(workspacePath);
  argv.insert(argv.end(), args.begin(), args.end());
  return opts_.start(r.appPath, argv);
}

std::vector<protocol::AppEntry> Registry::Snapshot(
    const std::vector<protocol::WindowInfo>& windows) {
  const std::vector<resolvedPreset> res = installed();
  std::vector<protocol::AppEntry> entries;
  entries.reserve(presets_.size());
  // Both maps hold lowercase keys and are filled with emplace, which keeps the first value: when
  // two presets share a name, the earlier one in the table gets the windows.
  std::map<std::string, std::size_t> byBundle, byName;
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    const PresetSpec& p = presets_[i];
    // The list can be empty if the registry stopped before its first resolution; such presets
    // count as not installed.
    const resolvedPreset r = i < res.size() ? res[i] : resolvedPreset{};
    protocol::AppEntry e;
    e.id = p.ID;
    e.name = p.Name;
    e.subtitle = p.Subtitle;
    e.category = p.Category;
    e.bundle_id = r.bundleID;
    e.app_path = r.appPath;
    e.cli_path = r.cliPath;
    e.installed_gui = !r.appPath.empty();
    e.installed_cli = !r.cliPath.empty();
    // A macOS bundle names the product it holds (Windsurf or Devin).
    if (p.ID == "windsurf" && !r.appPath.empty()) {
      std::string last = lastElement(r.appPath);
      // "Devin.app" has 9 characters, so the first 5 give "Devin". The length test keeps a bare
      // ".app" from producing an empty name.
      if (last.size() > 4 && last.ends_with(".app")) e.name = last.substr(0, last.size() - 4);
    }
    for (const auto& b : p.BundleIDs)
      if (!b.empty()) byBundle.emplace(lower(b), i);
    if (!r.bundleID.empty()) byBundle.emplace(lower(r.bundleID), i);
    for (const auto& n : p.AltNames) byName.emplace(lower(n), i);
    // Here a window's app name is its program's file name: the desktop
    // programs count as names too.
    for (const auto& n : p.LinuxBins) byName.emplace(lower(n), i);
    byName.emplace(lower(p.Name), i);
    byName.emplace(lower(e.name), i);
    entries.push_back(std::move(e));
  }
  const auto codex = byName.find("codex");
  std::vector<protocol::AppEntry> others;
  std::map<std::string, std::size_t> otherByKey;
  for (const auto& w : windows) {
    const std::string bid = lower(trim(w.bundle_id));
    const std::string nm = lower(trim(w.app_name));
    protocol::AppEntry* entry = nullptr;
    // The bundle identifier is tried first; an unknown one falls through to the application name.
    if (auto it = byBundle.find(bid); !bid.empty() && it != byBundle.end()) {
      entry = &entries[it->second];
    } else if (auto jt = byName.find(nm); !nm.empty() && jt != byName.end()) {
      entry = &entries[jt->second];
    } else if ((nm == "chatgpt" || nm.find("codex") != std::string::npos) &&
               codex != byName.end()) {
      // Catches "chatgpt" and longer names such as "codex-beta" that matched no key exactly.
      entry = &entries[codex->second];
    } else {
      const std::string key = bid.empty() ? nm : bid;
      if (key.empty()) continue;
      // Stores an index, not a pointer, because others may reallocate as it grows. The entry
      // pointer taken below is used up before the next push_back.
      auto [it, fresh] = otherByKey.emplace(key, others.size());
      if (fresh) {
        protocol::AppEntry e;
        e.id = "app:" + key;
        e.name = w.app_name;
        e.subtitle = w.bundle_id;
        e.category = std::string(kCategoryGeneral);
        e.bundle_id = w.bundle_id;
        e.app_path = w.app_path;
        e.installed_gui = true;
        others.push_back(std::move(e));
      }
      entry = &others[it->second];
    }
    protocol::WindowInfo wi = w;
    wi.app_id = entry->id;
    entry->windows.push_back(std::move(wi));
    entry->running_gui = true;
  }
  // Sorting must wait until all windows are placed, since it invalidates the indexes in
  // otherByKey. Equal names keep the order in which their windows came.
  std::stable_sort(others.begin(), others.end(),
                   [](const auto& a, const auto& b) { return lower(a.name) < lower(b.name); });
  entries.insert(entries.end(), std::make_move_iterator(others.begin()),
                 std::make_move_iterator(others.end()));
  return entries;
}

}  // namespace corvane::catalog
