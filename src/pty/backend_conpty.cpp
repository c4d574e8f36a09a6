#include "pty/backend_conpty.h"

// The pseudo-console functions are declared from Windows 10 1809 on.
#if defined(NTDDI_VERSION) && NTDDI_VERSION < 0x0A000006
#undef NTDDI_VERSION
#endif
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pty/shell_env.h"
#include "pty/shell_env_win.h"

namespace corvane::pty {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(STARTUPINFOEXW) == 112);
static_assert(PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE == kPseudoConsoleAttribute);

std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = win::ToUTF8(std::u16string(buf, buf + n));
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    text = std::string("error ") + hex;
  }
  return text;
}

std::string lastErrorText() { return errorText(::GetLastError()); }
std::string hresultText(HRESULT hr) { return errorText(static_cast<DWORD>(hr)); }

void closeHandle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

COORD consoleSize(std::uint16_t cols, std::uint16_t rows) {
  auto dim = [](std::uint16_t v) -> SHORT {
    if (v == 0) return 1;
    return static_cast<SHORT>(std::min<std::uint16_t>(v, 0x7FFF));
  };
  return COORD{dim(cols), dim(rows)};
}

class ConPty final : public PtyBackend {
 public:
  ConPty(HPCON hpc, HANDLE proc, HANDLE job, HANDLE inW, HANDLE outR)
      : hpc_(hpc), proc_(proc), job_(job), inW_(inW), outR_(outR) {}

  ~ConPty() override {
    // No Read runs any more. The output end goes first: a console that
    // still has output for nobody then fails its write instead of holding
    // up its own close.
    closed_ = true;
    {
      std::lock_guard lock(closeMu_);
      closeHandle(outR_);
    }
    if (!ended()) (void)Kill();
    if (watcher_.joinable()) {
      watcher_.join();
    } else {
      // The watcher never started: wait for the end it would have seen.
      std::lock_guard lock(procMu_);
      if (proc_ != nullptr) {
        ::WaitForSingleObject(proc_, INFINITE);
        closeHandle(proc_);
      }
      closePseudoConsole();
    }
    (void)Close();
    closeHandle(job_);
  }

  // Starts the watcher and the writer; on failure the destructor ends the
  // process and releases everything.
  Result<> start() {
    writer_ = ::CreateThread(nullptr, 0, &ConPty::writerMain, this, 0, nullptr);
    if (writer_ == nullptr) return Fail("start the console input thread: " + lastErrorText());
    try {
      watcher_ = std::thread([this] { watchProcess(); });
    } catch (const std::system_error& e) {
      return Fail(std::string("start the process watcher: ") + e.what());
    }
    return {};
  }

  Result<> Close() override {
    std::lock_guard lock(closeMu_);
    closed_ = true;
    if (closeDone_) return {};
    closeDone_ = true;
    closeHandle(outR_);
    closePseudoConsole();
    endInput();
    joinWriter();
    closeHandle(inW_);
    return {};
  }

