/*
 * Drives the store through its public calls against a real temporary directory and a clock that
 * moves only when a test advances it. Most tests follow one path: open a store on the directory,
 * run a signed handshake or a direct trust call, then check the answers, the error texts and the
 * bytes and modes on disk. A restart is played by destroying the store and opening another on the
 * same directory, so only what reached the disk comes back. The last fixture leaves the store
 * aside and checks how the configuration folder is chosen from the process environment.
 */
#include "auth/store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "auth/auth_fixture.h"
#include "auth/verify.h"
#include "devicechain/device_id.h"

namespace corvane::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::modeOf;
using testing::readText;
using testing::TempDir;

// Mode 0600. The tests compare for equality, so one extra group or other bit fails them, as does a
// missing owner bit.
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// Each test gets its own directory and clock. Stores react to later clock_.Advance calls, so they
// keep using this clock after opening; they are locals of the test bodies and therefore go before
// the fixture does.
class StoreTest : public ::testing::Test {
 protected:
  // A failed open records a non-fatal failure with the error text and returns null, so the caller
  // has to check the pointer before using it. Calling it twice in one test gives two stores on the
  // same directory.
  std::unique_ptr<Store> open(std::string_view fixedCode = "") {
    auto s = LoadOrCreateStore(dir_, fixedCode, clock_);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
    return s ? std::move(*s) : nullptr;
  }
  // Runs the proof step of a handshake for `d` with `code`.
  Result<> authenticate(Store& s, const Device& d, std::string_view code,
                        std::string_view name = "phone") {
    // A new nonce for each call, signed with the device's own key and sent with its own id, leaves
    // the code as the one part of the proof that a test can get wrong.
    std::string nonce = *NewChallengeNonce();
    return s.VerifyAndAuthenticate(d.id, name, d.publicKey, nonce, d.sign(nonce), code);
  }

  // Declared before dir_, whose initializer reads it; members are initialized in declaration
  // order.
  TempDir tmp_;
  // Neither of the two levels exists at first, so opening a store has to create the parent as
  // well.
  fs::path dir_ = tmp_.path() / "nested" / "corvane";
  util::FakeClock clock_;
};

TEST_F(StoreTest, CreatesAPrivateDirectoryAndAnIdentityItKeeps) {
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(modeOf(dir_), fs::perms::owner_all);
  EXPECT_EQ(modeOf(dir_ / "identity.json"), kPrivateFile);

  Identity id = s->Identity();
  ASSERT_EQ(id.public_key.size(), 32u);
  ASSERT_EQ(id.private_key.size(), 64u);
  // The 64-byte private key is the 32-byte seed followed by the public key; its second half must
  // match the separate public key field.
  EXPECT_TRUE(std::equal(id.public_key.begin(), id.public_key.end(), id.private_key.data() + 32));
  EXPECT_EQ(id.device_id, devicechain::DeviceIDForKey(crypto::ByteView(id.public_key)));
  std::string host = HostName();
  EXPECT_EQ(id.device_name, host.empty() ? "corvane-device" : host);

  // Indented by two spaces, members in order, keys as base64.
  std::string text = readText(dir_ / "identity.json");
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". This
  // pins the indentation and the order of the first two members.
  EXPECT_EQ(text.rfind("{\n  \"device_id\": \"" + id.device_id + "\",\n  \"device_name\": ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"public_key\": \"" + id.PublicKeyBase64() + "\""), std::string::npos);

  // The first store goes before the second opens, so the identity compared below comes from the
  // file.
  s.reset();
  auto again = open();
  Identity reloaded = again->Identity();
  EXPECT_EQ(reloaded.device_id, id.device_id);
  EXPECT_EQ(reloaded.public_key, id.public_key);
  EXPECT_TRUE(reloaded.private_key == id.private_key);
  EXPECT_EQ(readText(dir_ / "identity.json"), text);  // never rewritten
}

