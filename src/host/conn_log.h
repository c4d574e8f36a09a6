// The connection log: a short history of which devices were connected, from
// where and when, kept in "connections.json" of the configuration directory.
//
// The handshake calls begin when it admits a device and the connection's
// tear-down calls end. A device that comes back within two minutes of its
// last connection closing continues the same record, so a flaky link does
// not fill the history. At most kMaxConnRecords records are kept.
//
// Threading: begin, end, records and setObserver may be called from any
// thread. They touch only memory, under one short lock that no file work
// ever holds, so begin and end may run inline on an I/O thread. The
// observer runs on begin's calling thread after the lock is released.
// The file is written by one writer thread that the log owns: a change
// makes a save due kConnSaveDelay later (by the steady clock), and every
// change up to the moment the save copies the list goes into it, so a burst
// of connections costs one write and saves are at least kConnSaveDelay
// apart. The save copies the list under the lock and encodes and writes it
// outside. flush() and the destructor save what is pending on the calling
// thread and may block on the disk: call them from a pool thread or at
// shutdown, never from an I/O thread.
#pragma once

#include <boost/describe.hpp>
#include <boost/json/fwd.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/clock.h"
#include "util/error.h"

namespace corvane::protocol {
class JsonOut;
}

namespace corvane::host {

inline constexpr std::size_t kMaxConnRecords = 200;
// A reconnection within this time of the record's end continues the record.
inline constexpr std::chrono::seconds kConnMergeWindow{120};
// From the first unsaved change to the save that writes it.
inline constexpr std::chrono::seconds kConnSaveDelay{1};

// An instant as Go's time.Time travels in JSON: RFC 3339 text with up to
// nine fractional digits. The default value is Go's zero time (written
// "0001-01-01T00:00:00Z"), which lies outside what SysTime can hold.
struct ConnTime {
  std::optional<util::SysTime> at;  // nullopt: the zero time

  ConnTime() = default;
  explicit ConnTime(util::SysTime t) : at(t) {}
  bool IsZero() const { return !at.has_value(); }
  bool operator==(const ConnTime&) const = default;
};

// The host's local UTC offset at `t` (as the operating system reports it).
std::chrono::seconds LocalUTCOffset(util::SysTime t);

// Go's time.RFC3339Nano layout with the given UTC offset: fractional
// seconds without trailing zeros (none when whole), "Z" for offset zero.
// The zero time is always "0001-01-01T00:00:00Z".
std::string FormatRFC3339Nano(const ConnTime& t, std::chrono::seconds utcOffset);

// Parses RFC 3339 as Go's time.Time JSON decoding does: any UTC offset, any
// number of fractional digits (nanoseconds kept). An instant equal to Go's
// zero time gives the zero ConnTime.
Result<ConnTime> ParseRFC3339(std::string_view text);

// JSON hooks (see protocol/json.h): written in the host's local offset.
void jsonWriteValue(protocol::JsonOut& out, const ConnTime& t);
Result<> jsonReadValue(const boost::json::value& j, ConnTime& t);

// One entry of the history; the member names are the JSON keys.
struct ConnRecord {
  std::string device_id;
  std::string device_name;  // as last reported
  std::string via;          // "tailscale", "local", "lan" or "internet"
  std::string addr;         // remote IP of the connection that created the record
  ConnTime start;
  ConnTime end;  // the zero time while a connection uses the record
  bool operator==(const ConnRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConnRecord, (), (device_id, device_name, via, addr, start, end))

// Whether `host` is a tailnet address: an IP in 100.64.0.0/10 (also written
// IPv4-mapped) or fd7a:115c:a1e0::/48, in square brackets or not, or a name
// ending in ".ts.net" (one trailing dot and letter case ignored). A plain
// address rule: it needs no running tailnet node.
bool IsTailnetHost(std::string_view host);

struct ViaResult {
  std::string via;
  std::string host;
  bool operator==(const ViaResult&) const = default;
};

// How a connection from `remoteAddr` ("host:port", "[v6]:port" or a bare
// host) reached the host, and the host part of the address.
ViaResult via(std::string_view remoteAddr);

// The record a connection uses; opaque outside the log. It stays valid
// after the record has been dropped from the list.
class ConnRecordSlot;

using SteadyTime = std::chrono::steady_clock::time_point;

// Writes `text` as the whole file `path`, replacing it in one step.
using ConnLogSaver =
    std::function<Result<>(const std::filesystem::path& path, std::string_view text)>;

// The default saver: writes path + ".tmp" (0600) and renames it over
// `path`, so a crash leaves the old file or the new one. No fsync: losing
// the last second of history to a power cut is cheaper than a disk flush
// per connection.
Result<> SaveConnFile(const std::filesystem::path& path, std::string_view text);

struct ConnLogOptions {
  std::chrono::steady_clock::duration saveDelay = kConnSaveDelay;
  // Reads the steady clock (default std::chrono::steady_clock::now). The
  // writer thread waits on the real steady clock, so a fake one only makes
  // sense with writerThread false.
  std::function<SteadyTime()> steadyNow;
  // False: no thread; saves happen only in flush() and the destructor.
  bool writerThread = true;
  // Empty: SaveConnFile. Called on the saving thread with no lock held; it
  // may call back into the log.
  ConnLogSaver saver;
};

class ConnLog {
 public:
  using Observer = std::function<void(const ConnRecord&)>;

