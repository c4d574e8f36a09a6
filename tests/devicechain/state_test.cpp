#include "devicechain/state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devicechain/builder.h"
#include "devicechain/sign.h"
#include "devicechain/signers.h"
#include "protocol/json.h"

namespace corvane::devicechain {
namespace {

using testing::MakeSigner;
using testing::Must;

constexpr std::int64_t kTs = 1'700'000'000;

struct Signers {
  Signer a = MakeSigner(1), b = MakeSigner(2), c = MakeSigner(3);
  Signer recovery = MakeSigner(9), recovery2 = MakeSigner(10);
};
const Signers& signers() {
  static const Signers s;
  return s;
}

Record signedBy(Record r, const Signer& s) {
  EXPECT_TRUE(SignRecord(r, s).has_value());
  return r;
}

// A genesis of device a with the first recovery key; `b` starts from here.
ChainBuilder startedChain() {
  ChainBuilder b("acct-1", kTs);
  Must(b.Genesis(signers().a, signers().recovery, "laptop", "windows"));
  return b;
}

Record addOf(const ChainBuilder& b, const Signer& signer, const Signer& device) {
  Record r = b.Draft(kOpAdd, signer.id);
  r.device_id = device.id;
  r.device_keys = device.Keys();
  return r;
}

struct FoldCase {
  const char* name;
  bool fromEmpty;  // apply to an empty state instead of the started chain
  std::function<Record(const ChainBuilder&, const Signers&)> make;
  std::string want;
};

const FoldCase kFoldCases[] = {
    {"another account", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.account_id = "acct-2";
       return signedBy(r, s.a);
     },
     "devicechain: record 2: belongs to another account"},
    {"seq skips one", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.seq = 3;
       return signedBy(r, s.a);
     },
     "devicechain: record 3: out of order"},
    {"wrong prev", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.prev = std::string(64, '0');
       return signedBy(r, s.a);
     },
     "devicechain: record 2: out of order"},
    {"prev missing", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.prev.clear();
       return signedBy(r, s.a);
     },
     "devicechain: record 2: out of order"},
    {"no time", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.ts = 0;
       return signedBy(r, s.a);
     },
     "devicechain: record 2: no time"},
    {"negative time", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.ts = -1;
       return signedBy(r, s.a);
     },
     "devicechain: record 2: no time"},
    {"starts with add", true, [](auto& b, auto& s) { return signedBy(addOf(b, s.a, s.a), s.a); },
     "devicechain: record 1: the chain must start with genesis"},
    {"genesis signed by another device", true,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpGenesis, s.a.id);
       r.device_id = s.b.id;
       r.device_keys = s.b.Keys();
       r.recovery = s.recovery.Keys();
       return signedBy(r, s.a);
     },
     "devicechain: record 1: genesis must be signed by its own device"},
    {"genesis without device keys", true,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpGenesis, s.a.id);
       r.device_id = s.a.id;
       r.recovery = s.recovery.Keys();
       return signedBy(r, s.a);
     },
     "devicechain: record 1: genesis must be signed by its own device"},
    {"genesis without recovery key", true,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpGenesis, s.a.id);
       r.device_id = s.a.id;
       r.device_keys = s.a.Keys();
       return signedBy(r, s.a);
     },
     "devicechain: record 1: no recovery key"},
    {"genesis with one recovery key", true,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpGenesis, s.a.id);
       r.device_id = s.a.id;
       r.device_keys = s.a.Keys();
       r.recovery = Keys{s.recovery.Keys().ed25519, ""};
       return signedBy(r, s.a);
     },
     "devicechain: record 1: no recovery key"},
    {"genesis after the start", false,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpGenesis, s.b.id);
       r.device_id = s.b.id;
       r.device_keys = s.b.Keys();
       r.recovery = s.recovery.Keys();
       return signedBy(r, s.b);
     },
     "devicechain: record 2: genesis after the start"},
    {"self-add without keys", false,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpAdd, s.c.id);
       r.device_id = s.c.id;
       return signedBy(r, s.c);
     },
     "devicechain: record 2: no device keys"},
    {"signed by a stranger", false,
     [](auto& b, auto& s) { return signedBy(addOf(b, s.c, s.b), s.c); },
     "devicechain: record 2: signed by \"" + signers().c.id + "\", not a device on the account"},
    {"ed25519 signature of another key", false,
     [](auto& b, auto& s) {
       Record r = signedBy(addOf(b, s.a, s.b), s.a);
       r.sig.ed25519 = signedBy(r, s.c).sig.ed25519;
       return r;
     },
     "devicechain: record 2: devicechain: Ed25519 signature does not verify"},
    {"ml-dsa signature of another key", false,
     [](auto& b, auto& s) {
       Record r = signedBy(addOf(b, s.a, s.b), s.a);
       r.sig.mldsa = signedBy(r, s.c).sig.mldsa;
       return r;
     },
     "devicechain: record 2: devicechain: ML-DSA signature does not verify"},
    {"record changed after signing", false,
     [](auto& b, auto& s) {
       Record r = signedBy(addOf(b, s.a, s.b), s.a);
       r.device_name = "renamed";
       return r;
     },
     "devicechain: record 2: devicechain: Ed25519 signature does not verify"},
    {"unsigned", false, [](auto& b, auto& s) { return addOf(b, s.a, s.b); },
     "devicechain: record 2: devicechain: Ed25519 signature does not verify"},
    {"add without device keys", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.device_keys.reset();
       return signedBy(r, s.a);
     },
     "devicechain: record 2: no device keys"},
    {"device ID of another key", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.device_id = s.c.id;
       return signedBy(r, s.a);
     },
     "devicechain: record 2: device ID is not its key's"},
    {"malformed device key", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.device_keys->ed25519 = "AAAA";
       return signedBy(r, s.a);
     },
     "devicechain: record 2: device ID is not its key's"},
    {"ml-dsa key not base64", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.device_keys->mldsa = "not base64";
       return signedBy(r, s.a);
     },
     "devicechain: record 2: bad ML-DSA key"},
    {"name of 65 bytes", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.device_name = std::string(65, 'n');
       return signedBy(r, s.a);
     },
     "devicechain: record 2: name too long"},
    {"platform of 17 bytes", false,
     [](auto& b, auto& s) {
       Record r = addOf(b, s.a, s.b);
       r.platform = std::string(17, 'p');
       return signedBy(r, s.a);
     },
     "devicechain: record 2: name too long"},
    {"device already on the account", false,
     [](auto& b, auto& s) { return signedBy(addOf(b, s.a, s.a), s.a); },
     "devicechain: record 2: device already on the account"},
    {"remove of a device not on the account", false,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpRemove, s.a.id);
       r.device_id = s.b.id;
       return signedBy(r, s.a);
     },
     "devicechain: record 2: device not on the account"},
    {"recovery without keys", false,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpRecovery, kRecoverySigner);
       r.recovery = Keys{"", s.recovery2.Keys().mldsa};
       return signedBy(r, s.recovery);
     },
     "devicechain: record 2: no recovery key"},
    {"recovery signed by another key", false,
     [](auto& b, auto& s) {
       Record r = b.Draft(kOpRecovery, kRecoverySigner);
       r.recovery = s.recovery2.Keys();
       return signedBy(r, s.recovery2);
     },
     "devicechain: record 2: devicechain: Ed25519 signature does not verify"},
    {"unknown op", false, [](auto& b, auto& s) { return signedBy(b.Draft("rename", s.a.id), s.a); },
     "devicechain: record 2: unknown op \"rename\""},
};

