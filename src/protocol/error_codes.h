// Codes of "error" messages and the fixed texts that go with some of them.
#pragma once

namespace corvane::protocol {

namespace code {
inline constexpr char kInvalidHello[] = "invalid_hello";
inline constexpr char kClientOutdated[] = "client_outdated";
inline constexpr char kSelfConnect[] = "self_connect";
inline constexpr char kPQRequired[] = "pq_required";
inline constexpr char kAuthFailed[] = "auth_failed";
inline constexpr char kPairingDenied[] = "pairing_denied";
inline constexpr char kStreamStartFailed[] = "stream_start_failed";
inline constexpr char kAudioUnavailable[] = "audio_unavailable";
inline constexpr char kAudioStartFailed[] = "audio_start_failed";
inline constexpr char kResizeFailed[] = "resize_failed";
inline constexpr char kWebRTCFailed[] = "webrtc_failed";
inline constexpr char kTermCreateFailed[] = "term_create_failed";
inline constexpr char kTermNotFound[] = "term_not_found";
inline constexpr char kLaunchFailed[] = "launch_failed";
}  // namespace code

namespace text {
// invalid_hello, sent without request_id.
inline constexpr char kInvalidHello[] = "missing device_id or public_key";
inline constexpr char kClientOutdated[] =
    "this host requires an end-to-end encrypted client; update Corvane";
inline constexpr char kSelfConnect[] = "不能连接并控制本机自己";
inline constexpr char kPQRequired[] =
    "这台设备以前用后量子加密连接，这次没有，可能有人在中间篡改连接";
// auth_failed: the device is in none of the networks or accounts this host admits.
inline constexpr char kGateRefused[] =
    "这台电脑只让同一 Corvane 账号、同一 Tailscale 账号或它 WireGuard 网络里的设备连接";
// auth_failed, sent without request_id.
inline constexpr char kInvalidPin[] = "invalid pairing PIN";
// auth_failed: the device left the account.
inline constexpr char kDroppedFromAccount[] = "这台设备已不在账号里";
inline constexpr char kAudioUnavailable[] = "this computer can't send its sound";
inline constexpr char kTermNotFound[] = "terminal session does not exist";
}  // namespace text

}  // namespace corvane::protocol
