#include "net/beacon.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

#include "protocol/json.h"

namespace corvane::net {

namespace asio = boost::asio;
using asio::ip::udp;

std::string EncodeAnnouncement(const protocol::HostInfo& info) {
  // The Beacon record's own form, without copying the description into one.
  std::string host = protocol::ToJson(info);
  if (host.empty()) return {};
  static const std::string head = std::string(R"({"magic":")") + kBeaconMagic + R"(","kind":")" +
                                  kBeaconAnnounce + R"(","host":)";
  std::string out;
  out.reserve(head.size() + host.size() + 1);
  out.append(head).append(host).push_back('}');
  return out;
}

std::string EncodeQuery() {
  return protocol::ToJson(Beacon{.magic = kBeaconMagic, .kind = kBeaconQuery, .host = {}});
}

std::optional<Beacon> DecodeBeacon(std::string_view datagram) {
  auto b = protocol::FromJson<Beacon>(datagram);
  if (!b || b->magic != kBeaconMagic) return std::nullopt;
  return std::move(*b);
}

struct Advertiser::Impl {
  Impl(InfoFn i, const AdvertiserOptions& o)
      : info(std::move(i)), opts(o), ioc(1), sock(ioc), timer(ioc) {}

  // Encoding or sending failures are dropped: the next tick tries again.
  void announce(const udp::endpoint& to) {
    const std::string msg = EncodeAnnouncement(info());
    if (msg.empty()) return;
    boost::system::error_code ec;
    sock.send_to(asio::buffer(msg), to, 0, ec);
  }

  asio::awaitable<void> reader() {
    std::string buf(kBeaconMaxRead, '\0');
    udp::endpoint from;
    for (;;) {
      auto [ec, n] = co_await sock.async_receive_from(asio::buffer(buf), from,
                                                      asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // A refusal of an earlier datagram reported on the socket, or a
        // datagram longer than the buffer (Windows reports both as errors;
        // the cut datagram is not a beacon), is no reason to stop answering.
        if (sock.is_open() &&
            (ec == asio::error::connection_reset || ec == asio::error::connection_refused ||
             ec == asio::error::message_size)) {
          continue;
        }
        co_return;
      }
      auto b = DecodeBeacon(std::string_view(buf.data(), n));
      if (!b || b->kind != kBeaconQuery) continue;
      announce(from);
    }
  }

  asio::awaitable<void> announcer() {
    const udp::endpoint to(asio::ip::make_address_v4(opts.announceAddress), opts.announcePort);
    for (;;) {
      if (!sock.is_open()) co_return;
      announce(to);
      timer.expires_after(opts.period);
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec || !sock.is_open()) co_return;
    }
  }

  InfoFn info;
  AdvertiserOptions opts;
  asio::io_context ioc;
  udp::socket sock;
  asio::steady_timer timer;
  std::thread thread;
  std::once_flag stopped;
  std::uint16_t boundPort = 0;
};

Result<std::unique_ptr<Advertiser>> Advertiser::Start(InfoFn info, AdvertiserOptions opts) {
  auto impl = std::make_unique<Impl>(std::move(info), opts);
  boost::system::error_code ec;
  const auto bindAddr = asio::ip::make_address_v4(opts.bindAddress, ec);
  if (ec) return Fail("listen udp4 " + opts.bindAddress + ": " + ec.message());
  asio::ip::make_address_v4(opts.announceAddress, ec);
  if (ec) return Fail("announce to " + opts.announceAddress + ": " + ec.message());
  const udp::endpoint local(bindAddr, opts.port);
  const std::string where =
      "listen udp4 " + opts.bindAddress + ":" + std::to_string(opts.port) + ": ";
  if (impl->sock.open(udp::v4(), ec); ec) return Fail(where + ec.message());
  if (impl->sock.set_option(asio::socket_base::broadcast(true), ec); ec) {
    return Fail(where + ec.message());
  }
  if (impl->sock.bind(local, ec); ec) return Fail(where + "bind: " + ec.message());
  impl->boundPort = impl->sock.local_endpoint(ec).port();
  Impl* p = impl.get();
  asio::co_spawn(p->ioc, p->reader(), asio::detached);
  asio::co_spawn(p->ioc, p->announcer(), asio::detached);
  // The loop ends by itself once the socket is closed and both tasks are done.
  p->thread = std::thread([p] { p->ioc.run(); });
  return std::unique_ptr<Advertiser>(new Advertiser(std::move(impl)));
}

Advertiser::Advertiser(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Advertiser::~Advertiser() { Stop(); }

void Advertiser::Stop() {
  std::call_once(impl_->stopped, [p = impl_.get()] {
    asio::post(p->ioc, [p] {
      boost::system::error_code ec;
      p->sock.close(ec);
      p->timer.cancel();
    });
    if (p->thread.joinable()) p->thread.join();
  });
}

std::uint16_t Advertiser::port() const { return impl_->boundPort; }

}  // namespace corvane::net
