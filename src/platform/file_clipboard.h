// Putting files (not text) on the host's clipboard, for pasting uploads.
//
// Any thread. The paths must exist; the clipboard refers to them, it does
// not copy them.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::platform {

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;
  virtual Result<> WriteClipboardFiles(const std::vector<std::string>& paths) = 0;
};

}  // namespace corvane::platform