  ConnLog(std::filesystem::path path, const util::Clock& clock, ConnLogOptions options = {});
  ConnLog(const ConnLog&) = delete;
  ConnLog& operator=(const ConnLog&) = delete;
  ~ConnLog();

  // A device was admitted over a connection from `remoteAddr`: continues
  // its newest record when that is still in use or ended less than
  // kConnMergeWindow ago, else starts a new one. An empty name keeps the
  // record's name.
  std::shared_ptr<ConnRecordSlot> begin(std::string_view deviceID, std::string_view deviceName,
                                        std::string_view remoteAddr);
  // The connection that got `slot` from begin has closed. Null is ignored.
  void end(const std::shared_ptr<ConnRecordSlot>& slot);

  // Saves every change made before the call that no save has written yet,
  // on the calling thread; waits for a save already in progress. The error
  // of a failed write (the change then stays pending); ok when nothing was
  // pending. The server calls it at shutdown.
  Result<> flush();
  // When the pending save is due by the steady clock; nullopt when every
  // change is saved (or is being saved) or the log has no file. After a
  // failed write, one saveDelay (at least kConnSaveDelay) after it.
  std::optional<SteadyTime> saveDue() const;

  // Called with a copy of every newly created record; empty removes it.
  void setObserver(Observer fn);

  // A copy of the list, oldest first.
  std::vector<ConnRecord> records() const;
  // "connections.json" in the configuration directory; empty in memory.
  const std::filesystem::path& path() const { return path_; }

 private:
  void load();
  // With mu_ held, after a change: makes a save due; true when it was not
  // already, so the caller wakes the writer once the lock is released.
  bool markChangedLocked();
  Result<> save();
  void writerLoop();

  const std::filesystem::path path_;
  const util::Clock& clock_;
  const std::chrono::steady_clock::duration saveDelay_;
  const std::function<SteadyTime()> steadyNow_;
  const ConnLogSaver saver_;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ConnRecordSlot>> records_;
  Observer observer_;
  std::optional<SteadyTime> due_;  // set while a change waits for its save
  bool stopping_ = false;
  std::condition_variable wake_;  // the writer waits on it, with mu_

  std::mutex saveMu_;  // one save at a time, so saves land in the order of their copies
  std::thread writer_;
};

// The log of the configuration directory `dir`, loaded from its file when
// there is one; an empty `dir` gives a log kept only in memory (no writer
// thread). `clock` must outlive the log.
std::unique_ptr<ConnLog> newConnLog(const std::filesystem::path& dir,
                                    const util::Clock& clock = util::SystemClock::Instance(),
                                    ConnLogOptions options = {});

}  // namespace corvane::host
