#include "host/conn_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/os/os.h"
#include "protocol/json.h"
#include "util/atomic_file.h"

namespace corvane::host {

namespace chr = std::chrono;

// One record and the number of connections using it; guarded by the log's lock.
class ConnRecordSlot {
 public:
  explicit ConnRecordSlot(ConnRecord r) : record(std::move(r)) {}
  ConnRecord record;
  int open = 0;
};

namespace {

// Seconds from the Unix epoch to Go's zero time, 0001-01-01T00:00:00Z.
constexpr std::int64_t kZeroTimeUnix = -62135596800;

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil CivilFromUnix(std::int64_t secs) {
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t rem = secs - days * 86400;
  chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(rem / 3600),
          static_cast<int>(rem % 3600 / 60),
          static_cast<int>(rem % 60)};
}

std::int64_t UnixFromCivil(const Civil& c) {
  auto days = chr::sys_days{chr::year{c.year} / c.month / c.day}.time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// Parses exactly `n` decimal digits at s[pos..].
std::optional<int> Digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Go's net.SplitHostPort: the host of "host:port" or "[host]:port", or
// nullopt when the text is not of that form.
std::optional<std::string_view> SplitHost(std::string_view hp) {
  std::size_t last = hp.rfind(':');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t j = 0, k = 0;
  if (hp[0] == '[') {
    std::size_t close = hp.find(']');
    if (close == std::string_view::npos || close + 1 != last) return std::nullopt;
    host = hp.substr(1, close - 1);
    j = 1, k = close + 1;
  } else {
    host = hp.substr(0, last);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.find('[', j) != std::string_view::npos) return std::nullopt;
  if (hp.find(']', k) != std::string_view::npos) return std::nullopt;
  return host;
}

bool IsTailnetIPv4(const boost::asio::ip::address_v4::bytes_type& b) {
  return b[0] == 100 && (b[1] & 0xC0) == 64;  // 100.64.0.0/10
}

// The address itself, or the IPv4 address inside an IPv4-mapped one.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip;
}

// The IP address that `host` spells, if it spells one.
std::optional<boost::asio::ip::address> ParseIP(std::string_view host) {
  // The address parser reads a C string; a NUL would cut the text short.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  boost::asio::ip::address ip = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return ip;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    s.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      auto lower = [](char c) {
                        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
                      };
                      return lower(a) == lower(b);
                    });
}

std::string_view ClassifyIPv4(const boost::asio::ip::address_v4::bytes_type& b) {
  if (b[0] == 127) return "local";
  if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
      (b[0] == 169 && b[1] == 254)) {
    return "lan";
  }
  return "internet";
}

}  // namespace

// ---- times ----

chr::seconds LocalUTCOffset(util::SysTime t) {
  std::time_t tt = chr::system_clock::to_time_t(chr::floor<chr::seconds>(t));
  std::tm tm{};
  if (!platform::os::LocalTime(tt, tm)) return chr::seconds{0};
  // The local wall-clock fields read as if they were UTC, minus the instant.
  std::int64_t asUTC = UnixFromCivil(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
  return chr::seconds{asUTC - static_cast<std::int64_t>(tt)};
}

std::string FormatRFC3339Nano(const ConnTime& t, chr::seconds utcOffset) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  auto ns = chr::duration_cast<chr::nanoseconds>(t.at->time_since_epoch()).count();
  std::int64_t secs = ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000;
  auto frac = static_cast<std::int64_t>(ns - secs * 1'000'000'000);
  // Offsets are written to the minute, as Go does.
  std::int64_t off = utcOffset.count() / 60 * 60;
  Civil c = CivilFromUnix(secs + off);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  if (off == 0) {
    out += 'Z';
  } else {
    std::int64_t a = off < 0 ? -off : off;
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  }
  return out;
}

Result<ConnTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("cannot parse \"{}\" as RFC 3339 time", s)); };
  // "2006-01-02T15:04:05" at least, then an optional fraction and the zone.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return bad();
  }
  auto year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  auto hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return bad();
  if (*month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59) return bad();
  chr::year_month_day ymd{chr::year{*year}, chr::month(static_cast<unsigned>(*month)),
                          chr::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return bad();

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (s[pos] == '.') {
    std::size_t start = ++pos;
    int scale = 1'000'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 1) {  // digits past the ninth are dropped
        scale /= 10;
        nanos += (s[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == start) return bad();
  }
  std::int64_t offset = 0;
  std::string_view zone = s.substr(pos);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return bad();
    auto oh = Digits(zone, 1, 2), om = Digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return bad();
    offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  }

  std::int64_t secs = UnixFromCivil({*year, *month, *day, *hour, *minute, *second}) - offset;
  if (secs == kZeroTimeUnix && nanos == 0) return ConnTime{};
  constexpr std::int64_t kMaxSecs =
      chr::duration_cast<chr::seconds>(util::SysTime::duration::max()).count() - 1;
  constexpr std::int64_t kMinSecs =
      chr::duration_cast<chr::seconds>(util::SysTime::duration::min()).count() + 1;
  if (secs > kMaxSecs || secs < kMinSecs) {
    return Fail(fmt::format("time \"{}\" is out of range", s));
  }
  auto d =
      chr::duration_cast<util::SysTime::duration>(chr::seconds{secs} + chr::nanoseconds{nanos});
  return ConnTime{util::SysTime{d}};
}

