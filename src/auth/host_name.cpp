/*
 * Asks the system through Asio's non-throwing overload; a failure gives an empty name.
 */
#include <boost/asio/ip/host_name.hpp>

#include "auth/store.h"

namespace corvane::auth {

std::string HostName() {
  boost::system::error_code ec;
  auto name = boost::asio::ip::host_name(ec);
  return ec ? std::string() : name;
}

}  // namespace corvane::auth