TEST_F(StoreTest, ANewIdentityAfterTheFileIsDeleted) {
  // The temporary store is destroyed at the end of this statement; only the string outlives it
  // when the file is removed.
  std::string first = open()->Identity().device_id;
  fs::remove(dir_ / "identity.json");
  std::string second = open()->Identity().device_id;
  EXPECT_NE(first, second);
}

TEST_F(StoreTest, RefusesAnIdentityFileThatIsNotJson) {
  ASSERT_TRUE(util::EnsurePrivateDir(dir_));
  ASSERT_TRUE(util::WriteFileAtomic(dir_ / "identity.json", "{not json"));
  auto s = LoadOrCreateStore(dir_, "", clock_);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text.rfind("corrupt identity.json: ", 0), 0u) << s.error().text;
  // The broken file must survive the refusal byte for byte, so that a person can still recover the
  // identity from it.
  EXPECT_EQ(readText(dir_ / "identity.json"), "{not json");
}

TEST_F(StoreTest, AnIdentityThatExistsButCannotBeReadIsNotReplaced) {
  // Only a missing file means "no identity yet": replacing the identity on a
  // passing read error would make every paired device see a stranger.
  ASSERT_TRUE(util::EnsurePrivateDir(dir_));
  // The relative target is resolved inside dir_, so the link points at itself.
  fs::create_symlink("identity.json", dir_ / "identity.json");  // reads fail with ELOOP
  EXPECT_FALSE(LoadOrCreateStore(dir_, "", clock_).has_value());
  // is_symlink looks at the link without following it. Had a new identity been renamed into place,
  // a regular file would stand here.
  EXPECT_TRUE(fs::is_symlink(dir_ / "identity.json"));
}

TEST_F(StoreTest, FailsWhenTheDirectoryCannotBeMade) {
  // A regular file stands where the parent directory would have to be, so no directory can be
  // created below it.
  ASSERT_TRUE(util::WriteFileAtomic(tmp_.path() / "file", "x"));
  EXPECT_FALSE(LoadOrCreateStore(tmp_.path() / "file" / "corvane", "", clock_).has_value());
}

TEST_F(StoreTest, DeletesTheObsoletePinFile) {
  ASSERT_TRUE(util::EnsurePrivateDir(dir_));
  ASSERT_TRUE(util::WriteFileAtomic(dir_ / "pairing_pin.txt", "1234"));
  open();
  EXPECT_FALSE(fs::exists(dir_ / "pairing_pin.txt"));
}

TEST_F(StoreTest, FourWrongCodesThenTheRightOneAdmits) {
  // Case, hyphens and spaces do not count in a code: this one and the "ab2c3d4e5f6g" sent below
  // both reduce to AB2C3D4E5F6G.
  auto s = open("ab2c-3d4e 5F6G");
  Device d(1);
  // Four is one short of the lock-out, so each failure still gets the plain wrong-code text.
  for (int i = 0; i < 4; ++i) {
    auto r = authenticate(*s, d, "WRONG");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "untrusted device: invalid pairing PIN");
  }
  EXPECT_TRUE(authenticate(*s, d, "ab2c3d4e5f6g").has_value());
  EXPECT_TRUE(s->IsTrusted(d.id, d.publicKey));
  EXPECT_TRUE(s->IsPairedPeer(d.id, d.publicKey));
  // Admission by code makes a paired peer, which the store keeps apart from an account peer.
  EXPECT_FALSE(s->IsAccountPeer(d.id, d.publicKey));
  // A trusted device needs no code, not even during a lock-out.
  Device stranger(2);
  for (int i = 0; i < 5; ++i) (void)authenticate(*s, stranger, "WRONG");
  ASSERT_TRUE(s->PairingLocked());
  EXPECT_TRUE(authenticate(*s, d, "").has_value());
}