TEST(Apply, RefusesEachFaultWithItsReasonAndKeepsTheState) {
  for (const auto& c : kFoldCases) {
    ChainBuilder b = c.fromEmpty ? ChainBuilder("acct-1", kTs) : startedChain();
    State s;
    s.AccountID = "acct-1";
    for (const auto& r : b.Records()) ASSERT_TRUE(s.Apply(r).has_value()) << c.name;
    const State before = s;
    auto got = s.Apply(c.make(b, signers()));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text, c.want) << c.name;
    EXPECT_EQ(s.Seq, before.Seq) << c.name;
    EXPECT_EQ(s.Hashes, before.Hashes) << c.name;
    EXPECT_EQ(s.Active, before.Active) << c.name;
    EXPECT_EQ(s.Recovery, before.Recovery) << c.name;
  }
}

TEST(Verify, FoldsAWholeHistory) {
  const auto& s = signers();
  ChainBuilder b("acct-1", kTs);
  Must(b.Genesis(s.a, s.recovery, std::string(64, 'n'), std::string(16, 'p')));
  Must(b.AddSelf(s.b, "phone", "ios"));                     // 2: a device adding itself
  Must(b.Add(s.b, s.c.Keys(), "tablet"));                   // 3: added by another device
  Must(b.Remove(s.c, s.a.id));                              // 4
  Must(b.Add(s.c, s.a.Keys(), "laptop again"));             // 5: a removed device comes back
  Must(b.Recover(s.recovery, s.recovery2.Keys()));          // 6
  Record byRecovery = b.Draft(kOpRemove, kRecoverySigner);  // 7: the new recovery key acts
  byRecovery.device_id = s.b.id;
  Must(b.Append(byRecovery, s.recovery2));

  auto st = Verify("acct-1", b.Records());
  ASSERT_TRUE(st.has_value()) << st.error().text;
  EXPECT_EQ(st->AccountID, "acct-1");
  EXPECT_EQ(st->Seq, 7u);
  EXPECT_EQ(st->Recovery, s.recovery2.Keys());
  ASSERT_EQ(st->Active.size(), 2u);
  EXPECT_EQ(st->Active.at(s.a.id), (Device{s.a.id, "laptop again", "", s.a.Keys(), 5}));
  EXPECT_EQ(st->Active.at(s.c.id).AddedSeq, 3u);
  EXPECT_FALSE(st->Active.contains(s.b.id));

  ASSERT_EQ(st->Hashes.size(), 7u);
  EXPECT_EQ(st->Genesis(), Hash(b.Records().front()));
  EXPECT_EQ(st->Head(), Hash(b.Records().back()));
  EXPECT_EQ(st->HashAt(3), Hash(b.Records()[2]));
  EXPECT_EQ(st->HashAt(0), "");
  EXPECT_EQ(st->HashAt(8), "");
  EXPECT_EQ(b.Records()[3].prev, st->HashAt(3));
}

