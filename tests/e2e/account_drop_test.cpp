// An in-process host and our client: when the account chain drops a device,
// its open connection is closed.
#include <gtest/gtest.h>

#include "auth/account_chain.h"
#include "auth/identity.h"
#include "client/session.h"
#include "devicechain/builder.h"
#include "e2e/host_process.h"
#include "host/account_session.h"
#include "host/server.h"
#include "platform/headless/headless_provider.h"

namespace corvane {
namespace {

TEST(AccountDrop, RemovedAccountDeviceIsDisconnected) {
  auto hostDir = testing::FreshDir("drop-host");
  auto phoneDir = testing::FreshDir("drop-phone");
  auto hostId = client::LoadClientIdentity(hostDir);
  auto phoneId = client::LoadClientIdentity(phoneDir);
  ASSERT_TRUE(hostId && phoneId);
  auto a = devicechain::Signer::Generate(), rec = devicechain::Signer::Generate(),
       pq = devicechain::Signer::Generate();
  ASSERT_TRUE(a && rec && pq);
  devicechain::ChainBuilder chain("acct");
  ASSERT_TRUE(chain.Genesis(*a, *rec));
  ASSERT_TRUE(chain.Add(*a, {hostId->PublicKeyBase64(), pq->Keys().mldsa}));
  ASSERT_TRUE(chain.Add(*a, {phoneId->PublicKeyBase64(), pq->Keys().mldsa}));
  ASSERT_TRUE(auth::WriteChainFile(hostDir, {"acct", chain.Records()}));

  host::Config cfg;
  cfg.ListenAddr = "127.0.0.1:0";
  cfg.ConfigDir = hostDir.string();
  cfg.Platform = platform::NewHeadlessProvider();
  auto srv = host::Server::NewServer(cfg);
  ASSERT_TRUE(srv);
  std::stop_source stop;
  ASSERT_TRUE((*srv)->Start(stop.get_token()));

  client::Options o;
  o.port = (*srv)->Port();
  o.configDir = phoneDir;
  auto phone = client::Session::Connect(o);
  ASSERT_TRUE(phone) << phone.error().text;
  ASSERT_TRUE((*phone)->Request("ping", "1", protocol::RawJson{"1"}));

  ASSERT_TRUE(chain.Remove(*a, phoneId->device_id));
  ASSERT_TRUE((*srv)->accountSync().SetAccountChain("acct", chain.Records()));
  EXPECT_FALSE((*phone)->ReadEnvelope(std::chrono::seconds(5)));

  stop.request_stop();
  (*srv)->WaitShutdown();
  srv->reset();
  std::filesystem::remove_all(hostDir);
  std::filesystem::remove_all(phoneDir);
}

}  // namespace
}  // namespace corvane