  Result<> Kill() override {
    {
      std::lock_guard lock(procMu_);
      // The watcher drops the handle once it has seen the end: an ended
      // process is never terminated, and its handle never reused.
      if (proc_ != nullptr) {
        if (job_ != nullptr) ::TerminateJobObject(job_, kKilledExitCode);
        ::TerminateProcess(proc_, kKilledExitCode);
      }
    }
    killed_ = true;
    closePseudoConsole();
    endInput();
    return {};
  }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (closed_ || killed_ || eof_) return Fail(std::string(kEndOfOutput));
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
    if (::ReadFile(outR_, buf.data(), want, &got, nullptr)) return std::size_t{got};
    const DWORD err = ::GetLastError();
    // A broken pipe is the console gone: the normal end of the output.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_INVALID_HANDLE || err == ERROR_NO_DATA ||
        err == ERROR_OPERATION_ABORTED || closed_ || killed_) {
      eof_ = true;
      if (got > 0) return std::size_t{got};
      return Fail(std::string(kEndOfOutput));
    }
    return Fail("read console output: " + errorText(err));
  }

  Result<> Resize(std::uint16_t cols, std::uint16_t rows) override {
    std::lock_guard lock(mu_);
    if (hpcClosed_ || hpc_ == nullptr) return {};
    const HRESULT hr = ::ResizePseudoConsole(hpc_, consoleSize(cols, rows));
    if (FAILED(hr)) return Fail("ResizePseudoConsole: " + hresultText(hr));
    return {};
  }

  std::int64_t Wait() override {
    std::unique_lock lock(waitMu_);
    waitCv_.wait(lock, [&] { return waitDone_; });
    return exitCode_;
  }

  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(inMu_);
    if (closed_ || killed_ || inputEnded_) return Fail("terminal is closed");
    if (data.empty()) return std::size_t{0};
    const std::size_t waiting = pending_.size() + inFlight_;
    if (data.size() > kInputLimit - waiting) return Fail(std::string(kInputFullText));
    pending_.insert(pending_.end(), data.begin(), data.end());
    inCv_.notify_one();
    return data.size();
  }

 private:
  bool ended() {
    std::lock_guard lock(waitMu_);
    return waitDone_;
  }

  void watchProcess() {
    ::WaitForSingleObject(proc_, INFINITE);
    DWORD code = 0;
    const std::int64_t exitCode =
        ::GetExitCodeProcess(proc_, &code) ? static_cast<std::int64_t>(code) : -1;
    {
      std::lock_guard lock(procMu_);
      closeHandle(proc_);
    }
    closePseudoConsole();
    endInput();
    {
      std::lock_guard lock(waitMu_);
      exitCode_ = exitCode;
      waitDone_ = true;
    }
    waitCv_.notify_all();
  }

  void closePseudoConsole() {
    HPCON h = nullptr;
    {
      std::lock_guard lock(mu_);
      if (hpcClosed_ || hpc_ == nullptr) return;
      hpcClosed_ = true;
      h = hpc_;
    }
    ::ClosePseudoConsole(h);
  }

  // Drops waiting input and refuses more; the writer stops.
  void endInput() {
    std::lock_guard lock(inMu_);
    inputEnded_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    inCv_.notify_all();
  }

  void joinWriter() {
    if (writer_ == nullptr) return;
    // The console's end of the pipe is closed by now, which fails a write in
    // progress; cancelling covers a console that is slow to go.
    while (::WaitForSingleObject(writer_, 100) == WAIT_TIMEOUT) ::CancelSynchronousIo(writer_);
    closeHandle(writer_);
  }

  static DWORD WINAPI writerMain(void* self) {
    static_cast<ConPty*>(self)->writeLoop();
    return 0;
  }

  void writeLoop() {
    std::vector<std::uint8_t> batch;
    for (;;) {
      {
        std::unique_lock lock(inMu_);
        inCv_.wait(lock, [&] { return inputEnded_ || !pending_.empty(); });
        if (inputEnded_) return;
        batch.swap(pending_);
        inFlight_ = batch.size();
      }
      std::size_t off = 0;
      while (off < batch.size()) {
        DWORD wrote = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(batch.size() - off, 1u << 16));
        const BOOL ok = ::WriteFile(inW_, batch.data() + off, n, &wrote, nullptr);
        std::lock_guard lock(inMu_);
        if (!ok || inputEnded_) {
          // The console reads no more: what waits is for nobody.
          inFlight_ = 0;
          inputEnded_ = true;
          pending_.clear();
          return;
        }
        off += wrote;
        inFlight_ -= wrote;
      }
      batch.clear();
    }
  }

  std::mutex mu_;  // hpc_ against its close; Resize holds it throughout
  HPCON hpc_;
  bool hpcClosed_ = false;

  std::mutex procMu_;  // proc_ against its close by the watcher
  HANDLE proc_;
  HANDLE job_;

  std::mutex closeMu_;  // Close runs once
  bool closeDone_ = false;
  HANDLE inW_;
  HANDLE outR_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> killed_{false};
  bool eof_ = false;  // reading thread only

  std::mutex inMu_;  // the waiting input and its order
  std::condition_variable inCv_;
  std::vector<std::uint8_t> pending_;  // not yet taken by the writer
  std::size_t inFlight_ = 0;           // taken, not yet written
  bool inputEnded_ = false;
  HANDLE writer_ = nullptr;

  std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool waitDone_ = false;
  std::int64_t exitCode_ = -1;
  std::thread watcher_;
};

}  // namespace

