// The Windows clipboard: its text both ways with the line-end and sequence
// rules, the host's own writes, a clipboard held by another program, and
// the file list of CF_HDROP. The other program is a thread of this test
// using the raw clipboard functions, or, to hold the clipboard open, a
// child process (corvane_win_clip_holder).
#include "platform/win/clipboard_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace corvane::platform::win {
namespace {

// Another program's clipboard calls, each on a thread of its own.
template <class F>
auto onOtherThread(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f)).get();
}

bool openRaw() {
  for (int i = 0; i < 50; ++i) {
    if (::OpenClipboard(nullptr)) return true;
    ::Sleep(10);
  }
  return false;
}

void otherWrites(UINT format, const void* data, std::size_t size) {
  onOtherThread([&] {
    ASSERT_TRUE(openRaw());
    ::EmptyClipboard();
    HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(::GlobalLock(mem), data, size);
    ::GlobalUnlock(mem);
    ASSERT_NE(::SetClipboardData(format, mem), nullptr);
    ::CloseClipboard();
  });
}

void otherWritesText(const std::u16string& units) {
  std::u16string z = units + u'\0';
  otherWrites(CF_UNICODETEXT, z.data(), z.size() * 2);
}

// The raw bytes of `format` on the clipboard, read by another program.
std::vector<std::uint8_t> otherReads(UINT format) {
  return onOtherThread([&] {
    std::vector<std::uint8_t> out;
    if (!openRaw()) return out;
    if (HANDLE h = ::GetClipboardData(format)) {
      const auto* p = static_cast<const std::uint8_t*>(::GlobalLock(h));
      out.assign(p, p + ::GlobalSize(h));
      ::GlobalUnlock(h);
    }
    ::CloseClipboard();
    return out;
  });
}

std::u16string otherReadsText() {
  auto b = otherReads(CF_UNICODETEXT);
  std::u16string s(b.size() / 2, u'\0');
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s.substr(0, s.find(u'\0'));
}

struct Clipboards {
  std::unique_ptr<Clipboard> text;
  std::unique_ptr<FileClipboard> files;
  Clipboards() { AddWinClipboards(text, files); }
};

TEST(WinClipboardText, UnitsForTheClipboard) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  const std::vector<Case> cases = {
      {"a\nb", u"a\r\nb"},   {"a\r\nb", u"a\r\r\nb"},  // a CR LF already there gains a CR
      {"\n\n", u"\r\n\r\n"}, {"é中😀", u"é中😀"},       {"x\xffy", u"x\ufffdy"}, {"", u""},
  };
  for (const auto& c : cases) {
    std::u16string got = ClipboardUnits(c.in);
    ASSERT_FALSE(got.empty()) << c.in;
    EXPECT_EQ(got.back(), u'\0') << c.in;
    got.pop_back();
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(WinClipboardText, TextFromTheClipboard) {
  struct Case {
    std::u16string units;
    std::size_t count;
    std::string want;
  };
  const std::vector<Case> cases = {
      {u"a\r\nb", 4, "a\nb"},
      {u"a\r\r\nb", 5, "a\r\nb"},
      {u"a\rb\n", 4, "a\rb\n"},  // a lone CR or LF stays
      {std::u16string(u"ab\0cd", 5), 5, "ab"},
      {u"abcdef", 3, "abc"},  // never past the block
      {u"é中😀", 4, "é中😀"},
      {std::u16string(1, char16_t(0xd800)) + u"x", 2, "\xef\xbf\xbdx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipboardText(c.units.data(), c.count), c.want);
  }
}

TEST(WinClipboardText, DropFilesLayout) {
  auto block = EncodeWinDropFiles({"  C:\\a b.txt ", "", "\t", "D:\\中"});
  std::vector<std::uint8_t> want = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (char16_t u : std::u16string(u"C:\\a b.txt")) {
    want.push_back(u & 0xff);
    want.push_back(u >> 8);
  }
  want.insert(want.end(), {0, 0});
  for (char16_t u : std::u16string(u"D:\\中")) {
    want.push_back(u & 0xff);
    want.push_back(u >> 8);
  }
  want.insert(want.end(), {0, 0, 0, 0});
  EXPECT_EQ(block, want);
  EXPECT_TRUE(EncodeWinDropFiles({" ", ""}).empty());
  EXPECT_TRUE(EncodeWinDropFiles({}).empty());
}

TEST(WinClipboard, AnotherProgramsTextIsReadOnceWithLFs) {
  Clipboards c;
  otherWritesText(u"one\r\ntwo");
  auto r = c.text->ReadClipboard(kNoClipboardSeq);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Text, "one\ntwo");
  EXPECT_EQ(r.Seq, ::GetClipboardSequenceNumber());
  // Nothing new since that number.
  auto again = c.text->ReadClipboard(r.Seq);
  EXPECT_FALSE(again.Ok);
  EXPECT_EQ(again.Seq, r.Seq);
  // The same text copied again is a new change.
  otherWritesText(u"one\r\ntwo");
  auto copy = c.text->ReadClipboard(r.Seq);
  ASSERT_TRUE(copy.Ok);
  EXPECT_EQ(copy.Text, "one\ntwo");
  EXPECT_NE(copy.Seq, r.Seq);
}

TEST(WinClipboard, OwnWriteHasCRLFsAndIsNotReportedBack) {
  Clipboards c;
  ASSERT_TRUE(c.text->WriteClipboard("a\nb 中"));
  EXPECT_EQ(otherReadsText(), u"a\r\nb 中");
  auto r = c.text->ReadClipboard(kNoClipboardSeq);
  EXPECT_FALSE(r.Ok) << "the host's own write came back: " << r.Text;
  EXPECT_EQ(r.Seq, ::GetClipboardSequenceNumber());
  // Another program's change after it is reported again.
  otherWritesText(u"theirs");
  auto theirs = c.text->ReadClipboard(r.Seq);
  ASSERT_TRUE(theirs.Ok);
  EXPECT_EQ(theirs.Text, "theirs");
}

TEST(WinClipboard, FilesOnlyIsNoText) {
  Clipboards c;
  ASSERT_TRUE(c.text->WriteClipboard("before"));
  auto block = EncodeWinDropFiles({"C:\\x.txt"});
  otherWrites(CF_HDROP, block.data(), block.size());
  auto r = c.text->ReadClipboard(kNoClipboardSeq);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Seq, ::GetClipboardSequenceNumber()) << "the number moves on without text";
}

