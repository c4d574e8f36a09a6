// A client device loaded once and kept in memory across connections to the
// real corvaned process: its known hosts and when they reach the disk.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "client/device.h"
#include "client/session.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "util/atomic_file.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;

// Starts real hosts with a fixed code and connects sessions through a device loaded from a folder,
// then compares the outcome with known_hosts.json in that folder. The first connection to a host
// passes the code; later ones pass none, so they succeed only on trust already set up. Tests
// delete or rewrite the JSON file between connections, which shows whether a connection saved it
// and whether a load read it.
constexpr const char* kPin = "AB2C3D4E";

// Leaves configDir unset, since the identity normally comes from the Device handed to Connect. The
// empty default pin suits a device the host already trusts.
client::Options Opts(const HostProcess& h, std::string pin = "") {
  client::Options o;
  o.port = h.port();
  o.pin = std::move(pin);
  o.timeout = std::chrono::milliseconds(8000);
  return o;
}

// Declared first in each test so that it is destroyed last: the HostProcess objects go before
// their folders are removed.
struct Dirs {
  std::filesystem::path hostA = FreshDir("host-a");
  std::filesystem::path hostB = FreshDir("host-b");
  std::filesystem::path phone = FreshDir("phone");
  ~Dirs() {
    for (const auto& d : {hostA, hostB, phone}) {
      std::filesystem::remove_all(d);
      std::filesystem::remove(d.string() + ".stderr");
    }
  }
};

// A missing file and one that does not parse both give an empty map, so proving absence takes
// exists() instead.
std::map<std::string, std::string> knownHostsOn(const std::filesystem::path& dir) {
  auto text = util::ReadFile(dir / "known_hosts.json");
  if (!text) return {};
  return protocol::FromJson<std::map<std::string, std::string>>(*text).value_or(
      std::map<std::string, std::string>{});
}

TEST(ClientDeviceE2E, PairsThenReconnectsWritingKnownHostsOnce) {
  Dirs d;
  HostProcess h(d.hostA, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  auto device = client::Device::Load(d.phone);
  ASSERT_TRUE(device) << device.error().text;

  auto first = client::Session::Connect(**device, Opts(h, kPin));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE((*first)->challenge().requires_pin);
  EXPECT_EQ((*first)->deviceID(), (*device)->deviceID());
  const std::string hostID = (*first)->challenge().host.host_id;
  const std::string hostKey = (*first)->challenge().host_public_key;
  // Resets the session held inside the result, ending the first connection before the file is
  // read.
  first->reset();
  EXPECT_EQ(knownHostsOn(d.phone), (std::map<std::string, std::string>{{hostID, hostKey}}));

  // A host the device knows already is not written again.
  std::filesystem::remove(d.phone / "known_hosts.json");
  // With the file deleted, a save during these rounds would bring it back, so its absence after
  // the loop shows that none happened.
  for (int i = 0; i < 3; ++i) {
    auto again = client::Session::Connect(**device, Opts(h));
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_FALSE((*again)->challenge().requires_pin);
    EXPECT_TRUE((*again)->ack().trusted);
    auto pong = (*again)->Request("ping", "r1", protocol::RawJson{R"({"t":5})"});
    ASSERT_TRUE(pong) << pong.error().text;
    EXPECT_EQ(pong->type, "pong");
  }
  EXPECT_FALSE(std::filesystem::exists(d.phone / "known_hosts.json"));

  // The path that loads the device per connection sees the same identity.
  auto fromDir = Opts(h);
  fromDir.configDir = d.phone;
  auto loaded = client::Session::Connect(fromDir);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ((*loaded)->deviceID(), (*device)->deviceID());
  EXPECT_TRUE((*loaded)->ack().trusted);
}

TEST(ClientDeviceE2E, RefusesAHostWhoseSavedKeyDiffers) {
  Dirs d;
  HostProcess h(d.hostA, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  std::string hostID;
  {
    auto device = client::Device::Load(d.phone);
    ASSERT_TRUE(device);
    auto first = client::Session::Connect(**device, Opts(h, kPin));
    ASSERT_TRUE(first) << first.error().text;
    hostID = (*first)->challenge().host.host_id;
  }
  // Written before the next Load, so that the fresh device starts with a key the host cannot
  // match.
  ASSERT_TRUE(util::WriteFileAtomic(d.phone / "known_hosts.json", "{\"" + hostID + "\":\"AAAA\"}"));
  auto device = client::Device::Load(d.phone);
  ASSERT_TRUE(device);
  auto again = client::Session::Connect(**device, Opts(h));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "the key of host " + hostID + " changed: refusing to connect");
  // The refusal must leave the saved key as it was; replacing it would let the next attempt
  // through.
  EXPECT_EQ(knownHostsOn(d.phone).at(hostID), "AAAA");
}

// Two devices loaded from one directory (two client processes, say) each
// meet another host: the file ends up with both, neither write losing the
// other's host.
TEST(ClientDeviceE2E, HostsLearnedByTwoLoadsOfOneDirectoryAreBothSaved) {
  Dirs d;
  HostProcess a(d.hostA, {"-pin", kPin});
  HostProcess b(d.hostB, {"-pin", kPin});
  ASSERT_GT(a.port(), 0) << a.banner_failure();
  ASSERT_GT(b.port(), 0) << b.banner_failure();
  ASSERT_TRUE(client::Device::Load(d.phone));  // creates the identity both share
  // Both loads come before either connection, so neither device has the other's host in memory. A
  // save that wrote only its own device's hosts would drop the entry saved first.
  auto one = client::Device::Load(d.phone);
  auto two = client::Device::Load(d.phone);
  ASSERT_TRUE(one && two);
  EXPECT_EQ((*one)->deviceID(), (*two)->deviceID());

  auto sa = client::Session::Connect(**one, Opts(a, kPin));
  ASSERT_TRUE(sa) << sa.error().text;
  auto sb = client::Session::Connect(**two, Opts(b, kPin));
  ASSERT_TRUE(sb) << sb.error().text;
  // Equal ids would collapse into one map entry below and hide a lost host.
  ASSERT_NE((*sa)->challenge().host.host_id, (*sb)->challenge().host.host_id);
  const std::map<std::string, std::string> want = {
      {(*sa)->challenge().host.host_id, (*sa)->challenge().host_public_key},
      {(*sb)->challenge().host.host_id, (*sb)->challenge().host_public_key}};
  EXPECT_EQ(knownHostsOn(d.phone), want);
}

}  // namespace
}  // namespace corvane
