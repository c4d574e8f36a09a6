// The X11 clipboard against a real Xvfb, with another X client on the other
// side: the host's text and file lists served to it (incremental above
// 256 KiB), its text read by the host (incremental too), the sequence
// numbers and the own-write rule, and the display going away.
#include "platform/x11/clipboard_x11.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/x_connection.h"
#include "util/utf8.h"
#include "x11/clipboard_peer.h"
#include "x11/suite_server.h"
#include "x11/xvfb.h"

namespace corvane::platform::x11 {
namespace {

using corvane::testing::ClipboardPeer;
using corvane::testing::Xvfb;

Xvfb& Server() {
  static std::unique_ptr<Xvfb> servers[2];
  return corvane::testing::SuiteServer(servers, false);
}

// libXau's authority file name is one static buffer: a test opens its peer
// while no clipboard thread of its is connecting at the same time.
std::unique_ptr<ClipboardPeer> Peer() {
  auto p = ClipboardPeer::Open(Server().display());
  if (!p) {
    ADD_FAILURE() << p.error().text;
    return nullptr;
  }
  return std::move(*p);
}

// A text of `n` bytes with multi-byte characters and line ends in it (whole
// characters only).
std::string LongText(std::size_t n) {
  const std::string unit = "Grüße 你好 🎉 line\n";
  std::string s;
  while (s.size() + unit.size() <= n) s += unit;
  s.append(n - s.size(), 'x');
  return s;
}

const std::string kNonAscii = "héllo 你好 🎉\nzwei\r\ndrei";

TEST(ClipboardX11Test, TheHostsTextIsServedToAnotherClient) {
  auto peer = Peer();  // before the clipboard's thread connects: see Peer
  ASSERT_TRUE(peer);
  X11Clipboard clip(Server().display());
  struct Case {
    std::string name;
    std::string text;
    bool incremental = false;
  };
  const std::vector<Case> cases = {
      {"ascii", "plain words"},
      {"non-ascii with line ends as they are", kNonAscii},
      {"just below the incremental size", LongText(256u << 10)},
      {"1 MiB, incremental", LongText(1u << 20), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(clip.WriteClipboard(c.text));
    for (const std::string target : {"UTF8_STRING", "TEXT"}) {
      auto got = peer->Read(target);
      ASSERT_TRUE(got) << target << ": " << got.error().text;
      EXPECT_EQ(got->first, "UTF8_STRING") << target;
      EXPECT_TRUE(got->second == c.text) << target << ": " << got->second.size() << " bytes";
      EXPECT_EQ(peer->lastReadIncremental(), c.incremental) << target;
    }
    auto targets = peer->Targets();
    ASSERT_TRUE(targets) << targets.error().text;
    for (const char* t : {"TARGETS", "UTF8_STRING", "TEXT", "STRING"}) {
      EXPECT_NE(std::ranges::find(*targets, t), targets->end()) << t;
    }
  }
  // STRING is Latin-1.
  ASSERT_TRUE(clip.WriteClipboard("héllo 你"));
  auto latin = peer->Read("STRING");
  ASSERT_TRUE(latin) << latin.error().text;
  EXPECT_EQ(latin->first, "STRING");
  EXPECT_EQ(latin->second, "h\xe9llo ?");
  // A target it does not offer is refused.
  EXPECT_FALSE(peer->Read("image/png"));
}

TEST(ClipboardX11Test, AnotherClientsTextIsReadOncePerChange) {
  auto peer = Peer();  // before the clipboard's thread connects: see Peer
  ASSERT_TRUE(peer);
  X11Clipboard clip(Server().display());
  struct Case {
    std::string name;
    std::map<std::string, std::string> offered;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"utf-8", {{"UTF8_STRING", kNonAscii}}, kNonAscii},
      {"only Latin-1 STRING", {{"STRING", "caf\xe9"}}, "café"},
      {"1 MiB, incremental", {{"UTF8_STRING", LongText(1u << 20)}}, LongText(1u << 20)},
      {"the same text again", {{"UTF8_STRING", kNonAscii}}, kNonAscii},
  };
  std::uint64_t last = clip.ReadClipboard(kNoClipboardSeq).Seq;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer->Own(c.offered));
    const ClipboardRead r = clip.ReadClipboard(last);
    EXPECT_TRUE(r.Ok);
    EXPECT_NE(r.Seq, last);
    EXPECT_TRUE(r.Text == c.text) << r.Text.size() << " bytes";
    // Nothing new since.
    const ClipboardRead again = clip.ReadClipboard(r.Seq);
    EXPECT_FALSE(again.Ok);
    EXPECT_EQ(again.Seq, r.Seq);
    last = r.Seq;
  }
}

