/*
 * Checks how the host's store keeps the signed chain of an account's devices and decides from it
 * which peers belong to the account. The tests build records with ChainBuilder and fixed signers,
 * hand them to the store, then look at the head, the peers and the saved file. SetAccountChain
 * takes a whole chain as the account service shows it; ExtendAccountChain takes a tail that
 * continues the chain already held, so it needs an earlier SetAccountChain. A device that added
 * itself in a tail stays unconfirmed until the service's copy shows the same record. Reopening the
 * store on the same directory shows what survives a restart.
 */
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

// Derives both key pairs from n alone, so a signer has the same ID and keys on every run. For n =
// 1 the seeds are filled with 1 and 101; the largest n used here, 50, gives 150, which still fits
// in a byte.
Signer makeSigner(std::uint8_t n) {
  std::array<std::uint8_t, 32> ed{}, pq{};
  ed.fill(n);
  pq.fill(static_cast<std::uint8_t>(n + 100));
  return std::move(*Signer::FromSeeds(ed, pq));
}

struct Signers {
  Signer phone = makeSigner(1), tablet = makeSigner(2), laptop = makeSigner(3);
  Signer desk = makeSigner(4);
  Signer recovery = makeSigner(9);
  Signer hostPQ = makeSigner(50);  // lends the host an ML-DSA key for its record
};
// Built once, on the first call, and shared by all tests of the process; it is const, so no test
// can change a signer for another.
const Signers& signers() {
  static const Signers s;
  return s;
}

// Unwraps a result that the test expects to be good, and puts the error text into the test's
// failures if it is not.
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
    // A record needs both public keys. The Ed25519 key is the store's own, by which the host finds
    // itself on the chain; the ML-DSA key is borrowed, which works because the host signs no
    // record in these tests.
    hostKeys_ = Keys{id.PublicKeyBase64(), signers().hostPQ.Keys().mldsa};
  }

  // genesis by the phone, then the host and the tablet added by the phone.
  ChainBuilder accountWithHost(std::string account = "acct-1", std::int64_t ts = 1000) {
    // Always yields three records: the genesis, the host, then the tablet. Records that a test
    // appends therefore start at seq 4. Another ts gives another genesis, and so a different
    // history for the same account.
    ChainBuilder b(std::move(account), ts);
    must(b.Genesis(signers().phone, signers().recovery, "phone", "ios"));
    must(b.Add(signers().phone, hostKeys_, "host", "windows"));
    must(b.Add(signers().phone, signers().tablet.Keys(), "tablet", "android"));
    return b;
  }

  std::unique_ptr<Store> reopen() {
    // Drops the old store first, so the new one can know only what is in the directory.
    store_.reset();
    return must(LoadOrCreateStore(tmp_.path(), "", clock_));
  }

  fs::path chainFile() const { return tmp_.path() / "account_chain.json"; }
  // accountPeer asks about membership through the chain alone. trusted asks the wider question,
  // which an account peer also passes without being paired.
  bool accountPeer(const Signer& s) { return store_->IsAccountPeer(s.id, s.Keys().ed25519); }
  bool trusted(const Signer& s) { return store_->IsTrusted(s.id, s.Keys().ed25519); }
  // Records from seq `from` on.
  static std::vector<Record> tailFrom(const ChainBuilder& b, std::uint64_t from) {
    // Seq counts from 1 and the vector from 0, so record 4 sits at index 3. On a chain of five,
    // tailFrom(b, 4) gives records 4 and 5.
    return {b.Records().begin() + static_cast<std::ptrdiff_t>(from - 1), b.Records().end()};
  }
  static std::vector<Record> upTo(const ChainBuilder& b, std::uint64_t seq) {
    return {b.Records().begin(), b.Records().begin() + static_cast<std::ptrdiff_t>(seq)};
  }

  // The directory and the clock are declared before the store, so they are destroyed after it.
  TempDir tmp_;
  util::FakeClock clock_;
  std::unique_ptr<Store> store_;
  std::string hostID_;
  Keys hostKeys_;
};

