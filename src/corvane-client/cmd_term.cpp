// "term": attaches the local terminal to a terminal session of the host, the
// way `ssh -t` feels. Raw mode while attached; the local size goes to the
// host at the start and at every window change; the session's history comes
// first, then its live output; "~." at the start of a line detaches; the
// session's exit code becomes this program's.
//
//   term SESSION_ID                                 attach to a session
//   term [-new] [-preset ID] [-- COMMAND ARGS...]   start one and attach
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/escape_scanner.h"
#include "client/replay_filter.h"
#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"
#include "term_tty.h"

namespace corvane::cli {

namespace msg = protocol::msg;

namespace {

// The host closes a connection that says nothing for 28 s.
constexpr auto kKeepAlive = std::chrono::seconds(10);
constexpr char kCreateID[] = "term-create";
constexpr char kEndedCheckID[] = "term-ended";
constexpr char kExitDrainID[] = "term-exit-drain";
// Exit status when the connection is lost or the host refuses.
constexpr int kLostStatus = 255;

struct Args {
  bool create = false;
  std::string sessionID;
  protocol::TermCreateRequest req;
};

std::optional<Args> parseArgs(std::span<const std::string> args) {
  Args a;
  if (args.size() == 1 && !args[0].starts_with("-")) {
    a.sessionID = args[0];
    return a;
  }
  a.create = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-new" || args[i] == "--new") continue;
    if (args[i] == "-preset" || args[i] == "--preset") {
      if (++i >= args.size()) return std::nullopt;
      a.req.preset_id = args[i];
      continue;
    }
    if (args[i] == "--") {
      if (i + 1 >= args.size()) return std::nullopt;
      a.req.command = args[i + 1];
      a.req.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
      return a;
    }
    return std::nullopt;
  }
  return a;
}

int exitStatusOf(std::int64_t code) {
  return code >= 0 && code <= 255 ? static_cast<int>(code) : kLostStatus;
}

class Attached {
 public:
  Attached(client::Session& s, const Args& a) : s_(s), a_(a) {}

