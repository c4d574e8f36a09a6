#include "auth/account_chain.h"

#include <gtest/gtest.h>

#include "auth/auth_fixture.h"
#include "auth/store.h"
#include "devicechain/builder.h"
#include "devicechain/sign.h"
#include "devicechain/state.h"

namespace corvane::auth {
namespace {

namespace fs = std::filesystem;
using devicechain::ChainBuilder;
using devicechain::Keys;
using devicechain::Record;
using devicechain::Signer;
using testing::modeOf;
using testing::readText;
using testing::TempDir;

constexpr char kHostNotOnChain[] = "这台设备不在账号的设备列表里，还没被允许加入账号";
constexpr char kForked[] = "devicechain: the chain is behind or forked from one already seen";

Signer makeSigner(std::uint8_t n) {
  std::array<std::uint8_t, 32> ed{}, pq{};
  ed.fill(n);
  pq.fill(static_cast<std::uint8_t>(n + 100));
  return std::move(*Signer::FromSeeds(ed, pq));
}

struct Signers {
  Signer phone = makeSigner(1), tablet = makeSigner(2), laptop = makeSigner(3);
  Signer recovery = makeSigner(9);
  Signer hostPQ = makeSigner(50);  // lends the host an ML-DSA key for its record
};
const Signers& signers() {
  static const Signers s;
  return s;
}

template <class T>
T must(Result<T> r) {
  if (!r) ADD_FAILURE() << r.error().text;
  return std::move(*r);
}

class AccountChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = must(LoadOrCreateStore(tmp_.path(), "", clock_));
    Identity id = store_->Identity();
    hostID_ = id.device_id;
    hostKeys_ = Keys{id.PublicKeyBase64(), signers().hostPQ.Keys().mldsa};
  }

  // genesis by the phone, then the host and the tablet added by the phone.
  ChainBuilder accountWithHost(std::string account = "acct-1", std::int64_t ts = 1000) {
    ChainBuilder b(std::move(account), ts);
    must(b.Genesis(signers().phone, signers().recovery, "phone", "ios"));
    must(b.Add(signers().phone, hostKeys_, "host", "windows"));
    must(b.Add(signers().phone, signers().tablet.Keys(), "tablet", "android"));
    return b;
  }

  std::unique_ptr<Store> reopen() {
    store_.reset();
    return must(LoadOrCreateStore(tmp_.path(), "", clock_));
  }

  fs::path chainFile() const { return tmp_.path() / "account_chain.json"; }
  bool accountPeer(const Signer& s) { return store_->IsAccountPeer(s.id, s.Keys().ed25519); }

  TempDir tmp_;
  util::FakeClock clock_;
  std::unique_ptr<Store> store_;
  std::string hostID_;
  Keys hostKeys_;
};

TEST_F(AccountChainTest, NoChainMeansNoAccountPeers) {
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  EXPECT_FALSE(store_->ChainWants(5, "head"));
  EXPECT_FALSE(accountPeer(signers().phone));
  auto grew = store_->ExtendAccountChain(accountWithHost().Records());
  EXPECT_FALSE(grew.grew);
  ASSERT_FALSE(grew.status.has_value());
  EXPECT_EQ(grew.status.error().text, "no account chain to extend");
}

TEST_F(AccountChainTest, AChainWithTheHostMakesItsDevicesAccountPeers) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_TRUE(accountPeer(signers().phone));
  EXPECT_TRUE(accountPeer(signers().tablet));
  EXPECT_TRUE(store_->IsTrusted(signers().phone.id, signers().phone.Keys().ed25519));
  EXPECT_FALSE(store_->IsPairedPeer(signers().phone.id, signers().phone.Keys().ed25519));
  // Another key under a member's ID, a stranger, and the host itself are not.
  EXPECT_FALSE(store_->IsAccountPeer(signers().phone.id, signers().tablet.Keys().ed25519));
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_FALSE(store_->IsAccountPeer(hostID_, hostKeys_.ed25519));

  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{3, devicechain::Hash(b.Records().back())}));
  EXPECT_TRUE(store_->ChainWants(4, "theirs"));
  EXPECT_FALSE(store_->ChainWants(4, ""));
  EXPECT_FALSE(store_->ChainWants(3, "theirs"));
}

