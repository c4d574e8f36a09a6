// Escrowed unlock passwords (unlock_escrow.json) and the saved unlock
// credentials read at open (unlock_vault.json).
#include "auth/unlock_escrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "auth/auth_fixture.h"
#include "auth/store.h"
#include "protocol/json.h"

namespace corvane::auth {
namespace {

using testing::modeOf;
using testing::readText;
using testing::TempDir;

// The store runs on a real directory, while entries() and writeEntries() go to the escrow file
// past it. That works because the store reads the file again when it opens a password: an edit
// made under a running store takes effect.
class EscrowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = LoadOrCreateStore(dir_.path(), "", clock_);
    ASSERT_TRUE(s) << s.error().text;
    store_ = std::move(*s);
  }
  std::filesystem::path escrowPath() const { return dir_.path() / kUnlockEscrowFile; }
  // A file that does not parse gives an empty map, so the caller's count checks fail instead of
  // the helper crashing.
  std::map<std::string, EscrowItem> entries() const {
    auto m = protocol::FromJson<std::map<std::string, EscrowItem>>(readText(escrowPath()));
    return m ? *m : std::map<std::string, EscrowItem>{};
  }
  // ASSERT_TRUE returns from the function it stands in, which must be void, so a failed write ends
  // this helper but not the calling test.
  void writeEntries(const std::map<std::string, EscrowItem>& m) {
    ASSERT_TRUE(util::WriteFileAtomic(escrowPath(), protocol::ToJsonIndent(m)));
  }
  // Returns the key that the store hands out for this password. It is needed to open the entry
  // again.
  std::string escrow(std::string_view phone, std::string_view password) {
    auto key = store_->EscrowUnlockPassword(phone, password);
    EXPECT_TRUE(key) << key.error().text;
    return key ? *key : std::string();
  }

  TempDir dir_;
  util::FakeClock clock_;
  // Declared last and so destroyed first, while the directory and the clock it works with still
  // exist.
  std::unique_ptr<Store> store_;
};

TEST_F(EscrowTest, KeepsTheSealedPasswordForItsKeyOnly) {
  // The non-ASCII part checks that the password comes back byte for byte.
  const std::string key = escrow("phone-a", "hunter2 登录");
  auto raw = util::Base64Decode(key);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), kEscrowKeyBytes);

  EXPECT_EQ(modeOf(escrowPath()),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string text = readText(escrowPath());
  EXPECT_TRUE(text.starts_with("{\n  \"phone-a\": {\n    \"nonce\": ")) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The key is handed to the caller and not written down, so the file alone does not open the
  // entry.
  EXPECT_EQ(text.find(key), std::string::npos);
  auto e = entries();
  ASSERT_EQ(e.count("phone-a"), 1u);
  EXPECT_EQ(util::Base64Decode(e["phone-a"].nonce)->size(), kEscrowNonceBytes);
  EXPECT_EQ(e["phone-a"].updated_at, util::UnixSeconds(clock_.Now()));

  auto opened = store_->OpenEscrowedPassword("phone-a", key);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->str(), "hunter2 登录");
}

TEST_F(EscrowTest, ANewEscrowReplacesThePhonesOldOne) {
  const std::string oldKey = escrow("phone-a", "old");
  const std::string otherKey = escrow("phone-b", "other");
  // The step makes the two escrows of phone-a differ in updated_at, so the check at the end can
  // tell that the newer time was stored.
  clock_.Advance(std::chrono::seconds(90));
  const std::string newKey = escrow("phone-a", "new");

  EXPECT_FALSE(store_->OpenEscrowedPassword("phone-a", oldKey));
  EXPECT_EQ(store_->OpenEscrowedPassword("phone-a", newKey)->str(), "new");
  EXPECT_EQ(store_->OpenEscrowedPassword("phone-b", otherKey)->str(), "other");
  auto e = entries();
  // Three escrows leave two entries, one for each phone; the entry of phone-b still opens with its
  // own key.
  EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(e["phone-a"].updated_at, util::UnixSeconds(clock_.Now()));
}

// The caller cannot learn from the error whether the phone, the key or the stored entry was at
// fault.
TEST_F(EscrowTest, EveryFailureToOpenGivesTheOneText) {
  const std::string key = escrow("phone-a", "secret");
  auto shortKey = util::Base64Encode(std::vector<std::uint8_t>(31, 1));
  auto otherKey = util::Base64Encode(std::vector<std::uint8_t>(32, 1));
  struct Case {
    std::string name;
    // Left empty where only the arguments are wrong; the loop tests for that, since calling an
    // empty std::function throws.
    std::function<void(std::map<std::string, EscrowItem>&)> edit;  // of the file
    std::string phone;
    std::string key;
  };
  // The copied entry is the telling case: nonce, ciphertext and key are all the right ones, yet it
  // does not open under phone-b, so an entry is bound to the phone it was made for.
  const Case cases[] = {
      {"key of 31 bytes", {}, "phone-a", shortKey},
      {"key not base64", {}, "phone-a", "not a key"},
      {"another 32-byte key", {}, "phone-a", otherKey},
      {"unknown phone", {}, "phone-z", key},
      {"entry copied to another phone", [](auto& m) { m["phone-b"] = m["phone-a"]; }, "phone-b",
       key},
      {"nonce of 16 bytes",
       [](auto& m) { m["phone-a"].nonce = util::Base64Encode(std::vector<std::uint8_t>(16, 0)); },
       "phone-a", key},
      {"ciphertext not base64", [](auto& m) { m["phone-a"].ciphertext = "**"; }, "phone-a", key},
  };
  const auto original = entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a new copy of the original entries, so one case's damage does not carry over
    // into the next.
    auto m = original;
    if (c.edit) c.edit(m);
    writeEntries(m);
    auto got = store_->OpenEscrowedPassword(c.phone, c.key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, kErrNoEscrowedPassword);
  }
}