Result<std::unique_ptr<PtyBackend>> StartPty(const StartOptions& opts) {
  if (opts.program.empty()) return Fail("no program to run");
  // The program is looked for on the search path the process gets.
  const std::vector<std::string> env = opts.env.empty() ? HostEnvironment() : opts.env;
  std::string program = win::FindExecutable(opts.program, win::EnvValueFold(env, "PATH"),
                                            win::EnvValueFold(env, "PATHEXT"), IsExecutableFile);
  if (program.empty()) program = opts.program;

  HANDLE inR = nullptr, inW = nullptr, outR = nullptr, outW = nullptr;
  if (!::CreatePipe(&inR, &inW, nullptr, 0)) return Fail("conpty input pipe: " + lastErrorText());
  if (!::CreatePipe(&outR, &outW, nullptr, 0)) {
    const std::string e = lastErrorText();
    closeHandle(inR);
    closeHandle(inW);
    return Fail("conpty output pipe: " + e);
  }
  HPCON hpc = nullptr;
  const HRESULT hr = ::CreatePseudoConsole(consoleSize(opts.cols, opts.rows), inR, outW, 0, &hpc);
  closeHandle(inR);
  if (FAILED(hr)) {
    closeHandle(outW);
    closeHandle(inW);
    closeHandle(outR);
    return Fail("CreatePseudoConsole: " + hresultText(hr));
  }
  // The console holds its own references to the ends it was given.
  closeHandle(outW);
  auto fail = [&](std::string text) {
    // The output end first, so that the console's close never waits for a
    // reader.
    closeHandle(outR);
    closeHandle(inW);
    ::ClosePseudoConsole(hpc);
    return Fail(std::move(text));
  };

  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  if (listSize == 0) return fail("NewProcThreadAttributeList: " + lastErrorText());
  std::vector<std::uint64_t> listStore((listSize + 7) / 8);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStore.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) {
    return fail("NewProcThreadAttributeList: " + lastErrorText());
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } listGuard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, hpc, sizeof hpc,
                                   nullptr, nullptr)) {
    return fail("UpdateProcThreadAttribute(PSEUDOCONSOLE): " + lastErrorText());
  }

  auto cmdLine = win::ToUTF16NoNul(win::ComposeCommandLine(program, opts.args));
  if (!cmdLine) return fail(cmdLine.error().text);
  std::wstring cmd = wide(*cmdLine);
  std::wstring cwd;
  if (!opts.cwd.empty()) {
    if (auto c = win::ToUTF16NoNul(opts.cwd)) cwd = wide(*c);
  }
  std::wstring envBlock;
  if (!opts.env.empty()) envBlock = wide(win::EncodeUTF16EnvBlock(opts.env));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        envBlock.empty() ? nullptr : envBlock.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
    return fail("CreateProcess(" + program + "): " + lastErrorText());
  }
  ::CloseHandle(pi.hThread);

  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr && !::AssignProcessToJobObject(job, pi.hProcess)) closeHandle(job);

  auto pty = std::make_unique<ConPty>(hpc, pi.hProcess, job, inW, outR);
  if (auto started = pty->start(); !started) return std::unexpected(started.error());
  return pty;
}

std::vector<std::string> HostEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    std::size_t n = 0;
    while (p[n] != L'\0') ++n;
    out.push_back(win::ToUTF8(std::u16string(p, p + n)));
    p += n + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

// Windows keeps no login shell per user; DefaultUserShellArgs chooses.
std::string UserLoginShell() { return {}; }

std::string UserHomeDir() {
  const auto env = HostEnvironment();
  if (auto p = win::EnvValueFold(env, "USERPROFILE"); !p.empty()) return p;
  const auto drive = win::EnvValueFold(env, "HOMEDRIVE");
  const auto path = win::EnvValueFold(env, "HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return win::EnvValueFold(env, "HOME");
}

// Windows has no execute permission: a file that exists can be started
// (the extension decides how).
bool IsExecutableFile(const std::string& path) {
  auto w = win::ToUTF16NoNul(path);
  if (!w || w->empty()) return false;
  const DWORD attrs = ::GetFileAttributesW(wide(*w).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace corvane::pty
