// A Session that records what features send, on a test's own event loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "conn/session.h"
#include "protocol/envelope.h"

namespace corvane::testing {

class FakeSession final : public conn::Session, public std::enable_shared_from_this<FakeSession> {
 public:
  struct Sent {
    std::string type;
    std::string requestId;
    std::string payload;
    bool operator==(const Sent&) const = default;
  };

  explicit FakeSession(boost::asio::io_context& ioc, conn::Peer peer = {})
      : ioc_(ioc), peer_(std::move(peer)) {}

  const conn::Peer& peer() const override { return peer_; }
  Result<> sendEnvelope(std::string_view type, std::string_view requestId,
                        const protocol::RawJson& payload) override {
    return record(type, requestId, payload);
  }
  boost::asio::awaitable<Result<>> reply(std::string_view type, std::string_view requestId,
                                         const protocol::RawJson& payload) override {
    co_return record(type, requestId, payload);
  }
  void queueJpegFrame(protocol::VideoFrame f) override { frames.push_back(std::move(f)); }
  void queueVideoFrame(protocol::VideoFrame f) override { frames.push_back(std::move(f)); }
  void queueAudioPacket(protocol::VideoFrame f) override { frames.push_back(std::move(f)); }
  void frameAcked(std::uint32_t seq, std::uint64_t sentTsUs) override {
    acks.push_back({seq, sentTsUs});
  }
  WriterState writerState() const override {
    std::lock_guard lock(mu_);
    return writer_;
  }
  void resetInFlight() override {
    std::lock_guard lock(mu_);
    writer_.inFlight = 0;
    ++inFlightResets_;
  }
  void setVideoStreams(conn::VideoStreams* v) override { videoStreams = v; }
  void close() override { closed_ = true; }
  bool closed() const override { return closed_; }
  boost::asio::any_io_executor executor() override { return ioc_.get_executor(); }
  std::shared_ptr<void> keepAlive() override { return shared_from_this(); }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // What was sent from index `from` on, for a test that follows a long
  // stream without copying all of it again on every look.
  std::vector<Sent> sentSince(std::size_t from) const {
    std::lock_guard lock(mu_);
    if (from >= sent_.size()) return {};
    return {sent_.begin() + static_cast<std::ptrdiff_t>(from), sent_.end()};
  }

  // The writer's state as the test scripts it.
  void setWriterState(WriterState w) {
    std::lock_guard lock(mu_);
    writer_ = w;
  }
  int inFlightResets() const {
    std::lock_guard lock(mu_);
    return inFlightResets_;
  }

  conn::VideoStreams* videoStreams = nullptr;
  std::vector<protocol::VideoFrame> frames;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> acks;

 private:
  Result<> record(std::string_view type, std::string_view requestId,
                  const protocol::RawJson& payload) {
    if (closed_) return Fail("connection closed");
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(type), std::string(requestId), payload.text});
    return {};
  }

  boost::asio::io_context& ioc_;
  conn::Peer peer_;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  WriterState writer_;
  int inFlightResets_ = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace corvane::testing
