// Hostile HTTP against the real process, over raw sockets: oversized and
// malformed requests get their status codes, and bytes sent in the same
// write as the upgrade request reach the WebSocket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/host_process.h"
#include "e2e/raw_socket.h"
#include "protocol/envelope.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;
using testing::RawSocket;

constexpr std::chrono::seconds kAnswerWait{10};

struct HostDir {
  std::filesystem::path path = FreshDir("httphost");
  ~HostDir() {
    std::filesystem::remove_all(path);
    std::filesystem::remove(path.string() + ".stderr");
  }
};

std::string Upgrade(const std::string& key) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
         key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

struct BadRequest {
  const char* name;
  std::string request;
  int status;
};

TEST(MalformedHttpE2E, BadRequestsGetTheirStatus) {
  HostDir d;
  HostProcess h(d.path);
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  const std::vector<BadRequest> cases = {
      {"a 20 KiB header",
       "GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(20 * 1024, 'a') +
           "\r\n\r\n",
       431},
      // The length alone is enough to refuse; only the start of the body goes.
      {"a body over 64 KiB",
       "POST /api/mobile/verify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 70000\r\n\r\n" +
           std::string(1000, '{'),
       413},
      {"a garbage request line", "\x01\x02 not http at all\r\n\r\n", 400},
      {"no request line, only a header", "Host: 127.0.0.1\r\n\r\n", 400},
      {"a WebSocket key that is too short", Upgrade("c2hvcnQ="), 400},
      {"a WebSocket key of 15 bytes", Upgrade("MTIzNDU2Nzg5MDEyMzQ1"), 400},
      {"a WebSocket key that is not base64", Upgrade("!!!!!!!!!!!!!!!!!!!!!!=="), 400},
      {"a WebSocket key of 17 bytes", Upgrade("MTIzNDU2Nzg5MDEyMzQ1Njc="), 400},
      // The same request with a good key upgrades: the refusals above are
      // about the key alone.
      {"a good WebSocket key", Upgrade("dGhlIHNhbXBsZSBub25jZQ=="), 101},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket s = testing::ConnectFrom("127.0.0.1", h.port());
    ASSERT_TRUE(s);
    ASSERT_TRUE(s.SendAll(c.request));
    std::string head = s.ReadUntil(testing::HasHead, kAnswerWait);
    EXPECT_EQ(testing::HttpStatus(head), c.status) << head.substr(0, 200);
  }
  // The host is still fine afterwards.
  EXPECT_EQ(testing::GetStatusFrom("127.0.0.1", h.port(), "/api/v1/info"), 200);
}

// A client frame: final, text, masked as clients must.
std::string MaskedTextFrame(std::string_view payload) {
  std::string f;
  f.push_back('\x81');
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  const char mask[4] = {'\x37', '\xfa', '\x21', '\x3d'};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ mask[i % 4]);
  return f;
}

// The payload of the first whole unmasked server frame in `bytes`, if any.
std::optional<std::string> FirstServerFrame(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  std::size_t len = static_cast<unsigned char>(bytes[1]) & 0x7f, at = 2;
  if (len == 126) {
    if (bytes.size() < 4) return std::nullopt;
    len = (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
    at = 4;
  } else if (len == 127) {
    return std::nullopt;  // no answer to a hello is that long
  }
  if (bytes.size() < at + len) return std::nullopt;
  return std::string(bytes.substr(at, len));
}

TEST(MalformedHttpE2E, HelloInTheSameWriteAsTheUpgradeIsAnswered) {
  HostDir d;
  HostProcess h(d.path);
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  RawSocket s = testing::ConnectFrom("127.0.0.1", h.port());
  ASSERT_TRUE(s);
  // A hello without device ID or key, in one write with the upgrade.
  const std::string hello = R"({"type":"hello","request_id":"h1","payload":{"version":"2.0.0"}})";
  ASSERT_TRUE(s.SendAll(Upgrade("dGhlIHNhbXBsZSBub25jZQ==") + MaskedTextFrame(hello)));

  std::string got = s.ReadUntil(
      [](const std::string& b) {
        auto end = b.find("\r\n\r\n");
        return end != std::string::npos &&
               FirstServerFrame(std::string_view(b).substr(end + 4)).has_value();
      },
      kAnswerWait);
  ASSERT_EQ(testing::HttpStatus(got), 101) << got.substr(0, 200);
  auto frame = FirstServerFrame(std::string_view(got).substr(got.find("\r\n\r\n") + 4));
  ASSERT_TRUE(frame) << "no answer to the hello sent with the upgrade";
  EXPECT_EQ(static_cast<unsigned char>(got[got.find("\r\n\r\n") + 4]), 0x81);  // final, text
  auto env = protocol::DecodeEnvelope(*frame);
  ASSERT_TRUE(env) << *frame;
  EXPECT_EQ(env->type, "error");
  EXPECT_EQ(env->request_id, "");
  EXPECT_EQ(env->payload.text,
            R"({"code":"invalid_hello","message":"missing device_id or public_key"})");
}

}  // namespace
}  // namespace corvane
