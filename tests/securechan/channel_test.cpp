// The sealed formats and the counters, on channels built from known keys so
// that the tests can craft exactly the bytes a peer would send.
#include "securechan/channel.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"

namespace corvane::securechan {
namespace {

// Fills all 32 bytes with one value, so key(1) to key(4) are four distinct and repeatable AES-256
// keys.
crypto::SecretBytes key(std::uint8_t fill) { return crypto::SecretBytes(crypto::Bytes(32, fill)); }

// The peer of the channel under test: it seals with the keys the channel
// receives with.
class ChannelTest : public ::testing::Test {
 protected:
  // The key order is stream send, stream receive, datagram send, datagram receive. Tests open what
  // ch_ seals with key(1) and key(3), while the two peers seal with key(2) and key(4).
  // ReplayWindowSequences calls this again by hand, so it has to replace every member and leave no
  // counter from an earlier run.
  void SetUp() override {
    auto ch = Channel::Create({key(1), key(2), key(3), key(4)});
    ASSERT_TRUE(ch);
    ch_ = std::move(*ch);
    streamPeer_ = crypto::Aes256Gcm::Create(key(2).view()).value();
    datagramPeer_ = crypto::Aes256Gcm::Create(key(4).view()).value();
  }

  // Neither the number nor the plaintext is checked here, so a test can seal a number out of turn
  // or leave out the kind byte and still produce a valid tag.
  crypto::Bytes peerStream(std::uint64_t n, crypto::ByteView plaintext) {
    crypto::Bytes out;
    EXPECT_TRUE(streamPeer_->Seal(seqNonce(n), {}, plaintext, out));
    return out;
  }
  // A stream plaintext is one kind byte, then the message. Any kind value is let through, since
  // some tests need unknown ones.
  crypto::Bytes peerMessage(std::uint64_t n, std::uint8_t kind, const std::string& msg) {
    crypto::Bytes pt{kind};
    pt.insert(pt.end(), msg.begin(), msg.end());
    return peerStream(n, pt);
  }
  crypto::Bytes peerDatagram(std::uint64_t n, const std::string& msg) {
    crypto::Bytes out(8);
    // Writes the number big-endian: the shift runs from 56 down to 0, so n = 5 ends up in out[7]
    // with zeros before it.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
    // Seal appends the ciphertext and tag to out, which may reallocate it, so the additional data
    // has to be a separate copy and not a view into out.
    const crypto::Bytes header = out;
    EXPECT_TRUE(datagramPeer_->Seal(seqNonce(n), header, crypto::AsBytes(msg), out));
    return out;
  }
  // The same n gives the same bytes each time, so asking twice for one number is a true replay. An
  // accepted call also marks the number in the window of ch_, which later calls then see.
  bool accepts(std::uint64_t n) { return ch_->OpenDatagram(peerDatagram(n, "m")).has_value(); }