TEST_F(AccountChainTest, TheChainFileRoundTrips) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_EQ(modeOf(chainFile()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(tmp_.path() / "account_chain.json.tmp"));
  SavedChain want{"acct-1", b.Records()};
  EXPECT_EQ(readText(chainFile()), EncodeChainFile(want));
  EXPECT_EQ(readText(chainFile()).rfind(R"({"account_id":"acct-1","records":[{"seq":1,)", 0), 0u);
  EXPECT_EQ(must(ReadChainFile(tmp_.path())), want);

  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{3, devicechain::Hash(b.Records().back())}));
  EXPECT_TRUE(accountPeer(signers().tablet));
}

TEST_F(AccountChainTest, AChainFileThatNoLongerVerifiesIsIgnored) {
  ChainBuilder b = accountWithHost();
  SavedChain edited{"acct-1", b.Records()};
  edited.records[2].device_name = "edited by hand";
  ASSERT_TRUE(WriteChainFile(tmp_.path(), edited));
  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  EXPECT_FALSE(accountPeer(signers().phone));

  ASSERT_TRUE(util::WriteFileAtomic(chainFile(), "{\"records\": 7}"));
  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  // The next chain kept overwrites the file.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).records, b.Records());
}

TEST_F(AccountChainTest, AChainWithoutTheHostIsRefused) {
  ChainBuilder b("acct-1", 1000);
  must(b.Genesis(signers().phone, signers().recovery));
  must(b.AddSelf(signers().tablet));
  auto r = store_->SetAccountChain("acct-1", b.Records());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, kHostNotOnChain);
  EXPECT_FALSE(fs::exists(chainFile()));
}

TEST_F(AccountChainTest, ABadChainIsRefusedWithTheFoldError) {
  auto r = store_->SetAccountChain("acct-2", accountWithHost().Records());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "devicechain: record 1: belongs to another account");
  EXPECT_EQ(store_->SetAccountChain("acct-1", {}).error().text, "devicechain: empty chain");
}

TEST_F(AccountChainTest, SetKeepsANewerChainAndRefusesAFork) {
  ChainBuilder b = accountWithHost();
  must(b.Add(signers().phone, signers().laptop.Keys(), "laptop"));
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  const ChainHead four = store_->AccountChainHead();

  // Shorter: no error, nothing changes.
  std::vector<Record> older(b.Records().begin(), b.Records().begin() + 3);
  EXPECT_TRUE(store_->SetAccountChain("acct-1", older).has_value());
  EXPECT_EQ(store_->AccountChainHead(), four);
  EXPECT_TRUE(accountPeer(signers().laptop));

  // The same history again, and a longer one: taken.
  EXPECT_TRUE(store_->SetAccountChain("acct-1", b.Records()).has_value());
  must(b.Remove(signers().phone, signers().laptop.id));
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()).has_value());
  EXPECT_EQ(store_->AccountChainHead().seq, 5u);
  EXPECT_FALSE(accountPeer(signers().laptop));

  // A history that rewrites record 4, even a longer one, is a fork.
  ChainBuilder fork = accountWithHost();
  must(fork.Add(signers().phone, signers().laptop.Keys(), "laptop renamed"));
  must(fork.Remove(signers().phone, signers().tablet.id));
  must(fork.AddSelf(signers().tablet));
  auto r = store_->SetAccountChain("acct-1", fork.Records());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, kForked);

  // So is another genesis of the same account.
  ChainBuilder regenesis = accountWithHost("acct-1", 2000);
  for (int i = 0; i < 3; ++i) {
    must(regenesis.Remove(signers().phone, signers().tablet.id));
    must(regenesis.Add(signers().phone, signers().tablet.Keys()));
  }
  EXPECT_EQ(store_->SetAccountChain("acct-1", regenesis.Records()).error().text, kForked);
  EXPECT_EQ(store_->AccountChainHead().seq, 5u);
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).records, b.Records());
}

TEST_F(AccountChainTest, AChainOfAnotherAccountReplacesWithoutTheForkCheck) {
  ChainBuilder b = accountWithHost();
  must(b.AddSelf(signers().laptop));
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  ChainBuilder other("acct-2", 1000);
  must(other.Genesis(signers().tablet, signers().recovery));
  must(other.Add(signers().tablet, hostKeys_));
  ASSERT_TRUE(store_->SetAccountChain("acct-2", other.Records()));
  EXPECT_EQ(store_->AccountChainHead().seq, 2u);
  EXPECT_TRUE(accountPeer(signers().tablet));
  EXPECT_FALSE(accountPeer(signers().phone));
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).account_id, "acct-2");
}

