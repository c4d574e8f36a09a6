// The command runner of the power actions: one process, waited for, its
// output collected.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "platform/win/power_win.h"
#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

// Closes a handle at the end of its scope.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

std::wstring systemFolder() {
  std::array<wchar_t, MAX_PATH + 1> buf{};
  const UINT n = ::GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  return std::wstring(buf.data(), n);
}

// Console programs write in the OEM code page; the error texts are UTF-8.
std::string fromOEM(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int len = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), len, w.data(), n);
  return Utf8(w.data(), n);
}

std::string failedTo(const char* what) {
  return fmt::format("{}: {}", what, SystemErrorText(::GetLastError()));
}

class SystemCommandRunner final : public CommandRunner {
 public:
  CommandOutcome Run(const std::string& program, const std::vector<std::string>& args) override {
    CommandOutcome out;
    const std::wstring folder = systemFolder();
    if (folder.empty()) {
      out.failure = failedTo("GetSystemDirectory");
      return out;
    }
    const std::wstring path = folder + L"\\" + Wide(program);
    std::vector<std::wstring> wargs;
    for (const auto& a : args) wargs.push_back(Wide(a));
    std::wstring line = CommandLine(path, wargs);

    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
    Handle readEnd, writeEnd;
    if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0)) {
      out.failure = failedTo("CreatePipe");
      return out;
    }
    ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
    if (nul.h == INVALID_HANDLE_VALUE) {
      out.failure = failedTo("open NUL");
      return out;
    }

    // Only these two handles reach the child.
    std::array<HANDLE, 2> handles{nul.h, writeEnd.h};
    SIZE_T attrSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
      out.failure = failedTo("InitializeProcThreadAttributeList");
      return out;
    }
    const bool listed =
        ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                    sizeof(HANDLE) * handles.size(), nullptr, nullptr) != FALSE;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = writeEnd.h;
    si.StartupInfo.hStdError = writeEnd.h;
    si.lpAttributeList = listed ? attrs : nullptr;
    PROCESS_INFORMATION pi{};
    const DWORD flags =
        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                          nullptr, nullptr, &si.StartupInfo, &pi);
    const DWORD startError = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    writeEnd.reset();  // the child's copy is the only one left: EOF when it ends
    if (!started) {
      out.failure = fmt::format("{}: {}", Utf8(path.c_str(), static_cast<int>(path.size())),
                                SystemErrorText(startError));
      return out;
    }
    Handle process(pi.hProcess), thread(pi.hThread);

    std::array<char, 4096> buf{};
    DWORD n = 0;
    while (::ReadFile(readEnd.h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) &&
           n > 0) {
      out.output.append(buf.data(), n);
    }
    out.output = fromOEM(out.output);
    ::WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.h, &code)) {
      out.failure = failedTo("GetExitCodeProcess");
    } else if (code != 0) {
      out.failure = fmt::format("exit status {}", code);
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<CommandRunner> NewSystemCommandRunner() {
  return std::make_unique<SystemCommandRunner>();
}

}  // namespace corvane::platform::win