// Without a chain there is nothing to compare with, so the store wants no records even when a peer
// claims seq 5, and a tail is refused with an error rather than taken as a first chain.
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
  // Records are wanted only from a peer that names a higher seq and a hash to go with it. An empty
  // hash is not enough, and at an equal seq even a differing hash is no reason to ask.
  EXPECT_TRUE(store_->ChainWants(4, "theirs"));
  EXPECT_FALSE(store_->ChainWants(4, ""));
  EXPECT_FALSE(store_->ChainWants(3, "theirs"));
}

TEST_F(AccountChainTest, TheChainFileRoundTrips) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  // The file is readable and writable by its owner only, and no temporary file is left beside it.
  EXPECT_EQ(modeOf(chainFile()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(tmp_.path() / "account_chain.json.tmp"));
  SavedChain want{"acct-1", b.Records()};
  EXPECT_EQ(readText(chainFile()), EncodeChainFile(want));
  // rfind with position 0 can only match at the very start, so this is a prefix test. It pins the
  // order of the members in the file.
  EXPECT_EQ(readText(chainFile()).rfind(R"({"account_id":"acct-1","records":[{"seq":1,)", 0), 0u);
  EXPECT_EQ(must(ReadChainFile(tmp_.path())), want);

  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{3, devicechain::Hash(b.Records().back())}));
  EXPECT_TRUE(accountPeer(signers().tablet));
}

TEST_F(AccountChainTest, AChainFileThatNoLongerVerifiesIsIgnored) {
  ChainBuilder b = accountWithHost();
  SavedChain edited{"acct-1", b.Records()};
  // The name is changed after the record was signed, so the tablet's record no longer verifies.
  // The whole chain is then dropped, not just that record, and the phone stops being a peer too.
  edited.records[2].device_name = "edited by hand";
  ASSERT_TRUE(WriteChainFile(tmp_.path(), edited));
  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  EXPECT_FALSE(accountPeer(signers().phone));

  // Valid JSON of the wrong shape must not stop the store from opening either.
  ASSERT_TRUE(util::WriteFileAtomic(chainFile(), "{\"records\": 7}"));
  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  // The next chain kept overwrites the file.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).records, b.Records());
}

// The chain itself is well formed, but the host is not on it. It is refused before anything is
// written to disk.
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
  // The records were built for acct-1 but are offered as acct-2, so checking already stops at
  // record 1.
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
  // Only the device name in record 4 differs, which is enough to change its hash. The fork ends up
  // with six records against the five held, so it cannot be passed over as merely older.
  must(fork.Add(signers().phone, signers().laptop.Keys(), "laptop renamed"));
  must(fork.Remove(signers().phone, signers().tablet.id));
  must(fork.AddSelf(signers().tablet));
  auto r = store_->SetAccountChain("acct-1", fork.Records());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, kForked);

  // So is another genesis of the same account.
  ChainBuilder regenesis = accountWithHost("acct-1", 2000);
  // Three rounds of two records on top of the first three make nine, again more than the five
  // held, so the refusal comes from the different genesis and not from the length.
  for (int i = 0; i < 3; ++i) {
    must(regenesis.Remove(signers().phone, signers().tablet.id));
    must(regenesis.Add(signers().phone, signers().tablet.Keys()));
  }
  EXPECT_EQ(store_->SetAccountChain("acct-1", regenesis.Records()).error().text, kForked);
  EXPECT_EQ(store_->AccountChainHead().seq, 5u);
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).records, b.Records());
}

