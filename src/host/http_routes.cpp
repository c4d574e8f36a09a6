#include "host/http_routes.h"

#include "host/mobile_routes.h"
#include "protocol/json.h"

namespace corvane::host {

HttpAnswer RouteHttp(const HttpRoutes& routes, const HttpRequest& req) {
  std::string path = req.target.substr(0, req.target.find('?'));
  if (path == "/api/v1/info") {
    return {200, "application/json", {}, protocol::ToJson(routes.hostInfo()) + "\n"};
  }
  if (routes.mobile) {
    MobileRequest m{req.method, req.target, req.pinHeader, req.body};
    m.remoteHost = req.remoteHost;
    if (auto a = serveMobileRoute(*routes.mobile, m)) {
      return {a->status, std::move(a->contentType), std::move(a->headers), std::move(a->body)};
    }
  }
  return {404, "text/plain; charset=utf-8", {}, "404 page not found\n"};
}

}  // namespace corvane::host