void jsonWriteValue(protocol::JsonOut& out, const ConnTime& t) {
  out.String(FormatRFC3339Nano(t, t.IsZero() ? chr::seconds{0} : LocalUTCOffset(*t.at)));
}

Result<> jsonReadValue(const boost::json::value& j, ConnTime& t) {
  if (j.is_null()) return {};  // null leaves the time as it was
  if (!j.is_string()) return Fail("time: input is not a JSON string");
  const auto& s = j.get_string();
  auto parsed = ParseRFC3339(std::string_view(s.data(), s.size()));
  if (!parsed) return std::unexpected(parsed.error());
  t = *parsed;
  return {};
}

// ---- via ----

bool IsTailnetHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (auto ip = ParseIP(host)) {
    const boost::asio::ip::address a = Unmapped(*ip);
    if (a.is_v4()) return IsTailnetIPv4(a.to_v4().to_bytes());
    const auto b = a.to_v6().to_bytes();
    static constexpr unsigned char kPrefix[6] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};  // /48
    return std::equal(std::begin(kPrefix), std::end(kPrefix), b.begin());
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return EndsWithNoCase(host, ".ts.net");
}

ViaResult via(std::string_view remoteAddr) {
  std::string host(SplitHost(remoteAddr).value_or(remoteAddr));
  if (IsTailnetHost(host)) return {"tailscale", host};
  auto parsed = ParseIP(host);
  if (!parsed) return {"internet", host};
  const boost::asio::ip::address ip = Unmapped(*parsed);
  if (ip.is_v4()) return {std::string(ClassifyIPv4(ip.to_v4().to_bytes())), host};
  const boost::asio::ip::address_v6 v6 = ip.to_v6();
  const auto b = v6.to_bytes();
  if (v6.is_loopback()) return {"local", host};
  if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) return {"lan", host};
  return {"internet", host};
}

// ---- the file ----

Result<> SaveConnFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  std::FILE* f = std::fopen(tmp.string().c_str(), "wb");
  if (!f) return Fail("open " + tmp.string() + ": " + std::strerror(errno));
  std::error_code ec;
  std::filesystem::permissions(
      tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    return Fail("write " + tmp.string() + ": " + std::strerror(err));
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return Fail("rename " + tmp.string() + ": " + ec.message());
  }
  return {};
}

namespace {

// One element of the file's list. A member that does not decode (a wrong
// type, a bad time) takes its zero value and the rest of the record is kept.
// Members match as in protocol::FromJsonValue: exact name first, else
// without regard to ASCII case; of a repeated member the last one wins.
ConnRecord DecodeRecord(const boost::json::object& obj) {
  namespace jd = protocol::json_detail;
  constexpr std::size_t n = jd::kMemberCount<ConnRecord>;
  const auto& table = jd::MemberTable<ConnRecord>::Get();
  ConnRecord r;
  for (const auto& kv : obj) {
    int idx =
        jd::findMember(table.names.data(), n, std::string_view(kv.key().data(), kv.key().size()));
    if (idx < 0) continue;
    boost::mp11::mp_with_index<n>(static_cast<std::size_t>(idx), [&](auto I) {
      using D = boost::mp11::mp_at_c<jd::Members<ConnRecord>, decltype(I)::value>;
      auto& field = r.*D::pointer;
      auto value = field;  // null leaves the member as it was
      if (!protocol::FromJsonValue(kv.value(), value)) value = {};
      field = std::move(value);
    });
  }
  return r;
}

std::string EncodeRecords(const std::vector<ConnRecord>& records) {
  protocol::JsonOut out;
  if (records.empty()) {
    out.Null();
  } else {
    out.Raw('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i) out.Raw(',');
      protocol::WriteJson(out, records[i]);
    }
    out.Raw(']');
  }
  return out.Failed() ? std::string() : out.Take();
}

}  // namespace

// ---- the log ----

ConnLog::ConnLog(std::filesystem::path path, const util::Clock& clock, ConnLogOptions options)
    : path_(std::move(path)),
      clock_(clock),
      saveDelay_(options.saveDelay),
      steadyNow_(options.steadyNow ? std::move(options.steadyNow)
                                   : [] { return std::chrono::steady_clock::now(); }),
      saver_(options.saver ? std::move(options.saver) : ConnLogSaver(SaveConnFile)) {
  if (path_.empty()) return;
  load();
  if (options.writerThread) writer_ = std::thread([this] { writerLoop(); });
}

ConnLog::~ConnLog() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  (void)flush();
}

