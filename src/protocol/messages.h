// Request and notice records of the control protocol, in wire order.
// sdpMid and sdpMLineIndex are optionals: left out only when absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records.h"

namespace corvane::protocol {

struct FocusWindowRequest {
  std::uint32_t window_id = 0;
  bool operator==(const FocusWindowRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(FocusWindowRequest, (), (window_id))

struct RestoreWindowsRequest {
  std::uint32_t window_id = 0;
  bool operator==(const RestoreWindowsRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(RestoreWindowsRequest, (), (window_id))
CORVANE_JSON_OMIT_EMPTY(RestoreWindowsRequest, "window_id")

struct StopWindowStreamRequest {
  std::uint32_t window_id = 0;
  bool operator==(const StopWindowStreamRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(StopWindowStreamRequest, (), (window_id))
CORVANE_JSON_OMIT_EMPTY(StopWindowStreamRequest, "window_id")

struct KeyframeRequest {
  std::uint32_t window_id = 0;
  bool operator==(const KeyframeRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(KeyframeRequest, (), (window_id))

struct ResizeWindowRequest {
  std::uint32_t window_id = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ResizeWindowRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResizeWindowRequest, (), (window_id, width, height))

struct StartWindowStreamRequest {
  std::uint32_t window_id = 0;
  std::int64_t max_fps = 0;
  std::int64_t max_width = 0;
  std::int64_t quality = 0;
  bool show_cursor = false;
  bool adaptive_abr = false;
  bool prefer_rtc = false;
  std::string codec;
  bool add = false;
  std::int64_t fit_width = 0;
  std::int64_t fit_height = 0;
  bool fit_exact = false;
  bool privacy = false;
  bool operator==(const StartWindowStreamRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartWindowStreamRequest, (),
                      (window_id, max_fps, max_width, quality, show_cursor, adaptive_abr,
                       prefer_rtc, codec, add, fit_width, fit_height, fit_exact, privacy))
CORVANE_JSON_OMIT_EMPTY(StartWindowStreamRequest, "codec", "add", "fit_width", "fit_height",
                        "fit_exact", "privacy")

struct FrameAckPayload {
  std::uint32_t window_id = 0;
  std::uint32_t frame_seq = 0;
  std::uint64_t sent_ts_us = 0;
  std::int64_t byte_length = 0;
  bool operator==(const FrameAckPayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(FrameAckPayload, (), (window_id, frame_seq, sent_ts_us, byte_length))

struct StreamStats {
  double fps = 0;
  double kb_per_frame = 0;
  double delivery_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool direct = false;
  bool operator==(const StreamStats&) const = default;
};
BOOST_DESCRIBE_STRUCT(StreamStats, (), (fps, kb_per_frame, delivery_ms, width, height, direct))

struct GetThumbnailsRequest {
  std::vector<std::uint32_t> window_ids;
  std::int64_t max_width = 0;
  bool operator==(const GetThumbnailsRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(GetThumbnailsRequest, (), (window_ids, max_width))

struct WindowThumbnail {
  std::uint32_t window_id = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  Bytes jpeg;
  bool operator==(const WindowThumbnail&) const = default;
};
BOOST_DESCRIBE_STRUCT(WindowThumbnail, (), (window_id, width, height, jpeg))

struct GetAppIconsRequest {
  std::vector<std::string> app_ids;
  std::int64_t size = 0;
  bool operator==(const GetAppIconsRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(GetAppIconsRequest, (), (app_ids, size))

struct AppIcon {
  std::string app_id;
  Bytes png;
  bool operator==(const AppIcon&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppIcon, (), (app_id, png))

struct InputEvent {
  std::uint32_t window_id = 0;
  std::string kind;
  double rx = 0;
  double ry = 0;
  std::int64_t button = 0;
  std::int64_t click_count = 0;
  double delta_x = 0;
  double delta_y = 0;
  std::uint16_t key_code = 0;
  std::string key;
  bool repeat = false;
  std::vector<std::string> modifiers;
  std::string text;
  std::string submit;
  bool operator==(const InputEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(InputEvent, (),
                      (window_id, kind, rx, ry, button, click_count, delta_x, delta_y, key_code,
                       key, repeat, modifiers, text, submit))
CORVANE_JSON_OMIT_EMPTY(InputEvent, "rx", "ry", "button", "click_count", "delta_x", "delta_y",
                        "key_code", "key", "repeat", "modifiers", "text", "submit")

struct TextFocus {
  std::uint32_t window_id = 0;
  bool editable = false;
  bool operator==(const TextFocus&) const = default;
};
BOOST_DESCRIBE_STRUCT(TextFocus, (), (window_id, editable))

struct WindowPopupNotice {
  std::uint32_t parent_window_id = 0;
  WindowInfo popup_window;
  bool operator==(const WindowPopupNotice&) const = default;
};
BOOST_DESCRIBE_STRUCT(WindowPopupNotice, (), (parent_window_id, popup_window))

// The largest clipboard text shared in either direction, in UTF-8 bytes.
inline constexpr std::size_t kMaxClipboardText = 1u << 20;

struct ClipboardPayload {
  std::string text;
  bool off = false;
  bool operator==(const ClipboardPayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClipboardPayload, (), (text, off))
CORVANE_JSON_OMIT_EMPTY(ClipboardPayload, "off")

struct FileListRequest {
  std::string path;
  bool operator==(const FileListRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileListRequest, (), (path))

struct FileEntry {
  std::string name;
  bool dir = false;
  std::int64_t size = 0;
  std::int64_t mod_time = 0;
  bool hidden = false;
  bool operator==(const FileEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileEntry, (), (name, dir, size, mod_time, hidden))
CORVANE_JSON_OMIT_EMPTY(FileEntry, "dir", "hidden")

struct FileList {
  std::string path;
  std::string parent;
  std::string home;
  std::vector<FileEntry> entries;
  std::string error;
  bool operator==(const FileList&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileList, (), (path, parent, home, entries, error))
CORVANE_JSON_EMPTY_LIST(FileList, "entries")
CORVANE_JSON_OMIT_EMPTY(FileList, "parent", "home", "error")

struct FileReadRequest {
  std::string path;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool operator==(const FileReadRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileReadRequest, (), (path, offset, length))

struct FileReadResult {
  std::string path;
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::optional<Bytes> data;  // absent (null) when the read failed; "" at the end of the file
  bool eof = false;
  std::string error;
  bool operator==(const FileReadResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileReadResult, (), (path, offset, size, data, eof, error))
CORVANE_JSON_OMIT_EMPTY(FileReadResult, "eof", "error")

struct FileChunk {
  std::string upload_id;
  std::string name;
  std::int64_t size = 0;
  std::int64_t offset = 0;
  Bytes data;
  bool final = false;
  bool paste = false;
  std::uint32_t window_id = 0;
  std::string dir;
  bool operator==(const FileChunk&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileChunk, (),
                      (upload_id, name, size, offset, data, final, paste, window_id, dir))
CORVANE_JSON_OMIT_EMPTY(FileChunk, "paste", "window_id", "dir")

struct FileResult {
  std::string upload_id;
  bool ok = false;
  std::string path;
  bool pasted = false;
  std::string error;
  bool operator==(const FileResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileResult, (), (upload_id, ok, path, pasted, error))
CORVANE_JSON_OMIT_EMPTY(FileResult, "path", "pasted", "error")

struct TermCreateRequest {
  std::string preset_id;
  std::string title;
  std::string command;
  std::vector<std::string> args;
  std::string cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const TermCreateRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermCreateRequest, (), (preset_id, title, command, args, cwd, cols, rows))
CORVANE_JSON_OMIT_EMPTY(TermCreateRequest, "preset_id", "title", "command", "args", "cwd")

struct TermAttachRequest {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const TermAttachRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermAttachRequest, (), (session_id, cols, rows))

struct TermResizeRequest {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const TermResizeRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermResizeRequest, (), (session_id, cols, rows))

struct TermDetachRequest {
  std::string session_id;
  bool operator==(const TermDetachRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermDetachRequest, (), (session_id))

struct TermKillRequest {
  std::string session_id;
  bool operator==(const TermKillRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermKillRequest, (), (session_id))

struct TermDataPayload {
  std::string session_id;
  Bytes data;
  bool operator==(const TermDataPayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermDataPayload, (), (session_id, data))

struct TermExitNotice {
  std::string session_id;
  std::int64_t exit_code = 0;
  bool operator==(const TermExitNotice&) const = default;
};
BOOST_DESCRIBE_STRUCT(TermExitNotice, (), (session_id, exit_code))

struct AgentVoice {
  std::string id;
  std::string session_id;
  Bytes audio;
  std::string format;
  std::string text;
  std::uint32_t window_id = 0;
  bool submit = false;
  bool force = false;
  bool operator==(const AgentVoice&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentVoice, (),
                      (id, session_id, audio, format, text, window_id, submit, force))
CORVANE_JSON_OMIT_EMPTY(AgentVoice, "audio", "format", "text", "window_id", "submit", "force")

struct AgentVoiceResult {
  std::string id;
  bool ok = false;
  bool need_text = false;
  bool submitted = false;
  bool unsure = false;
  std::string error;
  bool operator==(const AgentVoiceResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentVoiceResult, (), (id, ok, need_text, submitted, unsure, error))
CORVANE_JSON_OMIT_EMPTY(AgentVoiceResult, "need_text", "submitted", "unsure", "error")

struct LaunchAppRequest {
  std::string app_id;
  std::string workspace_path;
  std::vector<std::string> args;
  bool operator==(const LaunchAppRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(LaunchAppRequest, (), (app_id, workspace_path, args))
CORVANE_JSON_OMIT_EMPTY(LaunchAppRequest, "workspace_path", "args")

struct PowerRequest {
  std::string action;
  bool operator==(const PowerRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(PowerRequest, (), (action))

struct PowerResult {
  std::string action;
  bool ok = false;
  std::string error;
  bool operator==(const PowerResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(PowerResult, (), (action, ok, error))
CORVANE_JSON_OMIT_EMPTY(PowerResult, "error")

struct WakeRequest {
  std::vector<WakeTarget> targets;
  bool operator==(const WakeRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(WakeRequest, (), (targets))

struct WakeResult {
  std::int64_t sent = 0;
  std::string error;
  bool operator==(const WakeResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(WakeResult, (), (sent, error))
CORVANE_JSON_OMIT_EMPTY(WakeResult, "error")

struct UnlockHostRequest {
  std::string ephemeral_pub_key;
  std::string pq_ciphertext;
  std::string nonce;
  std::string ciphertext;
  bool verify_only = false;
  bool keep = false;
  std::string escrow_key;
  bool operator==(const UnlockHostRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(UnlockHostRequest, (),
                      (ephemeral_pub_key, pq_ciphertext, nonce, ciphertext, verify_only, keep,
                       escrow_key))
CORVANE_JSON_OMIT_EMPTY(UnlockHostRequest, "ephemeral_pub_key", "pq_ciphertext", "nonce",
                        "ciphertext", "verify_only", "keep", "escrow_key")

struct UnlockHostResult {
  bool success = false;
  bool screen_locked = false;
  bool verified = false;
  std::string message;
  std::string escrow_key;
  bool escrow_gone = false;
  bool operator==(const UnlockHostResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(UnlockHostResult, (),
                      (success, screen_locked, verified, message, escrow_key, escrow_gone))
CORVANE_JSON_OMIT_EMPTY(UnlockHostResult, "message", "escrow_key", "escrow_gone")

struct WebRTCSDPPayload {
  std::string sdp;
  std::string type;
  bool sealed = false;
  bool operator==(const WebRTCSDPPayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebRTCSDPPayload, (), (sdp, type, sealed))
CORVANE_JSON_OMIT_EMPTY(WebRTCSDPPayload, "sealed")

struct WebRTCCandidatePayload {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<std::uint16_t> sdpMLineIndex;
  bool operator==(const WebRTCCandidatePayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebRTCCandidatePayload, (), (candidate, sdpMid, sdpMLineIndex))
CORVANE_JSON_OMIT_EMPTY(WebRTCCandidatePayload, "sdpMid", "sdpMLineIndex")

struct PortOpen {
  std::string stream_id;
  std::int64_t port = 0;
  bool operator==(const PortOpen&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortOpen, (), (stream_id, port))

struct PortOpened {
  std::string stream_id;
  std::string error;
  bool operator==(const PortOpened&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortOpened, (), (stream_id, error))
CORVANE_JSON_OMIT_EMPTY(PortOpened, "error")

struct PortData {
  std::string stream_id;
  Bytes data;
  bool operator==(const PortData&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortData, (), (stream_id, data))

struct PortAck {
  std::string stream_id;
  std::int64_t bytes = 0;
  bool operator==(const PortAck&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortAck, (), (stream_id, bytes))

struct PortClose {
  std::string stream_id;
  std::string error;
  bool operator==(const PortClose&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortClose, (), (stream_id, error))
CORVANE_JSON_OMIT_EMPTY(PortClose, "error")

struct ErrorPayload {
  std::string code;
  std::string message;
  bool operator==(const ErrorPayload&) const = default;
};
BOOST_DESCRIBE_STRUCT(ErrorPayload, (), (code, message))
}  // namespace corvane::protocol