  std::unique_ptr<Channel> ch_;
  std::unique_ptr<crypto::Aes256Gcm> streamPeer_, datagramPeer_;
};

std::string text(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(SeqNonce, FourZeroBytesThenBigEndianNumber) {
  const auto n = seqNonce(0x0102030405060708ull);
  EXPECT_EQ(crypto::Bytes(n.begin(), n.end()), (crypto::Bytes{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  const auto z = seqNonce(0);
  EXPECT_EQ(crypto::Bytes(z.begin(), z.end()), crypto::Bytes(12, 0));
}

TEST_F(ChannelTest, SealedStreamFormat) {
  auto self = crypto::Aes256Gcm::Create(key(1).view()).value();
  // The stream number is not sent. Both ends count from 0, so the loop index must give the right
  // nonce for each sealed message.
  for (std::uint64_t n = 0; n < 3; ++n) {
    auto sealed = ch_->Seal(kKindBinary, crypto::AsBytes("frame"));
    // One kind byte, five bytes of text and the 16-byte GCM tag, 22 in all.
    ASSERT_EQ(sealed.size(), 1 + 5 + 16u);  // no header, no padding
    crypto::Bytes plain;
    ASSERT_TRUE(self->Open(seqNonce(n), {}, sealed, plain)) << "message " << n;
    // The literal is split because "f" is a hex digit: written as one piece, the escape would
    // swallow it and no longer mean the byte 2.
    EXPECT_EQ(text(plain),
              "\x02"
              "frame");
  }
}

TEST_F(ChannelTest, TwoPiecesSealAsTheirConcatenation) {
  auto self = crypto::Aes256Gcm::Create(key(1).view()).value();
  const struct {
    std::string head, body;
  } cases[] = {{"CVVF", "picture"}, {"", "picture"}, {"CVVF", ""}, {"a", "b"}};
  // Counts the Seal calls so far and so names the nonce each one must have used; it stands at 4
  // after the loop.
  std::uint64_t n = 0;
  for (const auto& c : cases) {
    auto sealed = ch_->Seal(kKindBinary, crypto::AsBytes(c.head), crypto::AsBytes(c.body));
    crypto::Bytes plain;
    ASSERT_TRUE(self->Open(seqNonce(n), {}, sealed, plain)) << "message " << n;
    EXPECT_EQ(text(plain), "\x02" + c.head + c.body);
    ++n;
  }
  // The pieces use one number between them, as a whole message does.
  auto whole = ch_->Seal(kKindText, crypto::AsBytes("next"));
  crypto::Bytes plain;
  ASSERT_TRUE(self->Open(seqNonce(n), {}, whole, plain));
  EXPECT_EQ(text(plain), "\x01next");
}

TEST_F(ChannelTest, OpensInOrderAndKeepsTheCounterOnFailure) {
  auto first = peerMessage(0, kKindText, "one");
  crypto::Bytes tampered = first;
  // Byte 2 lies in the four bytes of ciphertext before the tag, so the tag no longer matches.
  tampered[2] ^= 1;
  auto bad = ch_->Open(tampered);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, kAuthError);
  // Out of order: the second message is not yet due.
  EXPECT_FALSE(ch_->Open(peerMessage(1, kKindText, "two")));
  // Number 0 is still due, as neither failure above moved the counter. Had one done so, this
  // message could never open, because the receiver picks the nonce from its own count.
  auto ok = ch_->Open(first);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kind, kKindText);
  EXPECT_EQ(text(ok->message), "one");
  // A replay of an opened message is refused.
  EXPECT_FALSE(ch_->Open(first));
  auto two = ch_->Open(peerMessage(1, kKindBinary, "two"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->kind, kKindBinary);
}

TEST_F(ChannelTest, UnknownKindIsRefusedButUsesItsNumber) {
  std::uint64_t n = 0;
  // The tag is valid for each kind, so only the kind byte is at fault. A round takes two numbers:
  // 0 and 1 for the first kind, 2 and 3 for the second, 4 and 5 for the last. If a refusal did not
  // use its number, the "next" message would fail.
  for (std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{255}}) {
    SCOPED_TRACE(int(kind));
    auto r = ch_->Open(peerMessage(n++, kind, "x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kAuthError);
    auto next = ch_->Open(peerMessage(n++, kKindText, "next"));
    ASSERT_TRUE(next);
    EXPECT_EQ(text(next->message), "next");
  }
}

TEST_F(ChannelTest, EmptyPlaintextIsRefusedWithoutUsingItsNumber) {
  // A valid tag over nothing: authentication succeeds, but there is no kind byte to read.
  auto r = ch_->Open(peerStream(0, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kAuthError);
  EXPECT_TRUE(ch_->Open(peerMessage(0, kKindText, "")));  // kind byte alone: an empty message
  // One byte shorter than a GCM tag, so it cannot be a sealed message at all.
  EXPECT_FALSE(ch_->Open(crypto::Bytes(15, 0)));
}

// OpenInto follows Open's rules and leaves nothing of a refused message.
TEST_F(ChannelTest, OpenIntoKeepsOpensRules) {
  // Starts with old content to show that a refusal also clears what the caller's string held
  // before.
  std::string out = "old";
  auto first = peerMessage(0, kKindText, "one");
  crypto::Bytes tampered = first;
  tampered[2] ^= 1;
  auto bad = ch_->OpenInto(tampered, out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, kAuthError);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(ch_->OpenInto(peerStream(0, {}), out));  // no kind byte: number not used
  auto one = ch_->OpenInto(first, out);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, kKindText);
  EXPECT_EQ(out, "one");
  EXPECT_FALSE(ch_->OpenInto(first, out));                   // a replay
  EXPECT_FALSE(ch_->OpenInto(peerMessage(1, 7, "x"), out));  // unknown kind uses its number
  EXPECT_EQ(out, "");
  // Number 2 is due because the unknown kind spent number 1.
  auto two = ch_->OpenInto(peerMessage(2, kKindBinary, std::string(70000, 'z')), out);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, kKindBinary);
  EXPECT_EQ(out, std::string(70000, 'z'));
}

TEST_F(ChannelTest, SealedDatagramFormat) {
  auto self = crypto::Aes256Gcm::Create(key(3).view()).value();
  for (std::uint64_t n = 0; n < 2; ++n) {
    auto d = ch_->SealDatagram(crypto::AsBytes("abc"));
    // Three bytes of text, the 8-byte number in front and the 16-byte tag behind.
    ASSERT_EQ(d.size(), 3 + 24u);
    EXPECT_EQ(crypto::Bytes(d.begin(), d.begin() + 8),
              (crypto::Bytes{0, 0, 0, 0, 0, 0, 0, std::uint8_t(n)}));
    crypto::Bytes plain;
    // The clear number is authenticated as additional data and also gives the nonce, so the
    // receiver can open datagrams in any order.
    ASSERT_TRUE(self->Open(seqNonce(n), crypto::ByteView(d).first(8),
                           crypto::ByteView(d).subspan(8), plain));
    EXPECT_EQ(text(plain), "abc");
  }
}

TEST_F(ChannelTest, DatagramLengths) {
  // Number and tag alone make 24 bytes, the shortest valid datagram. The copy cut to 23 is refused
  // without marking number 0, or the whole one could not open after it.
  auto d = peerDatagram(0, "");
  ASSERT_EQ(d.size(), 24u);
  auto r = ch_->OpenDatagram(crypto::ByteView(d).first(23));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kAuthError);
  auto empty = ch_->OpenDatagram(d);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(ch_->OpenDatagram({}));
}

TEST_F(ChannelTest, ReplayWindowSequences) {
  struct Step {
    std::uint64_t n;
    bool accepted;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The window holds the 4096 numbers ending at the highest accepted one: after 5000 it is 905 to
  // 5000, after 10000 it is 5905 to 10000. In the fourth case 4097 moves it to 2 to 4097, so 1 is
  // refused as too old although it was never sent.
  const Case cases[] = {
      {"out of order, then a replay", {{0, true}, {2, true}, {1, true}, {1, false}, {2, false}}},
      {"window edge after 5000",
       {{5000, true}, {904, false}, {905, true}, {905, false}, {5000, false}}},
      {"a jump clears the window",
       {{10, true}, {10000, true}, {9999, true}, {10, false}, {5904, false}, {5905, true}}},
      {"a slide reuses the bits of old numbers",
       {{0, true},
        {4095, true},
        {4096, true},
        {0, false},
        {4097, true},
        {1, false},
        {4095, false}}},
      {"the largest number is never accepted", {{~0ull, false}, {0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh channel per case
    for (const auto& s : c.steps) EXPECT_EQ(accepts(s.n), s.accepted) << "number " << s.n;
  }
}

TEST_F(ChannelTest, ChangedDatagramIsRefusedAndMovesNothing) {
  auto d = peerDatagram(5, "payload");
  crypto::Bytes header = d;
  header[7] = 6;  // claims number 6
  EXPECT_FALSE(ch_->OpenDatagram(header));
  crypto::Bytes body = d;
  // The header takes bytes 0 to 7, so this changes the third byte of the ciphertext.
  body[10] ^= 1;
  EXPECT_FALSE(ch_->OpenDatagram(body));
  crypto::Bytes far = d;
  far[0] = 0x40;  // a huge number: would clear the window if it were marked
  EXPECT_FALSE(ch_->OpenDatagram(far));
  // Neither 5 nor 6 was marked, and the window did not move.
  EXPECT_TRUE(ch_->OpenDatagram(d));
  EXPECT_TRUE(accepts(6));
  // Number 0 passes only while the highest accepted number is below 4096, so this also shows that
  // the huge number left no trace.
  EXPECT_TRUE(accepts(0));
}

}  // namespace
}  // namespace corvane::securechan