// A file that does not parse gives an empty history; of a list, every
// object is kept with what of it decodes, so one damaged field loses
// neither its record nor the rest.
void ConnLog::load() {
  auto text = util::ReadFile(path_);
  if (!text) return;
  auto doc = protocol::ParseJson(*text);
  if (!doc || !doc->is_array()) return;
  for (const boost::json::value& el : doc->get_array()) {
    if (!el.is_object()) continue;
    ConnRecord r = DecodeRecord(el.get_object());
    // A record left open by an earlier run counts as a connection of no length.
    if (r.end.IsZero()) r.end = r.start;
    records_.push_back(std::make_shared<ConnRecordSlot>(std::move(r)));
  }
  if (records_.size() > kMaxConnRecords) {
    records_.erase(records_.begin(), records_.end() - static_cast<std::ptrdiff_t>(kMaxConnRecords));
  }
}

bool ConnLog::markChangedLocked() {
  if (path_.empty() || due_) return false;
  due_ = steadyNow_() + saveDelay_;
  return true;
}

Result<> ConnLog::save() {
  std::lock_guard saving(saveMu_);
  std::vector<ConnRecord> copy;
  {
    std::lock_guard lock(mu_);
    if (!due_) return {};
    due_.reset();
    copy.reserve(records_.size());
    for (const auto& s : records_) copy.push_back(s->record);
  }
  std::string text = EncodeRecords(copy);
  Result<> written =
      text.empty() ? Result<>(Fail("connection log: cannot encode")) : saver_(path_, text);
  if (!written) {
    // The list in memory is whole; the write is tried again after a pause.
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (!due_) {
        due_ = steadyNow_() +
               std::max<std::chrono::steady_clock::duration>(saveDelay_, kConnSaveDelay);
        wake = true;
      }
    }
    if (wake) wake_.notify_one();
  }
  return written;
}

void ConnLog::writerLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock);
      continue;
    }
    const SteadyTime due = *due_;
    if (steadyNow_() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    (void)save();
    lock.lock();
  }
}

Result<> ConnLog::flush() { return save(); }

std::optional<SteadyTime> ConnLog::saveDue() const {
  std::lock_guard lock(mu_);
  return due_;
}

std::shared_ptr<ConnRecordSlot> ConnLog::begin(std::string_view deviceID,
                                               std::string_view deviceName,
                                               std::string_view remoteAddr) {
  ViaResult v = via(remoteAddr);
  const util::SysTime now = clock_.Now();
  std::shared_ptr<ConnRecordSlot> slot;
  std::optional<ConnRecord> created;
  Observer observer;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(records_.rbegin(), records_.rend(),
                           [&](const auto& s) { return s->record.device_id == deviceID; });
    if (it != records_.rend()) {
      const ConnRecordSlot& s = **it;
      bool recent = !s.record.end.IsZero() && now - *s.record.end.at < kConnMergeWindow;
      if (s.open > 0 || recent) slot = *it;
    }
    if (!slot) {
      slot = std::make_shared<ConnRecordSlot>(ConnRecord{.device_id = std::string(deviceID),
                                                         .device_name = std::string(deviceName),
                                                         .via = std::move(v.via),
                                                         .addr = std::move(v.host),
                                                         .start = ConnTime(now),
                                                         .end = {}});
      records_.push_back(slot);
      if (records_.size() > kMaxConnRecords) {
        records_.erase(records_.begin(),
                       records_.end() - static_cast<std::ptrdiff_t>(kMaxConnRecords));
      }
      created = slot->record;
      observer = observer_;
    }
    ++slot->open;
    slot->record.end = ConnTime{};
    if (!deviceName.empty()) slot->record.device_name = std::string(deviceName);
    wake = markChangedLocked();
  }
  if (wake) wake_.notify_one();
  if (created && observer) observer(*created);
  return slot;
}

void ConnLog::end(const std::shared_ptr<ConnRecordSlot>& slot) {
  if (!slot) return;
  const util::SysTime now = clock_.Now();
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // Only the last connection to close ends the record; a repeated end of
    // an already ended record leaves its end time alone.
    if (slot->open == 0) return;
    if (--slot->open == 0) slot->record.end = ConnTime(now);
    wake = markChangedLocked();
  }
  if (wake) wake_.notify_one();
}

void ConnLog::setObserver(Observer fn) {
  std::lock_guard lock(mu_);
  observer_ = std::move(fn);
}

std::vector<ConnRecord> ConnLog::records() const {
  std::lock_guard lock(mu_);
  std::vector<ConnRecord> out;
  out.reserve(records_.size());
  for (const auto& s : records_) out.push_back(s->record);
  return out;
}

std::unique_ptr<ConnLog> newConnLog(const std::filesystem::path& dir, const util::Clock& clock,
                                    ConnLogOptions options) {
  std::filesystem::path path = dir.empty() ? std::filesystem::path{} : dir / "connections.json";
  return std::make_unique<ConnLog>(std::move(path), clock, std::move(options));
}

}  // namespace corvane::host
