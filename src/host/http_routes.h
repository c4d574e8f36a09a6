// The plain HTTP routes (everything but "/ws"): "/api/v1/info" and the
// mobile page's routes. Answers block (provider calls, unlocks): the HTTP
// layer computes them on the task pool.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/records.h"

namespace corvane::host {

struct MobileContext;

struct HttpRequest {
  std::string method;
  std::string target;
  std::string pinHeader;
  std::string body;
  std::string remoteHost;  // IP text of the peer
};

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpRoutes {
  // The full HostInfo of this moment.
  std::function<protocol::HostInfo()> hostInfo;
  MobileContext* mobile = nullptr;
};

HttpAnswer RouteHttp(const HttpRoutes& routes, const HttpRequest& req);

}  // namespace corvane::host