  int run() {
    for (const auto& info : s_.ack().snapshot.sessions) before_.insert(info.session_id);
    const TermSize size = LocalTermSize(STDIN_FILENO);
    if (a_.create) {
      protocol::TermCreateRequest req = a_.req;
      req.cols = size.cols;
      req.rows = size.rows;
      if (!send(msg::kTermCreate, kCreateID, protocol::ToJson(req))) return lost();
    } else {
      id_ = a_.sessionID;
      replayNext_ = true;  // the first output of an attach is its history, if any
      if (!send(msg::kTermAttach, "",
                protocol::ToJson(protocol::TermAttachRequest{id_, size.cols, size.rows}))) {
        return lost();
      }
      for (const auto& info : s_.ack().snapshot.sessions) {
        if (info.session_id == id_ && !info.running) endedCode_ = info.exit_code;
      }
      // An ended session sends its history and nothing more: a ping queued
      // behind the attach says when the history is all there.
      if (endedCode_ && !send(msg::kPing, kEndedCheckID, "{}")) return lost();
    }

    RawMode raw;
    SignalPipe sigs;
    std::array<char, 16384> buf;
    bool inputOpen = true;
    auto lastSend = std::chrono::steady_clock::now();
    for (;;) {
      std::vector<int> fds = {sigs.fd()};
      if (inputOpen) fds.push_back(STDIN_FILENO);
      auto ready = s_.ReadOrFds(fds, kKeepAlive);
      if (!ready) {
        raw.Restore();
        return lost(ready.error().text);
      }
      for (int fd : ready->fds) {
        if (fd == sigs.fd()) {
          for (std::uint8_t sig : sigs.Drain()) {
            if (IsWindowChange(sig)) {
              if (!sendSize()) {
                raw.Restore();
                return lost();
              }
              lastSend = std::chrono::steady_clock::now();
            } else {
              raw.Restore();
              std::fprintf(stderr, "\r\ncorvane-client: ended by signal %d\r\n", sig);
              return 128 + sig;
            }
          }
          continue;
        }
        auto in = ReadInput(STDIN_FILENO, buf);
        if (!in) {
          inputOpen = false;  // no more typing; the output still comes
          continue;
        }
        if (in->empty()) continue;
        auto out = escape_.Feed(*in);
        if (!out.send.empty() && !typeBytes(out.send)) {
          raw.Restore();
          return lost();
        }
        if (out.detach) {
          if (!id_.empty()) {
            (void)send(msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id_}));
          }
          raw.Restore();
          std::fprintf(stderr, "\r\n[detached from %s]\r\n", id_.c_str());
          return 0;
        }
        lastSend = std::chrono::steady_clock::now();
      }
      if (resized_) {
        if (!sendSize()) {
          raw.Restore();
          return lost();
        }
        lastSend = std::chrono::steady_clock::now();
      }
      if (ready->message) {
        if (auto done = onMessage(*ready->message)) {
          raw.Restore();
          return *done;
        }
      }
      if (std::chrono::steady_clock::now() - lastSend >= kKeepAlive) {
        if (!send(msg::kPing, "keepalive", "{}")) {
          raw.Restore();
          return lost();
        }
        lastSend = std::chrono::steady_clock::now();
      }
    }
  }

 private:
  bool send(std::string_view type, std::string_view requestID, std::string payload) {
    return s_.Send(type, requestID, protocol::RawJson{std::move(payload)}).has_value();
  }

  // The local size now, to the session; before the session is known it
  // waits (the create carries the size of its time).
  bool sendSize() {
    if (id_.empty()) {
      resized_ = true;
      return true;
    }
    resized_ = false;
    const TermSize now = LocalTermSize(STDIN_FILENO);
    return send(msg::kTermResize, "",
                protocol::ToJson(protocol::TermResizeRequest{id_, now.cols, now.rows}));
  }

  // Typed bytes before the session is known (a create not answered yet)
  // wait for it.
  bool typeBytes(const std::string& bytes) {
    if (id_.empty()) {
      early_ += bytes;
      return true;
    }
    protocol::TermDataPayload p{id_, protocol::Bytes(bytes.begin(), bytes.end())};
    return send(msg::kTermInput, "", protocol::ToJson(p));
  }

  // The process's exit status once the attachment is over.
  std::optional<int> onMessage(const client::Session::Message& m) {
    if (!m.text) return std::nullopt;
    auto env = protocol::DecodeEnvelope(m.data);
    if (!env) return std::nullopt;
    if (env->type == msg::kTermOutput) {
      auto p = protocol::FromJson<protocol::TermDataPayload>(env->payload.text);
      if (!p) return std::nullopt;
      if (id_.empty() && candidates_.contains(p->session_id)) learn(p->session_id);
      if (p->session_id != id_) return std::nullopt;
      const std::string_view data(reinterpret_cast<const char*>(p->data.data()), p->data.size());
      if (replayNext_) {
        // The history of a session attached to: its queries were answered
        // long ago, and the local terminal's answers would be typed into it.
        replayNext_ = false;
        if (!WriteAll(STDOUT_FILENO, client::StripTerminalQueries(data))) return kLostStatus;
        return std::nullopt;
      }
      if (!WriteAll(STDOUT_FILENO, data)) return kLostStatus;
      return std::nullopt;
    }
    if (env->type == msg::kTermExit) {
      auto p = protocol::FromJson<protocol::TermExitNotice>(env->payload.text);
      if (!p || endedCode_) return std::nullopt;
      if (id_.empty()) {
        // A new session may end before this client knows it is its own.
        if (!before_.contains(p->session_id)) endedEarly_[p->session_id] = p->exit_code;
        return std::nullopt;
      }
      if (p->session_id != id_) return std::nullopt;
      // The host sends the notice after the attachment's last output; the
      // ping still covers an exit heard before the attach was in place.
      endedCode_ = p->exit_code;
      if (!send(msg::kPing, kExitDrainID, "{}")) return exitStatusOf(p->exit_code);
      return std::nullopt;
    }
    if (env->type == msg::kPong && endedCode_ &&
        (env->request_id == kEndedCheckID || env->request_id == kExitDrainID)) {
      return exitStatusOf(*endedCode_);
    }
    if (env->type == msg::kStateSnapshot && env->request_id == kCreateID) {
      auto snap = protocol::FromJson<protocol::StateSnapshot>(env->payload.text);
      if (!snap) return std::nullopt;
      for (const auto& info : snap->sessions) {
        if (!before_.contains(info.session_id)) candidates_.insert(info.session_id);
      }
      // Sessions others made meanwhile are new too; ours is the one whose
      // output comes to this connection, or the only new one.
      if (candidates_.size() == 1) learn(*candidates_.begin());
      return std::nullopt;
    }
    if (env->type == msg::kError) {
      auto e = protocol::FromJson<protocol::ErrorPayload>(env->payload.text);
      if (!e) return std::nullopt;
      if (e->code == "term_not_found" || env->request_id == kCreateID) {
        std::fprintf(stderr, "\r\ncorvane-client: %s: %s\r\n", e->code.c_str(), e->message.c_str());
        return 1;
      }
    }
    return std::nullopt;
  }

  void learn(const std::string& id) {
    id_ = id;
    candidates_.clear();  // may hold `id`: id_ from here on
    if (auto it = endedEarly_.find(id_); it != endedEarly_.end()) {
      endedCode_ = it->second;
      // Answered after what the host has queued for this client so far; a
      // lost connection shows in the next read.
      (void)send(msg::kPing, kExitDrainID, "{}");
    }
    if (!early_.empty()) {
      std::string typed = std::move(early_);
      early_.clear();
      (void)typeBytes(typed);
    }
    // The size may have changed while the create was on its way; sent by
    // the loop once this message is handled.
  }

  int lost(std::string why = "the connection to the host was lost") {
    std::fprintf(stderr, "\r\ncorvane-client: %s\r\n", why.c_str());
    return kLostStatus;
  }

  client::Session& s_;
  const Args& a_;
  std::string id_;
  std::set<std::string> before_;
  std::set<std::string> candidates_;
  std::optional<std::int64_t> endedCode_;
  std::map<std::string, std::int64_t> endedEarly_;
  bool replayNext_ = false;
  std::string early_;
  bool resized_ = false;
  client::EscapeScanner escape_;
};

}  // namespace

int Term(const Context& ctx, std::span<const std::string> args) {
  auto a = parseArgs(args);
  if (!a) return 2;
  auto session = ConnectOrReport(ctx);
  if (!session) return kLostStatus;
  Attached t(*session, *a);
  return t.run();
}

}  // namespace corvane::cli
