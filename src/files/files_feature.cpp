#include "files/files_feature.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "conn/pool_await.h"
#include "files/browse.h"
#include "files/paths.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::files {

namespace asio = boost::asio;

FilesFeature::FilesFeature(const conn::FeatureContext& ctx)
    : s_(ctx.session),
      svc_(ctx.services),
      uploads_(std::make_shared<Uploads>(
          ctx.services.provider,
          ctx.services.clock ? *ctx.services.clock : util::SystemClock::Instance())),
      writer_(asio::make_strand(ctx.services.pool->pool().get_executor())),
      slots_(std::make_shared<Slots>(ctx.session.executor(), kChunksAhead)),
      requests_(std::make_shared<Slots>(ctx.session.executor(), kRequestsAhead)) {
  // A listing whose payload does not decode lists the home folder.
  ctx.router.on<protocol::FileListRequest>(
      protocol::msg::kFileList, conn::RunOn::kTask,
      [this](const conn::Request<protocol::FileListRequest>& r) { return list(r); },
      conn::BadPayload::kDefault);
  ctx.router.on<protocol::FileReadRequest>(
      protocol::msg::kFileRead, conn::RunOn::kTask,
      [this](const conn::Request<protocol::FileReadRequest>& r) { return read(r); });
  ctx.router.on<protocol::RawJson>(
      protocol::msg::kFileChunk, conn::RunOn::kReader,
      [this](const conn::Request<protocol::RawJson>& r) { return chunk(r); });
}

void FilesFeature::close() {
  slots_->close();
  requests_->close();
  uploads_->closeUploads();
}

void FilesFeature::drain() {
  std::promise<void> done;
  asio::post(writer_, [&done] { done.set_value(); });
  done.get_future().wait();
}

asio::awaitable<void> FilesFeature::answer(std::string_view type, const std::string& requestId,
                                           std::function<std::string()> work) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await requests_->async_send(boost::system::error_code{}, token);
  if (ec) co_return;  // the connection is closing
  // g++ 12 destroys a temporary of a co_await expression twice: named locals.
  std::string json = co_await conn::awaitOnPool(*svc_.pool, work);
  const protocol::RawJson msg{std::move(json)};
  (void)co_await s_.reply(type, requestId, msg);
  requests_->try_receive([](boost::system::error_code) {});
}

asio::awaitable<void> FilesFeature::list(const conn::Request<protocol::FileListRequest>& r) {
  return answer(protocol::msg::kFileListResult, r.requestId,
                [path = r.payload.path] { return protocol::ToJson(listFiles(path, homeDir())); });
}

asio::awaitable<void> FilesFeature::read(const conn::Request<protocol::FileReadRequest>& r) {
  return answer(protocol::msg::kFileReadResult, r.requestId, [p = r.payload] {
    return protocol::ToJson(readFile(p.path, p.offset, p.length, homeDir()));
  });
}

asio::awaitable<void> FilesFeature::chunk(const conn::Request<protocol::RawJson>& r) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await slots_->async_send(boost::system::error_code{}, token);
  if (ec) co_return;  // the connection is closing
  // A payload that does not decode into a chunk is dropped, as the router
  // drops the others; the writer decodes it so that the reader goes on.
  auto task = [u = uploads_, slots = slots_, keep = s_.keepAlive(), s = &s_,
               text = r.payload.text] {
    if (auto c = protocol::FromJson<protocol::FileChunk>(text)) {
      if (auto res = u->handleFileChunk(*c)) {
        (void)s->sendEnvelope(protocol::msg::kFileResult, "",
                              protocol::RawJson{protocol::ToJson(*res)});
      }
    }
    slots->try_receive([](boost::system::error_code) {});
  };
  asio::post(writer_, std::move(task));
}

}  // namespace corvane::files
