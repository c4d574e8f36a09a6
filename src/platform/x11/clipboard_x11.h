// The X11 clipboard: the `CLIPBOARD` selection, for text and for file lists.
//
// One thread with an X connection of its own owns the selection when the
// host writes and serves it to the other programs (UTF8_STRING, TEXT, STRING
// and TARGETS for text; text/uri-list and x-special/gnome-copied-files for
// files; the incremental INCR transfer for anything large), and reads the
// selection of another program by converting it (INCR on this side too).
//
// Sequence numbers: XFixes reports every change of the selection's owner
// without polling, and each change by another program (a new owner, the
// same program taking it again, the owner going away) is a new number; so is
// the host's own write, which ReadClipboard never reports, and so is getting
// the display back after it was gone. ReadClipboard first makes one round
// trip to the server, so every change another program made before the call
// is counted. While the host owns the selection a read reports nothing: the
// content is the host's own. Without XFixes a change of the owning window
// counts instead, and the same program copying again goes unseen.
//
// X11 text ends its lines with LF, so text travels as it is in both
// directions. STRING is Latin-1: characters outside it are served as '?'.
//
// Limits: a read waits at most a second for an owner that does not answer
// (for each of UTF8_STRING and STRING), and five for a whole incremental
// read; at most 16 incremental transfers are served at once, each dropped
// after 10 s without progress.
//
// Threading: every operation may be called from any thread; each one runs
// on the clipboard's thread and waits for it. Close (or the destructor) ends
// the thread; operations then fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/file_clipboard.h"
#include "util/error.h"

namespace corvane::platform::x11 {

// The largest text a read accepts from another program; a larger one reads
// as no text.
inline constexpr std::size_t kClipboardReadLimit = 8u << 20;

class X11Clipboard final : public Clipboard, public FileClipboard {
 public:
  // Connects to `display` (":1", or $DISPLAY when empty) on its own thread,
  // and again whenever the server went away and is back.
  explicit X11Clipboard(std::string display);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  void Close();

  ClipboardRead ReadClipboard(std::uint64_t lastSeq) override;
  Result<> WriteClipboard(const std::string& text) override;
  // Owns the selection with the files' URIs; relative paths are made
  // absolute, blank ones dropped.
  Result<> WriteClipboardFiles(const std::vector<std::string>& paths) override;

  // The current sequence number, without a round trip.
  std::uint64_t sequence() const;

 private:
  class Worker;
  std::unique_ptr<Worker> w_;
};

// "file://" and the path with every byte outside the unreserved characters
// and '/' percent-encoded.
std::string FileUri(std::string_view absolutePath);

// The two forms of a file list on the selection.
struct FileListTexts {
  std::string uriList;      // text/uri-list: one URI per line, CR LF after each
  std::string gnomeCopied;  // x-special/gnome-copied-files: "copy", then one URI per line
};
// The paths trimmed of white space and made absolute, blank ones dropped;
// none left is the error "no file paths for clipboard".
Result<FileListTexts> EncodeFileList(const std::vector<std::string>& paths);

// UTF-8 to STRING (Latin-1); a character outside Latin-1, or a byte that is
// not UTF-8, becomes '?'. The other way is util::Latin1ToUtf8.
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace corvane::platform::x11