TEST_F(StoreTest, FiveWrongCodesLockOutThenANewRandomCode) {
  auto s = open();
  Device d(1);
  std::string code = s->CurrentPairingCode();
  ASSERT_EQ(code.size(), 8u);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(authenticate(*s, d, "WRONG").has_value());
  // The failure that reaches the limit already answers with the lock-out text, not with the
  // wrong-code text of the four before it.
  auto fifth = authenticate(*s, d, "WRONG");
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error().text, "too many wrong pairing codes, try again shortly");

  // The two steps bracket the end of the lock-out: still locked at 29 s, open again at exactly 30
  // s.
  clock_.Advance(29s);
  EXPECT_TRUE(s->PairingLocked());
  EXPECT_EQ(s->CurrentPairingCode(), "");
  // A failure noted while locked gets the lock-out error but does not extend the wait, as the
  // check one second later shows.
  EXPECT_EQ(s->NotePairingFailure().error().text,
            "too many wrong pairing codes, try again shortly");
  clock_.Advance(1s);
  EXPECT_FALSE(s->PairingLocked());
  std::string fresh = s->CurrentPairingCode();
  EXPECT_EQ(fresh.size(), 8u);
  EXPECT_NE(fresh, code);
  // The code from before the lock-out is dead. This try is one wrong guess in a new count, so the
  // fresh code still admits the device below.
  EXPECT_EQ(authenticate(*s, d, code).error().text, "untrusted device: invalid pairing PIN");
  EXPECT_TRUE(authenticate(*s, d, fresh).has_value());
  EXPECT_FALSE(s->IsTrusted(Device(2).id, Device(2).publicKey));
}

TEST_F(StoreTest, TheRightCodeIsRefusedDuringALockOut) {
  auto s = open("FIXED123");
  Device d(1);
  for (int i = 0; i < 5; ++i) (void)authenticate(*s, d, "WRONG");
  // The right code is tried 10 s into the lock-out; 20 s more make the full 30. The refused try
  // therefore neither admits the device nor restarts the wait.
  clock_.Advance(10s);
  EXPECT_EQ(authenticate(*s, d, "FIXED123").error().text,
            "too many wrong pairing codes, try again shortly");
  EXPECT_FALSE(s->IsTrusted(d.id, d.publicKey));
  clock_.Advance(20s);
  // A fixed code outlives the lock-out, where a random one is replaced.
  EXPECT_EQ(s->CurrentPairingCode(), "FIXED123");
  EXPECT_TRUE(authenticate(*s, d, "FIXED123").has_value());
}

TEST_F(StoreTest, AHandshakeGuessIsCountedWhenItsChallengeIsSent) {
  auto s = open("FIXED123");
  const std::string host = "192.0.2.7";
  // This local hides the fixture's open() from here on, so the store has to be opened before it.
  std::vector<PairingAttempt> open;
  // No code has been checked yet: merely beginning kMaxPairingFailures attempts fills the
  // allowance and locks this address. Guesses sent in parallel thus cannot exceed the limit.
  for (int i = 0; i < kMaxPairingFailures; ++i) {
    auto a = s->BeginPairingAttempt(host);
    ASSERT_TRUE(a) << i;
    open.push_back(std::move(*a));
  }
  EXPECT_FALSE(s->BeginPairingAttempt(host));
  EXPECT_TRUE(s->PairingLocked(host));
  // The clock has not moved since the last attempt, so the whole lock-out is left and can be
  // compared exactly.
  EXPECT_EQ(s->PairingLockoutLeft(host), std::chrono::nanoseconds(kPairingLockout));
  EXPECT_TRUE(s->BeginPairingAttempt("192.0.2.8"));  // another address is not held up
  // A wrong code with its attempt is not counted twice; the right one admits
  // and clears the address.
  Device d(1), e(2);
  std::string nonce = *NewChallengeNonce();
  EXPECT_EQ(
      s->VerifyAndAuthenticate(d.id, "phone", d.publicKey, nonce, d.sign(nonce), "WRONG", &open[0])
          .error()
          .text,
      "too many wrong pairing codes, try again shortly");
  // The address is locked, yet this handshake may still finish because its attempt was taken
  // before the limit was reached. The pointer into the vector stays valid as nothing is appended
  // any more.
  EXPECT_TRUE(s->VerifyAndAuthenticate(e.id, "laptop", e.publicKey, nonce, e.sign(nonce),
                                       "fixed-123", &open[1]));
  EXPECT_TRUE(s->IsPairedPeer(e.id, e.publicKey));
  EXPECT_FALSE(s->PairingLocked(host));
  EXPECT_EQ(s->PairingLockoutLeft(host), std::chrono::nanoseconds::zero());
  s->RefundPairingAttempt(open[1]);  // spent already
  // The success set the address back to zero and the late refund must not disturb that: one
  // attempt fewer than the limit fits without a lock-out.
  for (int i = 0; i < kMaxPairingFailures - 1; ++i) ASSERT_TRUE(s->BeginPairingAttempt(host));
  EXPECT_FALSE(s->PairingLocked(host));
}

