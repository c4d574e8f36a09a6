// Another X client for the clipboard tests, written straight from the
// selection conventions: it takes CLIPBOARD with the targets it is given and
// serves them from a thread of its own (anything above 64 KiB in 16 KiB
// incremental pieces), and it reads CLIPBOARD as any program would
// (ConvertSelection, then the property, incremental or not).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace corvane::testing {

class ClipboardPeer {
 public:
  static Result<std::unique_ptr<ClipboardPeer>> Open(const std::string& display);
  ~ClipboardPeer();
  ClipboardPeer(const ClipboardPeer&) = delete;
  ClipboardPeer& operator=(const ClipboardPeer&) = delete;

  // Takes CLIPBOARD offering `targets` (target name -> bytes, each served
  // with the target itself as its type; STRING, UTF8_STRING as usual).
  // TARGETS is answered too. Returns once the server made it the owner.
  Result<> Own(std::map<std::string, std::string> targets);

  // The answer to converting CLIPBOARD to `target`: its type's name and its
  // bytes; an error when the owner refuses or does not answer in 5 s.
  Result<std::pair<std::string, std::string>> Read(const std::string& target);
  // Whether the last Read came as an incremental transfer.
  bool lastReadIncremental() const;
  // The owner's TARGETS, as names.
  Result<std::vector<std::string>> Targets();

  // Ends the owning connection: the selection loses its owner.
  void CloseOwner();
  // Stays the owner but answers no request any more (a hung program).
  void StopServing();

 private:
  ClipboardPeer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
