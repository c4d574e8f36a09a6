// Runs the real corvaned binary for end-to-end tests: a temporary
// configuration directory, "-listen 127.0.0.1:0", the port read from the
// banner, SIGTERM at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::testing {

inline std::filesystem::path FreshDir(const std::string& tag) {
  auto d = std::filesystem::temp_directory_path() /
           ("corvane-e2e-" + tag + "-" + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(d);
  return d;
}

class HostProcess {
 public:
  // Starts corvaned with the given extra arguments; the config dir is added.
  explicit HostProcess(std::filesystem::path configDir, std::vector<std::string> extra = {})
      : dir_(std::move(configDir)) {
    std::vector<std::string> args = {CORVANE_BIN_DIR "/corvaned", "-listen", "127.0.0.1:0",
                                     "-config-dir", dir_.string(), "-tailnet=false",
                                     "-no-advertise"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    errPath_ = dir_.string() + ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = fdopen(out[0], "r");
    readBanner();
  }
  ~HostProcess() {
    Stop();
    if (out_) fclose(out_);
  }

  int port() const { return port_; }
  const std::string& banner() const { return banner_; }
  const std::filesystem::path& dir() const { return dir_; }

  // SIGTERM; answers the exit status (or -1) and the rest of standard output.
  int Stop(std::string* rest = nullptr) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (rest && out_) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, out_)) > 0) rest->append(buf, n);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() const {
    std::string s;
    if (FILE* f = fopen(errPath_.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      fclose(f);
    }
    return s;
  }

 private:
  void readBanner() {
    if (!out_) return;
    char line[1024];
    int equals = 0;
    while (equals < 3 && fgets(line, sizeof line, out_)) {
      std::string l(line);
      banner_ += l;
      if (l.rfind("==========", 0) == 0) ++equals;
      if (auto p = l.find("Listen Port   : "); p != std::string::npos) {
        port_ = std::stoi(l.substr(p + 16));
      }
    }
  }

  std::filesystem::path dir_;
  std::string errPath_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string banner_;
  int port_ = 0;
};

}  // namespace corvane::testing