TEST_F(StoreTest, ARandomCodeAdmitsOneDeviceOnly) {
  auto s = open();
  Device first(1), second(2);
  std::string code = s->CurrentPairingCode();
  EXPECT_TRUE(authenticate(*s, first, code).has_value());
  // The code changes although the clock stands still, so it is the success that uses it up.
  EXPECT_NE(s->CurrentPairingCode(), code);
  EXPECT_EQ(authenticate(*s, second, code).error().text, "untrusted device: invalid pairing PIN");
}

TEST_F(StoreTest, AFixedCodeAdmitsEveryDevice) {
  auto s = open("pin-42");
  EXPECT_TRUE(authenticate(*s, Device(1), "PIN42").has_value());
  EXPECT_TRUE(authenticate(*s, Device(2), "pin42").has_value());
  // The code is shown in its reduced form, upper case without the hyphen, not as it was passed to
  // open.
  EXPECT_EQ(s->CurrentPairingCode(), "PIN42");
}

TEST_F(StoreTest, ARandomCodeRotatesAfterFiveMinutes) {
  auto s = open();
  std::string code = s->CurrentPairingCode();
  // Rotation is due at 300 s from the code's creation. Reading the code at 299 s does not renew
  // it, or the read one second later would still return the old one.
  clock_.Advance(299s);
  EXPECT_EQ(s->CurrentPairingCode(), code);
  clock_.Advance(1s);
  EXPECT_NE(s->CurrentPairingCode(), code);
  EXPECT_EQ(s->CheckPairingCode(code, "192.0.2.7"), PairingCheck::kWrong);
}

TEST_F(StoreTest, ABadSignatureIsRefusedBeforeAnyCodeIsChecked) {
  auto s = open();
  Device d(1), other(2);
  std::string code = s->CurrentPairingCode();
  // Six rounds, one more than the five wrong codes that lock, so a refusal that was counted would
  // show up as a lock-out below.
  for (int i = 0; i < 6; ++i) {
    std::string nonce = *NewChallengeNonce();
    // The signature is valid for d's key and the code is right; the refusal comes from pairing
    // that key with the id of another device.
    auto r = s->VerifyAndAuthenticate(other.id, "phone", d.publicKey, nonce, d.sign(nonce), code);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "device_id does not match public key fingerprint");
  }
  EXPECT_FALSE(s->PairingLocked());
  EXPECT_EQ(s->CurrentPairingCode(), code);  // neither used up nor counted
  EXPECT_FALSE(s->IsTrusted(other.id, d.publicKey));
}

