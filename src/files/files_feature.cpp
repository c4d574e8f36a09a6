#include "files/files_feature.h"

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
          ctx.services.clock ? *ctx.services.clock : util::SystemClock::Instance())) {
  // A listing whose payload does not decode lists the home folder.
  ctx.router.on<protocol::FileListRequest>(
      protocol::msg::kFileList, conn::RunOn::kTask,
      [this](const conn::Request<protocol::FileListRequest>& r) { return list(r); },
      conn::BadPayload::kDefault);
  ctx.router.on<protocol::FileReadRequest>(
      protocol::msg::kFileRead, conn::RunOn::kTask,
      [this](const conn::Request<protocol::FileReadRequest>& r) { return read(r); });
  ctx.router.on<protocol::FileChunk>(
      protocol::msg::kFileChunk, conn::RunOn::kReader,
      [this](const conn::Request<protocol::FileChunk>& r) { return chunk(r); });
}

void FilesFeature::close() { uploads_->closeUploads(); }

asio::awaitable<void> FilesFeature::list(const conn::Request<protocol::FileListRequest>& r) {
  auto work = [path = r.payload.path] {
    std::string json = protocol::ToJson(listFiles(path, homeDir()));
    // The wire writes an empty list as null; a listing's entries are always a
    // list. (Quotes inside strings are escaped, so only the member matches.)
    constexpr std::string_view kNull = ",\"entries\":null";
    if (auto at = json.find(kNull); at != std::string::npos) {
      json.replace(at, kNull.size(), ",\"entries\":[]");
    }
    return json;
  };
  // g++ 12 destroys a temporary of a co_await expression twice: named locals.
  std::string json = co_await conn::awaitOnPool(*svc_.pool, work);
  const protocol::RawJson msg{std::move(json)};
  (void)co_await s_.reply(protocol::msg::kFileListResult, r.requestId, msg);
}

asio::awaitable<void> FilesFeature::read(const conn::Request<protocol::FileReadRequest>& r) {
  auto work = [p = r.payload] {
    return protocol::ToJson(readFile(p.path, p.offset, p.length, homeDir()));
  };
  std::string json = co_await conn::awaitOnPool(*svc_.pool, work);
  const protocol::RawJson msg{std::move(json)};
  (void)co_await s_.reply(protocol::msg::kFileReadResult, r.requestId, msg);
}

asio::awaitable<void> FilesFeature::chunk(const conn::Request<protocol::FileChunk>& r) {
  // The request outlives this handler's waits, so the pool may read its data
  // in place; the uploads object is held for a close() that comes meanwhile.
  const std::shared_ptr<void> keep = s_.keepAlive();
  auto work = [u = uploads_, c = &r.payload] { return u->handleFileChunk(*c); };
  const std::optional<protocol::FileResult> res = co_await conn::awaitOnPool(*svc_.pool, work);
  if (!res) co_return;
  const protocol::RawJson msg{protocol::ToJson(*res)};
  (void)co_await s_.reply(protocol::msg::kFileResult, "", msg);
}

}  // namespace corvane::files
