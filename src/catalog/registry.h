// The app catalog: which presets are installed on this host (desktop
// application and command-line tool), the host's windows grouped by
// application for the state snapshot, and launching a preset's desktop app.
//
// Installation checks touch the file system many times, so their result is
// cached: the first resolution starts when the Registry is made and runs on
// the Registry's own thread; the first Snapshot waits for it; later ones
// answer at once from the cache and, when it is 30 s old or older, start one
// resolution in the background. At most one resolution runs at a time.
//
// Every operation is safe from any thread. Snapshot may wait for the first
// resolution and ResolveCLICommand and LaunchGUIApp touch the file system:
// call them off the event loops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/presets.h"
#include "protocol/records.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::catalog {

inline constexpr auto kRefreshAfter = std::chrono::seconds(30);

// Starts a program (an absolute path) with its arguments, detached; answers
// why it could not start.
using StartFn =
    std::function<Result<>(const std::string& program, const std::vector<std::string>& args)>;

// Starts the program with no standard input or output, in a session of its
// own, with the service's environment and folder; not waited for.
Result<> StartDetachedProgram(const std::string& program, const std::vector<std::string>& args);

struct resolvedPreset {
  std::string appPath;               // the desktop executable found, or empty
  std::vector<std::string> appArgs;  // its desktop entry's own arguments
  std::string bundleID;              // the preset's first bundle identifier, or empty
  std::string cliPath;               // the command-line tool found, or empty
  bool operator==(const resolvedPreset&) const = default;
};

class Registry {
 public:
  struct Options {
    HostPaths paths;  // NewRegistry() takes the process's
    const util::Clock* clock = &util::SystemClock::Instance();
    StartFn start = StartDetachedProgram;
  };

  // The catalog of this process's user; starts the first resolution at once.
  static std::unique_ptr<Registry> NewRegistry();
  static std::unique_ptr<Registry> NewRegistry(Options opts);
  // Waits for a running resolution to end.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::vector<PresetSpec>& presets() const { return presets_; }
  // The preset with exactly this id, or null.
  const PresetSpec* preset(std::string_view id) const;

  // One entry per preset in table order (installed or not), then one per
  // other application that has windows, sorted by name ignoring case. Each
  // window goes to the entry of its application, with app_id set.
  std::vector<protocol::AppEntry> Snapshot(const std::vector<protocol::WindowInfo>& windows);

  // The program for a terminal of preset `name` (any case, blanks around
  // it; "agy" is antigravity), resolved afresh; for a name that is no
  // preset, the name looked up on PATH. Empty when not found.
  std::string ResolveCLICommand(std::string_view name) const;

  // Starts the desktop application of preset `appID` (exactly that id) with
  // the workspace path (when given) and `args` after its own arguments. Only
  // a resolved program of a known preset is ever started, never a command
  // line from the request.
  Result<> LaunchGUIApp(std::string_view appID, std::string_view workspacePath,
                        const std::vector<std::string>& args) const;
  // The desktop application that LaunchGUIApp would start, resolved afresh.
  resolvedPreset resolveGUIApp(const PresetSpec& p) const;

  // The cached resolution, one per preset in table order (see above).
  std::vector<resolvedPreset> installed();
  // Blocks until no resolution is running (tests).
  void WaitIdle();

 private:
  explicit Registry(Options opts);
  std::string resolveCLI(const std::vector<std::string>& candidates) const;
  std::vector<resolvedPreset> resolveAll() const;
  void worker();

  const Options opts_;
  const std::vector<PresetSpec> presets_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<resolvedPreset> resolved_;
  bool have_ = false;  // resolved_ holds a resolution
  util::SysTime at_{};
  bool refreshing_ = false;  // a resolution is asked for or running
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvane::catalog