TEST(ClipboardX11Test, TheHostsOwnWriteIsNeverReported) {
  auto peer = Peer();  // before the clipboard's thread connects: see Peer
  ASSERT_TRUE(peer);
  X11Clipboard clip(Server().display());
  ASSERT_TRUE(peer->Own({{"UTF8_STRING", "theirs"}}));
  const std::uint64_t before = clip.ReadClipboard(kNoClipboardSeq).Seq;

  ASSERT_TRUE(clip.WriteClipboard("a\nb"));
  const ClipboardRead own = clip.ReadClipboard(before);
  EXPECT_FALSE(own.Ok);
  EXPECT_NE(own.Seq, before) << "the own write is a change of its own";
  EXPECT_FALSE(clip.ReadClipboard(kNoClipboardSeq).Ok) << "a get right after reads nothing";

  // The next copy by another program is read.
  ASSERT_TRUE(peer->Own({{"UTF8_STRING", "later"}}));
  const ClipboardRead later = clip.ReadClipboard(own.Seq);
  EXPECT_TRUE(later.Ok);
  EXPECT_EQ(later.Text, "later");
}

TEST(ClipboardX11Test, ChangesWithoutTextAreNumberedButReadNothing) {
  auto peer = Peer();  // before the clipboard's thread connects: see Peer
  ASSERT_TRUE(peer);
  X11Clipboard clip(Server().display());
  ASSERT_TRUE(peer->Own({{"UTF8_STRING", "text"}}));
  std::uint64_t last = clip.ReadClipboard(kNoClipboardSeq).Seq;

  ASSERT_TRUE(peer->Own({{"image/png", std::string("\x89PNG", 4)}}));
  const ClipboardRead image = clip.ReadClipboard(last);
  EXPECT_FALSE(image.Ok);
  EXPECT_NE(image.Seq, last);
  last = image.Seq;

  // The owner goes away: the clipboard is empty, another number.
  peer->CloseOwner();
  const ClipboardRead gone = clip.ReadClipboard(last);
  EXPECT_FALSE(gone.Ok);
  EXPECT_NE(gone.Seq, last);
}

TEST(ClipboardX11Test, AHungOwnerReadsAsNoTextAndHoldsNothingUp) {
  auto peer = Peer();  // before the clipboard's thread connects: see Peer
  ASSERT_TRUE(peer);
  X11Clipboard clip(Server().display());
  ASSERT_TRUE(peer->Own({{"UTF8_STRING", "never served"}}));
  peer->StopServing();
  const ClipboardRead r = clip.ReadClipboard(kNoClipboardSeq);
  EXPECT_FALSE(r.Ok);
  // The clipboard's thread is free again: the host takes the selection and
  // serves it.
  ASSERT_TRUE(clip.WriteClipboard("the host's"));
  auto reader = Peer();
  ASSERT_TRUE(reader);
  auto got = reader->Read("UTF8_STRING");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->second, "the host's");
}

