// The connection log: a short history of which devices were connected, from
// where and when, kept in "connections.json" of the configuration directory.
//
// The handshake calls begin when it admits a device and the connection's
// tear-down calls end. A device that comes back within two minutes of its
// last connection closing continues the same record, so a flaky link does
// not fill the history. At most kMaxConnRecords records are kept.
//
// Threading: begin and end may be called from any thread; one lock guards
// the list, the records and the file writes. The observer runs on the
// calling thread after the lock is released.
#pragma once

#include <boost/describe.hpp>
#include <boost/json/fwd.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// Whether a host (IP text) belongs to the built-in tailnet.
using TailnetPredicate = std::function<bool(std::string_view host)>;

struct ViaResult {
  std::string via;
  std::string host;
  bool operator==(const ViaResult&) const = default;
};

// How a connection from `remoteAddr` ("host:port", "[v6]:port" or a bare
// host) reached the host, and the host part of the address. An empty
// predicate counts no address as a tailnet one.
ViaResult via(std::string_view remoteAddr, const TailnetPredicate& isTailnet = {});

// The record a connection uses; opaque outside the log. It stays valid
// after the record has been dropped from the list.
class ConnRecordSlot;

class ConnLog {
 public:
  using Observer = std::function<void(const ConnRecord&)>;

  ConnLog(std::filesystem::path path, const util::Clock& clock, TailnetPredicate isTailnet);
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

  // Called with a copy of every newly created record; empty removes it.
  void setObserver(Observer fn);

  // A copy of the list, oldest first.
  std::vector<ConnRecord> records() const;
  // "connections.json" in the configuration directory; empty in memory.
  const std::filesystem::path& path() const { return path_; }

 private:
  void load();
  void saveLocked() const;

  const std::filesystem::path path_;
  const util::Clock& clock_;
  const TailnetPredicate isTailnet_;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ConnRecordSlot>> records_;
  Observer observer_;
};

// The log of the configuration directory `dir`, loaded from its file when
// there is one; an empty `dir` gives a log kept only in memory. `clock`
// must outlive the log.
std::unique_ptr<ConnLog> newConnLog(const std::filesystem::path& dir,
                                    const util::Clock& clock = util::SystemClock::Instance(),
                                    TailnetPredicate isTailnet = {});

}  // namespace corvane::host