// Fork and length are compared only within one account: two records of acct-2 replace four of
// acct-1, and the phone, which is not on the new chain, loses its place at once.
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
  // The signer was itself added by the record just before, so each record has to be checked
  // against the state that the earlier ones in the same tail produce.
  must(b.Remove(signers().laptop, signers().tablet.id));
  std::vector<Record> tail(b.Records().begin() + 3, b.Records().end());

  EXPECT_FALSE(store_->ExtendAccountChain({}).grew);
  auto r = store_->ExtendAccountChain(tail);
  EXPECT_TRUE(r.grew);
  EXPECT_TRUE(r.status.has_value());
  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{5, devicechain::Hash(b.Records().back())}));
  // The laptop counts at once because the phone, already on the account, signed its add. A device
  // that adds itself in a tail gets no such standing.
  EXPECT_TRUE(accountPeer(signers().laptop));
  EXPECT_FALSE(accountPeer(signers().tablet));
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).records, b.Records());

  // The same tail again no longer continues the chain.
  auto again = store_->ExtendAccountChain(tail);
  EXPECT_FALSE(again.grew);
  EXPECT_EQ(again.status.error().text, "devicechain: record 4: out of order");
}

// A tail is taken whole or not at all. Records 4 and 5 are good here, yet because record 6 is bad
// the laptop is not added, the tablet is not removed and the file keeps its old bytes.
TEST_F(AccountChainTest, ATailWithABadRecordIsNotTakenAtAll) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  const ChainHead before = store_->AccountChainHead();
  const std::string fileBefore = readText(chainFile());
  must(b.Add(signers().phone, signers().laptop.Keys()));
  must(b.Remove(signers().phone, signers().tablet.id));
  // Built through Draft and Append because the record is meant to be wrong: the tablet signs a
  // removal of the phone after record 5 has taken the tablet off the account.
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

// The self-add is accepted as a record, so the head moves to 4, but it gives the laptop neither
// membership nor trust. Both wait until SetAccountChain brings the same record.
TEST_F(AccountChainTest, AConnectingClientCannotMakeItselfAnAccountPeer) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.AddSelf(signers().laptop, "intruder"));

  auto r = store_->ExtendAccountChain(tailFrom(b, 4));
  EXPECT_TRUE(r.grew);
  EXPECT_TRUE(r.status.has_value());
  EXPECT_EQ(store_->AccountChainHead().seq, 4u);
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_FALSE(trusted(signers().laptop));

  // The account service's copy of the same chain vouches for it.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_TRUE(accountPeer(signers().laptop));
}

// A self-add above the host's head must not block the records after it:
// a device removed after it has to lose its trust.
TEST_F(AccountChainTest, ATailWithASelfAddStillRemovesADevice) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.AddSelf(signers().laptop, "laptop"));           // 4
  must(b.Remove(signers().phone, signers().tablet.id));  // 5

  auto r = store_->ExtendAccountChain(tailFrom(b, 4));
  EXPECT_TRUE(r.grew);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().text;

  // The same expectations hold before and after a restart. They would not if the mark on record 4
  // were kept only in memory, because the laptop would then come back as an ordinary member.
  auto expectTaken = [&](std::string_view when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(store_->AccountChainHead(), (ChainHead{5, devicechain::Hash(b.Records().back())}));
    EXPECT_FALSE(accountPeer(signers().tablet));
    EXPECT_FALSE(trusted(signers().tablet));
    EXPECT_FALSE(accountPeer(signers().laptop));
    EXPECT_FALSE(trusted(signers().laptop));
    EXPECT_TRUE(accountPeer(signers().phone));
  };
  expectTaken("after the tail");
  store_ = reopen();
  expectTaken("after a restart");
  SavedChain saved = must(ReadChainFile(tmp_.path()));
  EXPECT_EQ(saved.records, b.Records());
  EXPECT_EQ(saved.unconfirmed_adds, std::vector<std::uint64_t>{4});
}

