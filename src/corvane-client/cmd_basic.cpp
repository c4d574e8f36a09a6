// "info", "ping" and "state": the host's description and two plain requests.
#include <cstdio>
#include <iostream>

#include "commands.h"

namespace corvane::cli {

namespace {

int printAnswer(const Context& ctx, std::string_view type, std::string_view id,
                const protocol::RawJson& payload) {
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  auto answer = session->Request(type, id, payload);
  if (!answer) return Fail(answer.error().text);
  std::cout << (answer->payload.empty() ? std::string("null") : answer->payload.text) << "\n";
  return 0;
}

}  // namespace

int Info(const Context& ctx, std::span<const std::string> args) {
  if (!args.empty()) return 2;
  auto body = client::HttpGet(ctx.opts.host, ctx.opts.port, "/api/v1/info");
  if (!body) return Fail(body.error().text);
  std::fputs(body->c_str(), stdout);
  return 0;
}

int Ping(const Context& ctx, std::span<const std::string> args) {
  if (!args.empty()) return 2;
  return printAnswer(ctx, "ping", "p1", protocol::RawJson{"{\"t\":1}"});
}

int State(const Context& ctx, std::span<const std::string> args) {
  if (!args.empty()) return 2;
  return printAnswer(ctx, "list_state", "s1", protocol::RawJson{});
}

}  // namespace corvane::cli
