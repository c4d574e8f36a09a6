// The uploads of one connection: files that arrive in chunks, in order,
// each under a name of the client's choosing made safe, in the download
// folder or in a folder the client names.
//
// A file is written under a hidden temporary name in its target folder and
// takes its final name only when it is complete, by a rename that never
// replaces anything: an unfinished, failed or abandoned upload never shows
// under the final name, and an existing file is never overwritten, by this
// connection or another one. The final name is the first free one of
// "name", "name (2)", "name (3)", ... when the upload completes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/file_io.h"
#include "protocol/messages.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::platform {
class Provider;
}

namespace corvane::files {

inline constexpr std::int64_t kMaxUploadSize = std::int64_t{2} << 30;  // 2 GiB, itself allowed
// Open uploads per connection; each holds a file open.
inline constexpr std::size_t kMaxOpenUploads = 32;

inline constexpr char kBadSizeText[] = "文件太大或无效";
inline constexpr char kMissingStartText[] = "文件的开头丢了，请重发";
inline constexpr char kNoFolderText[] = "电脑上建不了下载文件夹：";
inline constexpr char kNoSuchFolderText[] = "没有这个文件夹";
inline constexpr char kCannotStoreText[] = "电脑上存不了这个文件：";
inline constexpr char kOutOfOrderText[] = "文件传到一半乱了，请重发";
inline constexpr char kWriteFailedText[] = "写文件失败：";
inline constexpr char kIncompleteText[] = "文件不完整，请重发";

// The folder uploads go to when the client names none: $CORVANE_UPLOAD_DIR
// when set, else the user's download folder; created with its parents.
Result<std::filesystem::path> uploadDir();

// A file name made from what a client proposed: only its last element (both
// separators count), trimmed of white space and leading dots, invalid UTF-8
// as U+FFFD, control characters as "_", at most kMaxNameBytes bytes with
// the extension kept; "file-YYYYMMDD-HHMMSS" (local time `now`) when nothing
// is left. With the Windows rules also without the characters Windows
// refuses, trailing dots and spaces, and device names such as "CON".
inline constexpr std::size_t kMaxNameBytes = 200;
std::string safeName(std::string_view name, util::SysTime now, bool windows = false);

// The first of folder/name, folder/"stem (2)ext", ... that does not exist.
std::filesystem::path freePath(const std::filesystem::path& folder, std::string_view name);

class Uploads {
 public:
  // `provider` (may be null) pastes finished files; `clock` names unnamed ones.
  Uploads(platform::Provider* provider, const util::Clock& clock)
      : provider_(provider), clock_(clock) {}
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;
  ~Uploads() { closeUploads(); }

  // Handles one chunk; answers the file_result to send, if any (a chunk that
  // neither finishes nor fails an upload has none). Blocks on the disk.
  std::optional<protocol::FileResult> handleFileChunk(const protocol::FileChunk& c);

  // Removes every unfinished upload with its file; later chunks are refused.
  // Waits for a chunk being written to finish.
  void closeUploads();

 private:
  struct Upload {
    platform::os::NewFile f;
    std::filesystem::path tmp;     // where it is written
    std::filesystem::path folder;  // where it goes
    std::string name;              // the safe name it is to get there
    std::int64_t size = 0;
    std::int64_t wrote = 0;
  };

  // Starts the upload of a first chunk; an error text on failure.
  Result<std::unique_ptr<Upload>> start(const protocol::FileChunk& c);
  // Gives a complete file its final name; the path, or an error text.
  Result<std::filesystem::path> finish(Upload& u);
  protocol::FileResult failLocked(const std::string& id, std::string text);
  bool paste(const std::filesystem::path& p, std::uint32_t window);

  platform::Provider* provider_;
  const util::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Upload>, std::less<>> m_;
  bool closed_ = false;
};

}  // namespace corvane::files
