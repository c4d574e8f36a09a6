// Feeds arbitrary bytes to the envelope decoder, then tries the payload as
// every record a client may send and re-encodes whatever decoded. Besides
// crashes and sanitizer reports it checks that encoding is stable: the text
// of a decoded value decodes again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "auth/handshake_records.h"
#include "protocol/envelope.h"
#include "protocol/media_frame.h"
#include "protocol/messages.h"

namespace p = corvane::protocol;

namespace {

[[noreturn]] void reportMismatch(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s: re-encoding changed\n  first:  %s\n  second: %s\n", what, a.c_str(),
               b.c_str());
  std::abort();
}

// Decodes text as T and encodes it again; aborts on a failure to re-read.
template <class T>
std::string roundTrip(const char* name, std::string_view text) {
  auto v = p::FromJson<T>(text);
  if (!v) reportMismatch(name, std::string(text), v.error().text);
  auto out = p::TryToJson(*v);
  // Decoded numbers are finite, so everything decoded can be encoded.
  if (!out) reportMismatch(name, std::string(text), out.error().text);
  return *out;
}

// Invalid UTF-8 is replaced on the first encoding, so stability is checked
// from the second one on.
template <class T>
void tryRecord(const char* name, std::string_view payload) {
  auto v = p::FromJson<T>(payload);
  if (!v) return;
  auto first = p::TryToJson(*v);
  if (!first) reportMismatch(name, std::string(payload), first.error().text);
  std::string second = roundTrip<T>(name, *first);
  std::string third = roundTrip<T>(name, second);
  if (second != third) reportMismatch(name, second, third);
  (void)p::ToJsonIndent(*v);
}

template <class... T>
struct Records {
  static void Try(std::string_view payload, const char* const* names) {
    std::size_t i = 0;
    (tryRecord<T>(names[i++], payload), ...);
  }
};

constexpr const char* kNames[] = {
    "HelloRequest",
    "HelloAuth",
    "StartWindowStreamRequest",
    "StopWindowStreamRequest",
    "KeyframeRequest",
    "FrameAckPayload",
    "GetThumbnailsRequest",
    "GetAppIconsRequest",
    "InputEvent",
    "FocusWindowRequest",
    "ResizeWindowRequest",
    "RestoreWindowsRequest",
    "WebRTCSDPPayload",
    "WebRTCCandidatePayload",
    "TermCreateRequest",
    "TermAttachRequest",
    "TermDetachRequest",
    "TermResizeRequest",
    "TermDataPayload",
    "TermKillRequest",
    "AgentVoice",
    "FileListRequest",
    "FileReadRequest",
    "FileChunk",
    "ClipboardPayload",
    "PortOpen",
    "PortData",
    "PortAck",
    "PortClose",
    "LaunchAppRequest",
    "UnlockHostRequest",
    "PowerRequest",
    "WakeRequest",
};

using ClientRecords =
    Records<p::HelloRequest, p::HelloAuth, p::StartWindowStreamRequest, p::StopWindowStreamRequest,
            p::KeyframeRequest, p::FrameAckPayload, p::GetThumbnailsRequest, p::GetAppIconsRequest,
            p::InputEvent, p::FocusWindowRequest, p::ResizeWindowRequest, p::RestoreWindowsRequest,
            p::WebRTCSDPPayload, p::WebRTCCandidatePayload, p::TermCreateRequest,
            p::TermAttachRequest, p::TermDetachRequest, p::TermResizeRequest, p::TermDataPayload,
            p::TermKillRequest, p::AgentVoice, p::FileListRequest, p::FileReadRequest, p::FileChunk,
            p::ClipboardPayload, p::PortOpen, p::PortData, p::PortAck, p::PortClose,
            p::LaunchAppRequest, p::UnlockHostRequest, p::PowerRequest, p::WakeRequest>;

// The envelope's string members, read by the DOM-based reader.
struct EnvelopeHead {
  std::string type;
  std::string request_id;
};
BOOST_DESCRIBE_STRUCT(EnvelopeHead, (), (type, request_id))

// The envelope scanner must accept exactly what the JSON reader accepts and
// read the same members.
void checkAgainstReader(std::string_view text, const corvane::Result<p::Envelope>& env) {
  auto dom = p::ParseJson(text);
  EnvelopeHead head;
  bool readerOk = dom && p::FromJsonValue(*dom, head).has_value();
  if (readerOk != env.has_value()) {
    reportMismatch("Envelope verdict", std::string(text),
                   env ? std::string("scanner accepted") : env.error().text);
  }
  if (readerOk && (head.type != env->type || head.request_id != env->request_id)) {
    reportMismatch("Envelope members", head.type + " " + head.request_id,
                   env->type + " " + env->request_id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)p::DecodeMediaFrame(std::span(data, size));

  auto env = p::DecodeEnvelope(text);
  checkAgainstReader(text, env);
  if (!env) return 0;
  std::string last;
  p::Envelope cur = *env;
  for (int round = 0; round < 3; ++round) {
    auto enc = p::EncodeEnvelope(cur);
    if (!enc) reportMismatch("Envelope", "(encode)", enc.error().text);
    auto dec = p::DecodeEnvelope(*enc);
    if (!dec) reportMismatch("Envelope", *enc, dec.error().text);
    if (round == 2 && *enc != last) reportMismatch("Envelope", last, *enc);
    last = std::move(*enc);
    cur = std::move(*dec);
  }

  if (!env->payload.empty()) {
    ClientRecords::Try(env->payload.text, kNames);
    // The host's own records too: they are what clients read back.
    tryRecord<p::StateSnapshot>("StateSnapshot", env->payload.text);
    tryRecord<p::HelloChallenge>("HelloChallenge", env->payload.text);
    tryRecord<p::HelloAck>("HelloAck", env->payload.text);
  }
  return 0;
}