// The lack of confirmation passes on: record 5 is correctly signed, but by the laptop, whose own
// add is unconfirmed. Once the service's copy shows both records, both devices become peers
// together.
TEST_F(AccountChainTest, ADeviceAddedByAnUnconfirmedDeviceIsUnconfirmedToo) {
  ChainBuilder chain = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", chain.Records()));
  must(chain.AddSelf(signers().laptop));                             // 4
  must(chain.Add(signers().laptop, signers().desk.Keys(), "desk"));  // 5, signed by the laptop

  ASSERT_TRUE(store_->ExtendAccountChain(tailFrom(chain, 4)).grew);
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_FALSE(accountPeer(signers().desk));
  store_ = reopen();
  EXPECT_FALSE(accountPeer(signers().desk));
  ASSERT_TRUE(store_->SetAccountChain("acct-1", chain.Records()));
  EXPECT_TRUE(accountPeer(signers().laptop));
  EXPECT_TRUE(accountPeer(signers().desk));
}

TEST_F(AccountChainTest, TheAccountServiceConfirmsTheSelfAddsItShows) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.AddSelf(signers().laptop));                     // 4
  must(b.Remove(signers().phone, signers().tablet.id));  // 5
  must(b.AddSelf(signers().desk));                       // 6
  ASSERT_TRUE(store_->ExtendAccountChain(tailFrom(b, 4)).grew);
  const ChainHead six = store_->AccountChainHead();

  // An older copy of the same history: the chain stays, record 4 is shown.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", upTo(b, 5)));
  EXPECT_EQ(store_->AccountChainHead(), six);
  EXPECT_TRUE(accountPeer(signers().laptop));
  EXPECT_FALSE(accountPeer(signers().desk));
  store_ = reopen();
  EXPECT_TRUE(accountPeer(signers().laptop));
  EXPECT_FALSE(accountPeer(signers().desk));
  EXPECT_EQ(must(ReadChainFile(tmp_.path())).unconfirmed_adds, std::vector<std::uint64_t>{6});

  // The whole chain: every self-add in it is trusted, across a restart too.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  EXPECT_TRUE(accountPeer(signers().desk));
  store_ = reopen();
  EXPECT_TRUE(accountPeer(signers().laptop));
  EXPECT_TRUE(accountPeer(signers().desk));
  EXPECT_FALSE(accountPeer(signers().tablet));
  // With every add confirmed, the file is exactly the encoding of a chain without marks.
  EXPECT_EQ(readText(chainFile()), EncodeChainFile(SavedChain{"acct-1", b.Records(), {}}));
}

// A tail can fork the host's chain with a self-add that the account service
// never saw; the service's chain must still get through, or its removals
// would never reach the host.
TEST_F(AccountChainTest, TheAccountServiceOverridesHistoryThatOnlyATailVouchedFor) {
  ChainBuilder real = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", real.Records()));
  ChainBuilder forged = real;                                 // the same first three records
  must(forged.AddSelf(signers().laptop, "intruder"));         // 4
  must(forged.Remove(signers().laptop, signers().phone.id));  // 5
  ASSERT_TRUE(store_->ExtendAccountChain(tailFrom(forged, 4)).grew);
  // A removal takes effect even when an unconfirmed device signed it: the phone loses its place
  // for now, though the laptop gains none.
  EXPECT_FALSE(accountPeer(signers().phone));

  // The service's history differs from record 4 on, and is shorter.
  must(real.Remove(signers().phone, signers().tablet.id));
  // Four records replace five here, because the two histories part at record 4, which is the first
  // unconfirmed add. From that point on, the service's version wins over what came by tail,
  // whatever the lengths.
  ASSERT_TRUE(store_->SetAccountChain("acct-1", real.Records()));
  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{4, devicechain::Hash(real.Records().back())}));
  EXPECT_TRUE(accountPeer(signers().phone));
  EXPECT_FALSE(accountPeer(signers().tablet));
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_TRUE(must(ReadChainFile(tmp_.path())).unconfirmed_adds.empty());
}

