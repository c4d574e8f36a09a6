// Message type names of the control protocol, both directions.
// Plain character arrays so they compare with and convert to std::string.
#pragma once

namespace corvane::protocol::msg {

// Client to host.
inline constexpr char kHello[] = "hello";
inline constexpr char kHelloAuth[] = "hello_auth";
inline constexpr char kPing[] = "ping";
inline constexpr char kListState[] = "list_state";
inline constexpr char kStartWindowStream[] = "start_window_stream";
inline constexpr char kUpdateWindowStream[] = "update_window_stream";
inline constexpr char kStopWindowStream[] = "stop_window_stream";
inline constexpr char kKeyframeRequest[] = "keyframe_request";
inline constexpr char kFrameAck[] = "frame_ack";
inline constexpr char kGetThumbnails[] = "get_thumbnails";
inline constexpr char kGetAppIcons[] = "get_app_icons";
inline constexpr char kAudioStart[] = "audio_start";
inline constexpr char kAudioStop[] = "audio_stop";
inline constexpr char kInputEvent[] = "input_event";
inline constexpr char kFocusWindow[] = "focus_window";
inline constexpr char kResizeWindow[] = "resize_window";
inline constexpr char kRestoreWindows[] = "restore_windows";
inline constexpr char kWebRTCOffer[] = "webrtc_offer";
inline constexpr char kTermCreate[] = "term_create";
inline constexpr char kTermAttach[] = "term_attach";
inline constexpr char kTermDetach[] = "term_detach";
inline constexpr char kTermResize[] = "term_resize";
inline constexpr char kTermInput[] = "term_input";
inline constexpr char kTermKill[] = "term_kill";
inline constexpr char kAgentVoice[] = "agent_voice";
inline constexpr char kFileList[] = "file_list";
inline constexpr char kFileRead[] = "file_read";
inline constexpr char kFileChunk[] = "file_chunk";
inline constexpr char kClipboardGet[] = "clipboard_get";
inline constexpr char kLaunchApp[] = "launch_app";
inline constexpr char kUnlockHost[] = "unlock_host";
inline constexpr char kPower[] = "power";
inline constexpr char kWake[] = "wake";

// Both directions.
inline constexpr char kWebRTCCandidate[] = "webrtc_candidate";
inline constexpr char kClipboardSync[] = "clipboard_sync";
inline constexpr char kPortOpen[] = "port_open";  // client to host only
inline constexpr char kPortData[] = "port_data";
inline constexpr char kPortAck[] = "port_ack";
inline constexpr char kPortClose[] = "port_close";

// Host to client.
inline constexpr char kHelloChallenge[] = "hello_challenge";
inline constexpr char kHelloAck[] = "hello_ack";
inline constexpr char kPong[] = "pong";
inline constexpr char kError[] = "error";
inline constexpr char kStateSnapshot[] = "state_snapshot";
inline constexpr char kFileListResult[] = "file_list_result";
inline constexpr char kFileReadResult[] = "file_read_result";
inline constexpr char kFileResult[] = "file_result";
inline constexpr char kWindowThumbnail[] = "window_thumbnail";
inline constexpr char kAppIcon[] = "app_icon";
inline constexpr char kStreamStats[] = "stream_stats";
inline constexpr char kTextFocus[] = "text_focus";
inline constexpr char kWindowPopupNotice[] = "window_popup_notice";
inline constexpr char kTermOutput[] = "term_output";
inline constexpr char kTermExit[] = "term_exit";
inline constexpr char kAgentVoiceResult[] = "agent_voice_result";
inline constexpr char kWebRTCAnswer[] = "webrtc_answer";
inline constexpr char kUnlockHostResult[] = "unlock_host_result";
inline constexpr char kPowerResult[] = "power_result";
inline constexpr char kWakeResult[] = "wake_result";
inline constexpr char kPortOpened[] = "port_opened";

}  // namespace corvane::protocol::msg