TEST(ClipboardX11Test, AFileListIsServedAsUrisAndIsTheHostsOwn) {
  auto peer = Peer();  // before the clipboard's thread connects: see Peer
  ASSERT_TRUE(peer);
  X11Clipboard clip(Server().display());
  ASSERT_TRUE(clip.WriteClipboardFiles({"/tmp/a b/Grüße #1.txt", "  ", " /srv/x%y "}));
  auto targets = peer->Targets();
  ASSERT_TRUE(targets) << targets.error().text;
  for (const char* t : {"TARGETS", "text/uri-list", "x-special/gnome-copied-files"}) {
    EXPECT_NE(std::ranges::find(*targets, t), targets->end()) << t;
  }
  EXPECT_EQ(std::ranges::find(*targets, "UTF8_STRING"), targets->end());

  const std::string a = "file:///tmp/a%20b/Gr%C3%BC%C3%9Fe%20%231.txt";
  const std::string b = "file:///srv/x%25y";
  auto uris = peer->Read("text/uri-list");
  ASSERT_TRUE(uris) << uris.error().text;
  EXPECT_EQ(uris->first, "text/uri-list");
  EXPECT_EQ(uris->second, a + "\r\n" + b + "\r\n");
  auto gnome = peer->Read("x-special/gnome-copied-files");
  ASSERT_TRUE(gnome) << gnome.error().text;
  EXPECT_EQ(gnome->second, "copy\n" + a + "\n" + b);
  EXPECT_FALSE(peer->Read("UTF8_STRING")) << "a file list offers no text";
  EXPECT_FALSE(clip.ReadClipboard(kNoClipboardSeq).Ok);

  auto none = clip.WriteClipboardFiles({" ", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no file paths for clipboard");
}

TEST(ClipboardX11Test, TheDisplayGoingAwayFailsWritesUntilItIsBack) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  X11Clipboard clip((*x)->display());
  ASSERT_TRUE(clip.WriteClipboard("before"));
  const std::uint64_t before = clip.ReadClipboard(kNoClipboardSeq).Seq;
  (*x)->Stop();
  auto w = clip.WriteClipboard("while away");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, kDisplayGoneText);
  EXPECT_FALSE(clip.ReadClipboard(before).Ok);
  ASSERT_TRUE((*x)->Restart());
  // The part reconnects on its own (at most every half second).
  ASSERT_TRUE(corvane::testing::WaitUntil([&] { return clip.WriteClipboard("back").has_value(); }));
  auto peer = ClipboardPeer::Open((*x)->display());
  ASSERT_TRUE(peer);
  auto got = (*peer)->Read("UTF8_STRING");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->second, "back");
  EXPECT_GT(clip.sequence(), before);
}

TEST(ClipboardX11Test, AClosedClipboardFailsAtOnce) {
  X11Clipboard clip(Server().display());
  ASSERT_TRUE(clip.WriteClipboard("x"));
  clip.Close();
  EXPECT_FALSE(clip.WriteClipboard("y"));
  EXPECT_FALSE(clip.ReadClipboard(kNoClipboardSeq).Ok);
}

TEST(ClipboardTextTest, FileListsAndLatin1) {
  struct Uri {
    std::string path, uri;
  };
  for (const auto& c : std::vector<Uri>{
           {"/plain/a-b_c.d~e", "file:///plain/a-b_c.d~e"},
           {"/sp ace/100%", "file:///sp%20ace/100%25"},
           {"/ü/#?&", "file:///%C3%BC/%23%3F%26"},
       }) {
    EXPECT_EQ(FileUri(c.path), c.uri);
  }
  struct Latin {
    std::string utf8, latin1;
  };
  for (const auto& c : std::vector<Latin>{
           {"abc", "abc"},
           {"é ÿ", "\xe9 \xff"},
           {"你🎉", "??"},
           {"bad \xc3", "bad ?"},
           {"\xff", "?"},
       }) {
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1) << c.utf8;
  }
  EXPECT_EQ(util::Latin1ToUtf8("caf\xe9 \xff"), "café ÿ");
  auto rel = EncodeFileList({"relative/f.txt"});
  ASSERT_TRUE(rel);
  EXPECT_TRUE(rel->uriList.starts_with("file:///")) << rel->uriList;
  EXPECT_TRUE(rel->uriList.ends_with("/relative/f.txt\r\n")) << rel->uriList;
}

}  // namespace
}  // namespace corvane::platform::x11