TEST_F(AccountChainTest, ExtendTakesATailThatContinuesTheChain) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.Add(signers().phone, signers().laptop.Keys(), "laptop"));
  must(b.Remove(signers().laptop, signers().tablet.id));
  std::vector<Record> tail(b.Records().begin() + 3, b.Records().end());

  EXPECT_FALSE(store_->ExtendAccountChain({}).grew);
  auto r = store_->ExtendAccountChain(tail);
  EXPECT_TRUE(r.grew);
  EXPECT_TRUE(r.status.has_value());
  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{5, devicechain::Hash(b.Records().back())}));
  EXPECT_TRUE(accountPeer(signers().laptop));
  EXPECT_FALSE(accountPeer(signers().tablet));
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).records, b.Records());

  // The same tail again no longer continues the chain.
  auto again = store_->ExtendAccountChain(tail);
  EXPECT_FALSE(again.grew);
  EXPECT_EQ(again.status.error().text, "devicechain: record 4: out of order");
}

TEST_F(AccountChainTest, ATailWithABadRecordIsNotTakenAtAll) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  const ChainHead before = store_->AccountChainHead();
  const std::string fileBefore = readText(chainFile());
  must(b.Add(signers().phone, signers().laptop.Keys()));
  must(b.Remove(signers().phone, signers().tablet.id));
  Record bad = b.Draft(devicechain::kOpRemove, signers().tablet.id);  // tablet is gone now
  bad.device_id = signers().phone.id;
  must(b.Append(bad, signers().tablet));
  std::vector<Record> tail(b.Records().begin() + 3, b.Records().end());

  auto r = store_->ExtendAccountChain(tail);
  EXPECT_FALSE(r.grew);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().text, "devicechain: record 6: signed by \"" + signers().tablet.id +
                                       "\", not a device on the account");
  EXPECT_EQ(store_->AccountChainHead(), before);
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_TRUE(accountPeer(signers().tablet));
  EXPECT_EQ(readText(chainFile()), fileBefore);
}

TEST_F(AccountChainTest, AConnectingClientCannotAddItselfToTheAccount) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.AddSelf(signers().laptop, "intruder"));
  std::vector<Record> tail(b.Records().begin() + 3, b.Records().end());

  auto r = store_->ExtendAccountChain(tail);
  EXPECT_FALSE(r.grew);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().text,
            "devicechain: record 4: a device that adds itself is taken only from the account "
            "service");
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_EQ(store_->AccountChainHead().seq, 3u);

  // The account service's copy of the same chain is taken.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_TRUE(accountPeer(signers().laptop));
}

TEST_F(AccountChainTest, WhenTheHostIsRemovedNobodyIsAnAccountPeer) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.Remove(signers().phone, hostID_));
  std::vector<Record> tail(b.Records().begin() + 3, b.Records().end());
  auto r = store_->ExtendAccountChain(tail);  // membership is not checked here
  EXPECT_TRUE(r.grew);
  EXPECT_TRUE(r.status.has_value());
  EXPECT_FALSE(accountPeer(signers().phone));
  EXPECT_FALSE(accountPeer(signers().tablet));
  EXPECT_EQ(store_->AccountChainHead().seq, 4u);
  // Nor may the account service hand the host such a chain.
  EXPECT_EQ(store_->SetAccountChain("acct-1", b.Records()).error().text, kHostNotOnChain);
}

TEST_F(AccountChainTest, ClearForgetsTheChainAndItsFile) {
  ASSERT_TRUE(store_->SetAccountChain("acct-1", accountWithHost().Records()));
  store_->ClearAccountChain();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  EXPECT_FALSE(accountPeer(signers().phone));
  EXPECT_FALSE(fs::exists(chainFile()));
  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  store_->ClearAccountChain();  // nothing to delete: no error
}

TEST_F(AccountChainTest, AMemoryStoreKeepsItsChainInMemory) {
  auto mem = NewMemoryStore(store_->Identity(), "", clock_);
  ASSERT_TRUE(mem->SetAccountChain("acct-1", accountWithHost().Records()));
  EXPECT_TRUE(mem->IsAccountPeer(signers().phone.id, signers().phone.Keys().ed25519));
  EXPECT_FALSE(fs::exists(chainFile()));
}

}  // namespace
}  // namespace corvane::auth
