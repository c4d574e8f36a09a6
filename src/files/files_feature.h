// "file_list", "file_read" and "file_chunk": browsing the host's folders,
// reading its files in pieces of at most 512 KiB, and uploads into the
// download folder (with an optional paste of the finished file into a
// window). Failures travel inside the answers, never as "error" messages.
//
// Listings and reads each run on the task pool, so several may be under way
// at once; their answers go out as they finish. Chunks are handled one after
// another in arrival order: the reader waits for each (written on the pool)
// before it reads the next message. The connection's close removes its
// unfinished uploads.
#pragma once

#include <memory>

#include "conn/feature.h"
#include "files/uploads.h"
#include "protocol/messages.h"

namespace corvane::files {

class FilesFeature final : public conn::Feature {
 public:
  explicit FilesFeature(const conn::FeatureContext& ctx);
  void close() override;

 private:
  boost::asio::awaitable<void> list(const conn::Request<protocol::FileListRequest>& r);
  boost::asio::awaitable<void> read(const conn::Request<protocol::FileReadRequest>& r);
  boost::asio::awaitable<void> chunk(const conn::Request<protocol::FileChunk>& r);

  conn::Session& s_;
  const conn::Services& svc_;
  // Shared with the pool tasks, which may outlive a close().
  std::shared_ptr<Uploads> uploads_;
};

}  // namespace corvane::files