// Another process that holds the clipboard open while it lives.
class Holder {
 public:
  Holder() {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::filesystem::path exe =
        std::filesystem::path(self).parent_path() / L"corvane_win_clip_holder.exe";
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE outR = nullptr, outW = nullptr, inR = nullptr;
    ::CreatePipe(&outR, &outW, &sa, 0);
    ::CreatePipe(&inR, &inW_, &sa, 0);
    ::SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(inW_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inR;
    si.hStdOutput = outW;
    si.hStdError = outW;
    std::wstring line = L"\"" + exe.wstring() + L"\"";
    started_ = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &si, &pi_) != FALSE;
    ::CloseHandle(outW);
    ::CloseHandle(inR);
    if (started_) {
      char buf[16] = {};
      DWORD n = 0;
      ::ReadFile(outR, buf, sizeof buf - 1, &n, nullptr);
      said_ = std::string(buf, n);
    }
    ::CloseHandle(outR);
  }
  ~Holder() { Release(); }
  bool Open() const { return started_ && said_.rfind("open", 0) == 0; }
  std::string Said() const { return said_; }
  void Release() {
    if (inW_ != nullptr) ::CloseHandle(inW_);
    inW_ = nullptr;
    if (started_) {
      ::WaitForSingleObject(pi_.hProcess, 10000);
      ::CloseHandle(pi_.hProcess);
      ::CloseHandle(pi_.hThread);
      started_ = false;
    }
  }

 private:
  HANDLE inW_ = nullptr;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
  std::string said_;
};

TEST(WinClipboard, HeldByAnotherProgram) {
  Clipboards c;
  otherWritesText(u"held");
  Holder holder;
  ASSERT_TRUE(holder.Open()) << "the holder said: " << holder.Said();
  auto w = c.text->WriteClipboard("mine");
  auto f = c.files->WriteClipboardFiles({"C:\\x.txt"});
  auto r = c.text->ReadClipboard(kNoClipboardSeq);
  holder.Release();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "剪贴板被别的程序占着");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, "剪贴板被别的程序占着");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(otherReadsText(), u"held");
  // Free again: the write goes through.
  EXPECT_TRUE(c.text->WriteClipboard("mine"));
}

// The file list as a reader of CF_HDROP sees it.
std::vector<std::u16string> dropPaths(const std::vector<std::uint8_t>& b) {
  std::vector<std::u16string> out;
  if (b.size() < 20) return out;
  std::uint32_t off = 0, wide = 0;
  std::memcpy(&off, b.data(), 4);
  std::memcpy(&wide, b.data() + 16, 4);
  if (wide != 1) return out;
  std::u16string cur;
  for (std::size_t i = off; i + 1 < b.size(); i += 2) {
    char16_t u = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    if (u == 0) {
      if (cur.empty()) break;
      out.push_back(cur);
      cur.clear();
    } else {
      cur += u;
    }
  }
  return out;
}

TEST(WinFileClipboard, FilesGoOnTheClipboardAbsolute) {
  Clipboards c;
  const auto dir = std::filesystem::temp_directory_path() / L"corvane-clip-中";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  ASSERT_TRUE(c.files->WriteClipboardFiles({" relative.txt ", "", "C:\\a b\\c.txt"}));
  auto paths = dropPaths(otherReads(CF_HDROP));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(std::filesystem::path(std::wstring(paths[0].begin(), paths[0].end())),
            dir / L"relative.txt");
  EXPECT_EQ(paths[1], u"C:\\a b\\c.txt");
  // Files put there by the host are its own write: no text change to report.
  auto r = c.text->ReadClipboard(kNoClipboardSeq);
  EXPECT_FALSE(r.Ok);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
}

TEST(WinFileClipboard, NoPathsIsAnError) {
  Clipboards c;
  ASSERT_TRUE(c.text->WriteClipboard("kept"));
  auto r = c.files->WriteClipboardFiles({"", ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no file paths for clipboard");
  EXPECT_EQ(otherReadsText(), u"kept");
}

}  // namespace
}  // namespace corvane::platform::win