TEST_F(StoreTest, TrustingAgainReplacesTheRecordAndPersists) {
  auto s = open();
  Device d(1), rekeyed(2);
  ASSERT_TRUE(s->TrustApproved(d.id, "old name", d.publicKey));
  // Moves the time so that the stored timestamp shows which of the two calls wrote the record.
  clock_.Advance(100s);
  ASSERT_TRUE(s->TrustApproved(d.id, "new name", rekeyed.publicKey));
  auto peer = s->PairedPeer(d.id);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(*peer,
            (TrustedPeer{d.id, "new name", rekeyed.publicKey, util::UnixSeconds(clock_.Now())}));
  // Trust holds for the id together with its key, so replacing the key ends it for the old one.
  EXPECT_FALSE(s->IsTrusted(d.id, d.publicKey));
  EXPECT_TRUE(s->IsTrusted(d.id, rekeyed.publicKey));

  EXPECT_EQ(modeOf(dir_ / "trusted_peers.json"), kPrivateFile);
  std::string text = readText(dir_ / "trusted_peers.json");
  EXPECT_EQ(text.rfind("[\n  {\n    \"device_id\": \"" + d.id + "\",\n", 0), 0u) << text;
  s.reset();
  auto again = open();
  EXPECT_EQ(again->PairedPeer(d.id), peer);
}

TEST_F(StoreTest, AnUnreadablePeerFileMeansNoPeersUntilTheNextTrust) {
  Device a(1), b(2);
  ASSERT_TRUE(open()->TrustApproved(a.id, "a", a.publicKey));
  // Well-formed JSON whose device_id is a number, so decoding fails on the type. Unlike a corrupt
  // identity, this does not stop the store from opening.
  ASSERT_TRUE(util::WriteFileAtomic(dir_ / "trusted_peers.json", "[{\"device_id\": 5}]"));
  auto s = open();
  EXPECT_FALSE(s->IsPairedPeer(a.id, a.publicKey));
  ASSERT_TRUE(s->TrustApproved(b.id, "b", b.publicKey));
  EXPECT_TRUE(open()->IsPairedPeer(b.id, b.publicKey));
}

TEST_F(StoreTest, AFailedWriteIsReportedAndThePeerStaysTrustedInMemory) {
  auto s = open();
  // Created after the store has opened, so loading is not affected and only the later save fails.
  fs::create_directory(dir_ / "trusted_peers.json");  // a rename over it fails
  Device d(1);
  EXPECT_FALSE(s->TrustApproved(d.id, "phone", d.publicKey).has_value());
  EXPECT_TRUE(s->IsPairedPeer(d.id, d.publicKey));
  // The code is right, but admitting the device includes saving it, so the failed write fails the
  // handshake.
  EXPECT_FALSE(authenticate(*s, Device(2), s->CurrentPairingCode()).has_value());
}

TEST_F(StoreTest, KnowsItself) {
  auto s = open();
  Identity id = s->Identity();
  Device d(1);
  // Either half is enough: the own id with a foreign key, or the own key with a foreign id.
  EXPECT_TRUE(s->IsSelf(id.device_id, d.publicKey));
  EXPECT_TRUE(s->IsSelf(d.id, id.PublicKeyBase64()));
  EXPECT_FALSE(s->IsSelf(d.id, d.publicKey));
  EXPECT_FALSE(s->IsSelf("", ""));
}

TEST_F(StoreTest, PinsArePersistedAndRewrittenOnlyWhenTheSetGrows) {
  {
    auto s = open();
    EXPECT_FALSE(s->PQPinned(""));
    s->PinPQ("");
    EXPECT_FALSE(fs::exists(dir_ / "pq_pins.json"));
    EXPECT_FALSE(s->PQPinned("dev-1"));
    s->PinPQ("dev-1");
    s->PinPQ("dev-2");
    EXPECT_TRUE(s->PQPinned("dev-1"));
    EXPECT_EQ(readText(dir_ / "pq_pins.json"), R"(["dev-1","dev-2"])");
    EXPECT_EQ(modeOf(dir_ / "pq_pins.json"), kPrivateFile);
    // Adds dev-3 behind the back of the open store. Pinning dev-2, which it already holds, must
    // not write: a rewrite from memory would drop dev-3.
    ASSERT_TRUE(util::WriteFileAtomic(dir_ / "pq_pins.json", R"(["dev-1","dev-2","dev-3"])"));
    s->PinPQ("dev-2");
    EXPECT_EQ(readText(dir_ / "pq_pins.json"), R"(["dev-1","dev-2","dev-3"])");
  }
  auto s = open();
  EXPECT_TRUE(s->PQPinned("dev-3"));
  EXPECT_FALSE(s->PQPinned("dev-4"));
}