TEST_F(AccountChainTest, ADifferenceBeforeTheFirstUnconfirmedAddIsStillAFork) {
  ChainBuilder ours = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", ours.Records()));
  ChainBuilder other = ours;                                       // the same first three records
  must(ours.Add(signers().phone, signers().desk.Keys(), "desk"));  // 4, signed by the phone
  must(ours.AddSelf(signers().laptop));                            // 5
  // Only record 5 is unconfirmed afterwards. Record 4 also came by tail, but the phone signed it,
  // so it counts as settled history.
  ASSERT_TRUE(store_->ExtendAccountChain(tailFrom(ours, 4)).grew);

  must(other.Remove(signers().phone, signers().tablet.id));  // 4
  must(other.Add(signers().phone, signers().desk.Keys()));   // 5
  must(other.AddSelf(signers().laptop));                     // 6
  // The histories part at record 4, before the first unconfirmed add at 5, so the service's copy
  // does not override them. With six records against five it is refused as a fork.
  EXPECT_EQ(store_->SetAccountChain("acct-1", other.Records()).error().text, kForked);
  // Shorter than ours: not taken, and no error, as for any older chain.
  EXPECT_TRUE(store_->SetAccountChain("acct-1", upTo(other, 4)).has_value());
  EXPECT_EQ(store_->AccountChainHead(), (ChainHead{5, devicechain::Hash(ours.Records().back())}));
  EXPECT_TRUE(accountPeer(signers().tablet));
  EXPECT_FALSE(accountPeer(signers().laptop));
}

TEST_F(AccountChainTest, TheMarksAreAnExtraMemberOfTheChainFile) {
  ChainBuilder b = accountWithHost();
  ASSERT_TRUE(store_->SetAccountChain("acct-1", b.Records()));
  must(b.AddSelf(signers().laptop));
  ASSERT_TRUE(store_->ExtendAccountChain(tailFrom(b, 4)).grew);
  const std::string text = readText(chainFile());
  EXPECT_EQ(text, EncodeChainFile(SavedChain{"acct-1", b.Records(), {4}}));
  // The marks come after the records, as the last member of the file.
  EXPECT_TRUE(text.ends_with(R"(],"unconfirmed_adds":[4]})")) << text;

  // A reader ignores members it does not know.
  std::string withMore = text;
  // Inserts just before the closing brace, which keeps the text valid JSON with one more member.
  withMore.insert(withMore.size() - 1, R"(,"later":{"x":[1,2]})");
  EXPECT_EQ(must(DecodeChainFile(withMore)), (SavedChain{"acct-1", b.Records(), {4}}));

  // Marks that name no add record of the chain (here the genesis and
  // nothing) are dropped at load; the others stay.
  ASSERT_TRUE(WriteChainFile(tmp_.path(), SavedChain{"acct-1", b.Records(), {0, 1, 4, 9}}));
  store_ = reopen();
  EXPECT_FALSE(accountPeer(signers().laptop));
  EXPECT_TRUE(accountPeer(signers().phone));
  EXPECT_TRUE(accountPeer(signers().tablet));
  EXPECT_EQ(store_->AccountChainHead().seq, 4u);
}

// A tail may remove the host itself and is still taken, so the host learns of its removal. From
// then on no device on the chain counts as an account peer.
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
  // The reopened store shows that the chain is gone from disk as well as from memory.
  store_ = reopen();
  EXPECT_EQ(store_->AccountChainHead(), ChainHead{});
  store_->ClearAccountChain();  // nothing to delete: no error
}

// The memory store borrows the identity of store_, so the host is found on the chain. Nothing else
// in this test could write the file, so its absence shows that the memory store left the disk
// alone.
TEST_F(AccountChainTest, AMemoryStoreKeepsItsChainInMemory) {
  auto mem = NewMemoryStore(store_->Identity(), "", clock_);
  ASSERT_TRUE(mem->SetAccountChain("acct-1", accountWithHost().Records()));
  EXPECT_TRUE(mem->IsAccountPeer(signers().phone.id, signers().phone.Keys().ed25519));
  EXPECT_FALSE(fs::exists(chainFile()));
}

}  // namespace
}  // namespace corvane::auth