TEST(Verify, RefusesAnEmptyChainAndAnotherAccount) {
  auto empty = Verify("acct-1", {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text, "devicechain: empty chain");

  ChainBuilder b = startedChain();
  auto other = Verify("acct-2", b.Records());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text, "devicechain: record 1: belongs to another account");
}

TEST(Verify, StopsAtTheFirstBadRecord) {
  ChainBuilder b = startedChain();
  Must(b.AddSelf(signers().b));
  Record bad = b.Draft(kOpRemove, signers().c.id);
  bad.device_id = signers().b.id;
  Must(b.Append(bad, signers().c));
  Must(b.AddSelf(signers().c));
  auto st = Verify("acct-1", b.Records());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text, "devicechain: record 3: signed by \"" + signers().c.id +
                                 "\", not a device on the account");
}

TEST(Verify, AcceptsRecordsThatCrossedTheWire) {
  // What a client sends is decoded and re-encoded before it is hashed and
  // checked: the round trip must give the same bytes.
  ChainBuilder b = startedChain();
  Must(b.AddSelf(signers().b, "Tom's <phone> & more", "ios"));
  Must(b.Remove(signers().b, signers().a.id));
  std::string wire = protocol::ToJson(b.Records());
  auto decoded = protocol::FromJson<std::vector<Record>>(wire);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(*decoded, b.Records());
  auto st = Verify("acct-1", *decoded);
  ASSERT_TRUE(st.has_value()) << st.error().text;
  EXPECT_EQ(st->Head(), Hash(b.Records().back()));
  EXPECT_EQ(wire.find("<"), std::string::npos);
}

TEST(State, CloneIsIndependent) {
  ChainBuilder b = startedChain();
  State original = Must(Verify("acct-1", b.Records()));
  State copy = original.Clone();
  ASSERT_TRUE(copy.Apply(Must(b.AddSelf(signers().b))).has_value());
  EXPECT_EQ(original.Seq, 1u);
  EXPECT_EQ(original.Hashes.size(), 1u);
  EXPECT_FALSE(original.Active.contains(signers().b.id));
  EXPECT_TRUE(copy.Active.contains(signers().b.id));
}

TEST(State, ContinuesOnlyTheSameHistory) {
  ChainBuilder b = startedChain();
  State one = Must(Verify("acct-1", b.Records()));
  Must(b.AddSelf(signers().b));
  State two = Must(Verify("acct-1", b.Records()));

  ChainBuilder fork = startedChain();
  Must(fork.AddSelf(signers().c));
  State forked = Must(Verify("acct-1", fork.Records()));

  ChainBuilder fresh("acct-1", kTs + 1);  // another genesis (time differs)
  Must(fresh.Genesis(signers().a, signers().recovery, "laptop", "windows"));
  Must(fresh.AddSelf(signers().b));
  State regenesis = Must(Verify("acct-1", fresh.Records()));

  EXPECT_TRUE(two.Continues(one));
  EXPECT_TRUE(two.Continues(two));
  EXPECT_TRUE(two.Continues(State{}));
  EXPECT_FALSE(one.Continues(two));  // behind
  EXPECT_FALSE(forked.Continues(two));
  EXPECT_FALSE(regenesis.Continues(one));
}

}  // namespace
}  // namespace corvane::devicechain

namespace corvane::devicechain {
namespace {

TEST(ChainBuilder, AFailedRecordLeavesTheChainAsItWas) {
  ChainBuilder b = startedChain();
  auto r = b.Add(signers().a, Keys{"AAAA", signers().b.Keys().mldsa});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "devicechain: bad Ed25519 key");
  EXPECT_EQ(b.Records().size(), 1u);
  Record next = Must(b.AddSelf(signers().b));
  EXPECT_EQ(next.seq, 2u);
  EXPECT_EQ(next.prev, Hash(b.Records().front()));
}

}  // namespace
}  // namespace corvane::devicechain
