// Shared wire records: the host, its windows, apps, sessions and displays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json_marks.h"

namespace corvane::protocol {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
BOOST_DESCRIBE_STRUCT(Rect, (), (x, y, width, height))

struct DisplayInfo {
  std::uint32_t display_id = 0;
  std::string name;
  bool main = false;
  Rect bounds;
  bool operator==(const DisplayInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(DisplayInfo, (), (display_id, name, main, bounds))

struct WindowInfo {
  std::uint32_t window_id = 0;
  std::int64_t pid = 0;
  std::string app_id;
  std::string app_name;
  std::string bundle_id;
  std::string app_path;
  std::string title;
  Rect bounds;
  std::optional<Rect> original_bounds;
  bool minimized = false;
  bool focused = false;
  bool is_popup = false;
  std::int64_t layer = 0;
  std::string ai_status;
  bool operator==(const WindowInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(WindowInfo, (),
                      (window_id, pid, app_id, app_name, bundle_id, app_path, title, bounds,
                       original_bounds, minimized, focused, is_popup, layer, ai_status))
CORVANE_JSON_OMIT_EMPTY(WindowInfo, "bundle_id", "app_path", "original_bounds", "ai_status")

struct AppEntry {
  std::string id;
  std::string name;
  std::string subtitle;
  std::string category;
  std::string bundle_id;
  std::string app_path;
  std::string cli_path;
  bool installed_gui = false;
  bool installed_cli = false;
  bool running_gui = false;
  std::vector<WindowInfo> windows;
  bool operator==(const AppEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppEntry, (),
                      (id, name, subtitle, category, bundle_id, app_path, cli_path, installed_gui,
                       installed_cli, running_gui, windows))
CORVANE_JSON_OMIT_EMPTY(AppEntry, "subtitle", "bundle_id", "app_path", "cli_path", "windows")

struct TermSessionInfo {
  std::string session_id;
  std::string preset_id;
  std::string title;
  std::string command;
  std::string cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool running = false;
  std::int64_t exit_code = 0;
  std::int64_t created_at = 0;
  std::int64_t clients = 0;
  std::string ai_status;
  std::string voice;
  bool operator==(const TermSessionInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermSessionInfo, (),
                      (session_id, preset_id, title, command, cwd, cols, rows, running, exit_code,
                       created_at, clients, ai_status, voice))
CORVANE_JSON_OMIT_EMPTY(TermSessionInfo, "preset_id", "ai_status", "voice")

struct WakeTarget {
  std::string mac;
  std::string broadcast;
  bool wired = false;
  bool operator==(const WakeTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(WakeTarget, (), (mac, broadcast, wired))
CORVANE_JSON_OMIT_EMPTY(WakeTarget, "broadcast", "wired")

struct ICEServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  bool operator==(const ICEServer&) const = default;
};
BOOST_DESCRIBE_STRUCT(ICEServer, (), (urls, username, credential))
CORVANE_JSON_OMIT_EMPTY(ICEServer, "username", "credential")

struct HostInfo {
  std::string host_id;
  std::string hostname;
  std::string os;
  std::string arch;
  std::string version;
  bool has_gui = false;
  bool screen_recording_granted = false;
  bool accessibility_granted = false;
  bool screen_locked = false;
  bool can_unlock = false;
  std::string login_user;
  std::string unlock_public_key;
  std::string unlock_pq_public_key;
  bool unlock_escrow = false;
  std::int64_t resized_windows = 0;
  std::vector<std::string> addresses;
  std::int64_t port = 0;
  std::vector<std::string> power;
  std::vector<WakeTarget> wake;
  bool wake_ready = false;
  bool window_voice = false;
  bool operator==(const HostInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(HostInfo, (),
                      (host_id, hostname, os, arch, version, has_gui, screen_recording_granted,
                       accessibility_granted, screen_locked, can_unlock, login_user,
                       unlock_public_key, unlock_pq_public_key, unlock_escrow, resized_windows,
                       addresses, port, power, wake, wake_ready, window_voice))
CORVANE_JSON_OMIT_EMPTY(HostInfo, "login_user", "unlock_public_key", "unlock_pq_public_key",
                        "unlock_escrow", "resized_windows", "addresses", "power", "wake",
                        "wake_ready", "window_voice")

struct StateSnapshot {
  HostInfo host;
  std::vector<AppEntry> apps;
  std::vector<TermSessionInfo> sessions;
  std::vector<DisplayInfo> displays;
  bool operator==(const StateSnapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateSnapshot, (), (host, apps, sessions, displays))
CORVANE_JSON_OMIT_EMPTY(StateSnapshot, "displays")

// One encoded frame waiting for delivery (no JSON form). For audio (codec 6)
// WindowID is 0, Width the sample rate and Height the channel count.
struct VideoFrame {
  std::uint8_t Codec = 0;
  std::uint32_t WindowID = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint64_t TimestampUs = 0;
  std::uint32_t FrameSeq = 0;
  Bytes Data;
  bool operator==(const VideoFrame&) const = default;
};

inline constexpr std::uint8_t kCodecJPEG = 1;
inline constexpr std::uint8_t kCodecH264 = 2;
inline constexpr std::uint8_t kCodecHEVC = 4;
inline constexpr std::uint8_t kCodecHEVC444 = 5;
inline constexpr std::uint8_t kCodecAudio = 6;

}  // namespace corvane::protocol
