// Dialling the host's own loopback for a forwarded stream.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

#include "util/error.h"

namespace corvane::portfwd {

inline constexpr auto kDialTimeout = std::chrono::seconds(5);

// Connects to 127.0.0.1 at `port`, then to ::1, each within `timeout`; only
// these two addresses are ever dialled. Errors: "端口 %d 不对" for a port
// outside 1 to 65535, "电脑上的 %d 端口连不上（没有程序在监听？）" when neither
// address answers.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> DialLoopback(
    boost::asio::any_io_executor ex, std::int64_t port,
    std::chrono::milliseconds timeout = kDialTimeout);

}  // namespace corvane::portfwd
