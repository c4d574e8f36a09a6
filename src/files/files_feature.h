// "file_list", "file_read" and "file_chunk": browsing the host's folders,
// reading its files in pieces of at most 512 KiB, and uploads into the
// download folder (with an optional paste of the finished file into a
// window). Failures travel inside the answers, never as "error" messages.
//
// Listings and reads each run on the task pool, at most kRequestsAhead of a
// connection at once (each answer may hold 700 KB until the connection's
// queue takes it); their answers go out as they finish. Chunks are decoded and
// written one after another in arrival order by the connection's upload
// writer on the pool while the reader goes on reading; the reader waits only
// while kChunksAhead chunks are still with the writer. The connection's
// close removes its unfinished uploads.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "conn/feature.h"
#include "files/uploads.h"
#include "protocol/messages.h"

namespace corvane::files {

// Chunks (about 700 KB of JSON each) handed to the writer and not yet done.
inline constexpr std::size_t kChunksAhead = 4;
// Listings and reads of one connection under way; more wait their turn.
inline constexpr std::size_t kRequestsAhead = 8;

class FilesFeature final : public conn::Feature {
 public:
  explicit FilesFeature(const conn::FeatureContext& ctx);
  void close() override;

  // Blocks until the writer has handled every chunk handed to it. Not on
  // the connection's loop.
  void drain();

 private:
  using Slots = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // Runs `work`, which makes the answer's JSON, on the pool once one of the
  // connection's request slots is free, and replies with it as `type`.
  boost::asio::awaitable<void> answer(std::string_view type, const std::string& requestId,
                                      std::function<std::string()> work);
  boost::asio::awaitable<void> list(const conn::Request<protocol::FileListRequest>& r);
  boost::asio::awaitable<void> read(const conn::Request<protocol::FileReadRequest>& r);
  // The chunk as it came: the writer decodes it, off the reader.
  boost::asio::awaitable<void> chunk(const conn::Request<protocol::RawJson>& r);

  conn::Session& s_;
  const conn::Services& svc_;
  // Shared with the writer's tasks, which may outlive a close().
  std::shared_ptr<Uploads> uploads_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> writer_;
  // One message per chunk with the writer; when it is full the reader waits.
  std::shared_ptr<Slots> slots_;
  // One message per listing or read under way.
  std::shared_ptr<Slots> requests_;
};

}  // namespace corvane::files