TEST_F(StoreTest, ABrokenPinFileMeansNoPins) {
  ASSERT_TRUE(util::EnsurePrivateDir(dir_));
  // An object where an array of ids is expected. It is ignored on opening and replaced as a whole
  // by the first new pin.
  ASSERT_TRUE(util::WriteFileAtomic(dir_ / "pq_pins.json", "{\"a\":1}"));
  auto s = open();
  EXPECT_FALSE(s->PQPinned("a"));
  s->PinPQ("b");
  EXPECT_EQ(readText(dir_ / "pq_pins.json"), R"(["b"])");
}

TEST_F(StoreTest, ConcurrentHandshakesMeetInTheStore) {
  // The code must be a fixed one, since a random code would be used up by the first of the 80
  // handshakes.
  auto s = open("CODE");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Gives each handshake its own device: t = 0, i = 0 is 1 and t = 3, i = 19 is 80, which
        // fits the 8-bit argument.
        Device d(static_cast<std::uint8_t>(t * 20 + i + 1));
        EXPECT_TRUE(authenticate(*s, d, "CODE").has_value());
        EXPECT_TRUE(s->IsTrusted(d.id, d.publicKey));
        s->PinPQ(d.id);
        (void)s->CurrentPairingCode();
        (void)s->Identity();
      }
    });
  }
  // The threads use s by reference, so they must end before it is reset.
  for (auto& th : threads) th.join();
  s.reset();
  auto again = open();
  // Looks for all 80 devices on disk; a save that overwrote another thread's addition would leave
  // a gap.
  for (int n = 1; n <= 80; ++n) {
    Device d(static_cast<std::uint8_t>(n));
    EXPECT_TRUE(again->IsPairedPeer(d.id, d.publicKey)) << n;
    EXPECT_TRUE(again->PQPinned(d.id)) << n;
  }
}

TEST_F(StoreTest, AMemoryStoreWritesNothing) {
  Identity id = open()->Identity();
  // With the directory gone, a single write that recreated it would be caught by the last check.
  fs::remove_all(dir_);
  auto s = NewMemoryStore(id, "", clock_);
  Device d(1);
  EXPECT_TRUE(s->TrustApproved(d.id, "phone", d.publicKey));
  s->PinPQ(d.id);
  EXPECT_TRUE(s->IsPairedPeer(d.id, d.publicKey));
  EXPECT_TRUE(s->PQPinned(d.id));
  EXPECT_FALSE(fs::exists(dir_));
}

#ifndef _WIN32
// The environment belongs to the whole process, so both variables are saved before and put back
// after the test; otherwise later tests would see the made-up paths.
class DefaultConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save("XDG_CONFIG_HOME", xdg_);
    save("HOME", home_);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", xdg_);
    restore("HOME", home_);
  }
  // An unset variable leaves the slot empty, which keeps it distinct from one set to an empty
  // string; restore then unsets it again.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> xdg_, home_;
};

TEST_F(DefaultConfigDirTest, PrefersTheUsersConfigurationFolder) {
  // An empty XDG_CONFIG_HOME counts as unset and gives ~/.config/corvane. A relative one is not
  // used either, but leads to ~/.corvane instead.
  struct Case {
    const char* xdg;
    const char* home;
    fs::path want;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/corvane"},
      {nullptr, "/home/u", "/home/u/.config/corvane"},
      {"", "/home/u", "/home/u/.config/corvane"},
      {"relative/cfg", "/home/u", "/home/u/.corvane"},
  };
  for (const auto& c : cases) {
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(DefaultConfigDir(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
}
#endif

}  // namespace
}  // namespace corvane::auth