TEST_F(EscrowTest, RefusesAnEmptyDeviceOrPassword) {
  for (auto [phone, password] : {std::pair{"", "pw"}, std::pair{"phone-a", ""}}) {
    auto got = store_->EscrowUnlockPassword(phone, password);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, kErrEscrowMissingInput);
  }
  // The refusal comes before anything is written: not even an empty file appears.
  EXPECT_FALSE(std::filesystem::exists(escrowPath()));
}

TEST_F(EscrowTest, DropForgetsOnlyThatPhoneAndLeavesOtherFilesAlone) {
  const std::string keyA = escrow("phone-a", "a");
  const std::string keyB = escrow("phone-b", "b");
  store_->DropEscrowedPassword("phone-a");
  EXPECT_FALSE(store_->OpenEscrowedPassword("phone-a", keyA));
  EXPECT_EQ(store_->OpenEscrowedPassword("phone-b", keyB)->str(), "b");
  // The entry is gone from the file too, not just refused by the running store.
  EXPECT_EQ(entries().count("phone-a"), 0u);

  // A phone without an entry: the file is not rewritten (it stays compact).
  const std::string compact = protocol::ToJson(entries());
  // The store writes entries indented, so putting the compact form in place makes any rewrite
  // visible, even one with the same content.
  ASSERT_TRUE(util::WriteFileAtomic(escrowPath(), compact));
  store_->DropEscrowedPassword("phone-z");
  EXPECT_EQ(readText(escrowPath()), compact);
}

TEST_F(EscrowTest, DroppingTheLastEntryLeavesAnEmptyObject) {
  escrow("phone-a", "a");
  store_->DropEscrowedPassword("phone-a");
  // The file is emptied rather than deleted, keeps its private mode and takes the next escrow as
  // usual.
  EXPECT_EQ(readText(escrowPath()), "{}");
  EXPECT_EQ(modeOf(escrowPath()),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string key = escrow("phone-b", "b");
  EXPECT_EQ(store_->OpenEscrowedPassword("phone-b", key)->str(), "b");
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(EscrowTest, ACorruptFileIsReplacedByTheNextEscrow) {
  // Escrowing starts from an empty set when the old content cannot be parsed, so the new entry is
  // the only one afterwards.
  ASSERT_TRUE(util::WriteFileAtomic(escrowPath(), "{not json"));
  const std::string key = escrow("phone-a", "pw");
  EXPECT_EQ(store_->OpenEscrowedPassword("phone-a", key)->str(), "pw");
  EXPECT_EQ(entries().size(), 1u);
}

TEST(EscrowWithoutDirectory, EscrowsNothing) {
  auto store = NewMemoryStore(Identity{}, "");
  EXPECT_FALSE(store->EscrowUnlockPassword("phone-a", "pw"));
  // The key has a proper 32 bytes, so what fails is the lack of an entry, with the same text as in
  // a store on disk.
  auto got = store->OpenEscrowedPassword("phone-a", util::Base64Encode(std::string(32, 'k')));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, kErrNoEscrowedPassword);
}

TEST(UnlockVault, IsReadAtOpenByHostID) {
  TempDir dir;
  // Four records give two entries. The one with an empty host_id is skipped, and the two for h2
  // fall together because member names match without regard to case: HOST_ID is read as host_id.
  ASSERT_TRUE(util::WriteFileAtomic(dir.path() / kUnlockVaultFile, R"([
    {"host_id": "h1", "hostname": "desk", "auto_unlock": true, "kind": "mac",
     "nonce": "bm9uY2U=", "ciphertext": "Y3Q=", "updated_at": 10},
    {"host_id": "", "nonce": "x", "ciphertext": "y", "updated_at": 11},
    {"host_id": "h2", "auto_unlock": false, "nonce": "n2", "ciphertext": "c2", "updated_at": 12},
    {"HOST_ID": "h2", "nonce": "n3", "ciphertext": "c3", "updated_at": 13}
  ])"));
  auto store = LoadOrCreateStore(dir.path(), "");
  ASSERT_TRUE(store);
  auto vault = (*store)->SavedUnlockVault();
  ASSERT_EQ(vault.size(), 2u);
  // Nonce and ciphertext are kept as the text in the file, not decoded.
  EXPECT_EQ(vault["h1"], (SavedUnlockVaultItem{"h1", "desk", true, "mac", "bm9uY2U=", "Y3Q=", 10}));
  EXPECT_EQ(vault["h2"].nonce, "n3");  // the later record of a host wins
  EXPECT_EQ(vault["h2"].updated_at, 13);
}

TEST(UnlockVault, AnUndecodableFileLeavesItEmpty) {
  TempDir dir;
  // A lone object where an array is expected. The vault stays empty, but the store opens all the
  // same.
  ASSERT_TRUE(util::WriteFileAtomic(dir.path() / kUnlockVaultFile, R"({"host_id": "h1"})"));
  auto store = LoadOrCreateStore(dir.path(), "");
  ASSERT_TRUE(store) << store.error().text;
  EXPECT_TRUE((*store)->SavedUnlockVault().empty());
}

}  // namespace
}  // namespace corvane::auth
