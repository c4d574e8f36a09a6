#include "portfwd/dial.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace corvane::portfwd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One connect attempt that gives up after `timeout` (the timer closes the
// socket, which ends the connect).
asio::awaitable<bool> connectWithin(tcp::socket& sock, const tcp::endpoint& ep,
                                    std::chrono::milliseconds timeout) {
  struct Race {
    bool finished = false;  // the connect ended: `sock` is no longer the timer's
    bool expired = false;
  };
  auto race = std::make_shared<Race>();
  asio::steady_timer timer(sock.get_executor());
  timer.expires_after(timeout);
  timer.async_wait([race, &sock](boost::system::error_code ec) {
    if (ec || race->finished) return;
    race->expired = true;
    boost::system::error_code ignored;
    sock.close(ignored);
  });
  auto [ec] = co_await sock.async_connect(ep, asio::as_tuple(asio::use_awaitable));
  race->finished = true;
  timer.cancel();
  if (ec || race->expired) {
    boost::system::error_code ignored;
    sock.close(ignored);
    co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<Result<tcp::socket>> DialLoopback(asio::any_io_executor ex, std::int64_t port,
                                                  std::chrono::milliseconds timeout) {
  if (port < 1 || port > 65535) co_return Fail(fmt::format("端口 {} 不对", port));
  const auto p = static_cast<unsigned short>(port);
  for (const auto& addr : {asio::ip::address(asio::ip::address_v4::loopback()),
                           asio::ip::address(asio::ip::address_v6::loopback())}) {
    tcp::socket sock(ex);
    const tcp::endpoint ep(addr, p);
    if (co_await connectWithin(sock, ep, timeout)) {
      boost::system::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);
      co_return std::move(sock);
    }
  }
  co_return Fail(fmt::format("电脑上的 {} 端口连不上（没有程序在监听？）", port));
}

}  // namespace corvane::portfwd
