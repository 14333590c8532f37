/*
 * Answers which UTC offset a named time zone has at an instant or at a local wall-clock time. A
 * name is checked, its zoneinfo file is read and parsed once, and the resulting table is kept in a
 * process-wide cache behind a mutex. Lookups binary-search the table's transitions; past the last
 * one, the POSIX rule from the file's footer is evaluated for the year in question. The local-time
 * query is built on the instant query by trying candidate offsets. Offsets are seconds east of UTC
 * throughout.
 */
#include "backend/neo4j/tz_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::bolt {
namespace {

// A rule of a POSIX TZ string: "Mm.w.d[/time]", "Jn[/time]" or "n[/time]".
struct PosixRule {
  // Selects the fields in use: 'M' reads month, week and weekday (0 is Sunday), the other two
  // kinds read `day`.
  char kind = 'M';  // 'M', 'J' or 'D' (zero-based day of year)
  int month = 0, week = 0, weekday = 0, day = 0;
  std::int32_t time = 7200;  // seconds after local midnight
};

// A POSIX TZ string "STDoffset[DST[offset][,start[/time],end[/time]]]", offsets in UTC
// terms (east positive, the opposite of the string's sign).
struct PosixZone {
  std::int32_t std_offset = 0;
  bool has_dst = false;
  std::int32_t dst_offset = 0;
  PosixRule start, end;
};

// `transitions` and `type_of` run in parallel: from transitions[i] on, the offset is
// type_offset[type_of[i]]. parse_tzif checks each index, so lookups need no bounds test.
struct Zone {
  std::vector<std::int64_t> transitions;  // ascending UTC seconds
  std::vector<std::uint8_t> type_of;      // local time type index per transition
  std::vector<std::int32_t> type_offset;  // UTC offset per local time type
  std::int32_t initial_offset = 0;        // before the first transition
  std::optional<PosixZone> footer;
};

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool skip(std::size_t n) {
    // Compares with what remains instead of adding `n` to the cursor, since that sum could wrap
    // for a large `n` and pass.
    if (d_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  bool be(int bytes, std::uint64_t& out) {
    if (d_.size() - pos_ < static_cast<std::size_t>(bytes)) return false;
    out = 0;
    for (int i = 0; i < bytes; ++i) out = (out << 8) | static_cast<std::uint8_t>(d_[pos_++]);
    return true;
  }
  std::string_view rest() const { return d_.substr(pos_); }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

// Parses "[+-]hh[:mm[:ss]]" at `s`; returns seconds.
bool parse_hms(std::string_view& s, std::int32_t& out) {
  // The sign covers the whole value, not just the hours: "-1:30" gives -(3600 + 1800) = -5400.
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  std::int32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != ':') break;
      s.remove_prefix(1);
    }
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    std::int32_t v = 0;
    int digits = 0;
    // Three digits at most keep the sum far inside 32 bits. A fourth stays at the front of `s`,
    // where the callers expect a different character and fail.
    while (!s.empty() && s[0] >= '0' && s[0] <= '9' && digits < 3) {
      v = v * 10 + (s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    parts[i] = v;
  }
  out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

// Moves past a zone abbreviation without keeping it. The bracketed form allows digits and signs,
// as in "<+03>-3"; a bare name ends at the first non-letter and needs three letters.
bool parse_name(std::string_view& s) {
  if (!s.empty() && s[0] == '<') {
    const auto close = s.find('>');
    if (close == std::string_view::npos) return false;
    s.remove_prefix(close + 1);
    return true;
  }
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || (s[n] >= 'a' && s[n] <= 'z'))) ++n;
  if (n < 3) return false;
  s.remove_prefix(n);
  return true;
}

bool parse_number(std::string_view& s, int& out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  out = 0;
  // The bound stops the number at 999999 at most, so it cannot overflow, and the range checks in
  // parse_rule then refuse it.
  while (!s.empty() && s[0] >= '0' && s[0] <= '9' && out < 100000) {
    out = out * 10 + (s[0] - '0');
    s.remove_prefix(1);
  }
  return true;
}

bool parse_rule(std::string_view& s, PosixRule& rule) {
  if (s.empty()) return false;
  if (s[0] == 'M') {
    s.remove_prefix(1);
    rule.kind = 'M';
    if (!parse_number(s, rule.month) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!parse_number(s, rule.week) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!parse_number(s, rule.weekday)) return false;
    if (rule.month < 1 || rule.month > 12 || rule.week < 1 || rule.week > 5 || rule.weekday > 6) return false;
  } else if (s[0] == 'J') {
    s.remove_prefix(1);
    rule.kind = 'J';
    if (!parse_number(s, rule.day) || rule.day < 1 || rule.day > 365) return false;
  } else {
    rule.kind = 'D';
    // Zero-based and counting 29 February, so 365 is valid and means 31 December of a leap year.
    if (!parse_number(s, rule.day) || rule.day > 365) return false;
  }
  // Without a "/time" part the rule fires at 02:00. An explicit time may be negative or exceed 24
  // hours, which moves the change to another day.
  rule.time = 7200;
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    if (!parse_hms(s, rule.time)) return false;
  }
  return true;
}

std::optional<PosixZone> parse_posix(std::string_view s) {
  PosixZone z;
  std::int32_t off = 0;
  if (!parse_name(s) || !parse_hms(s, off)) return std::nullopt;
  // POSIX counts west as positive, so the sign is turned: "CET-1" parses to -3600 and is stored as
  // 3600.
  z.std_offset = -off;
  if (s.empty()) return z;
  if (!parse_name(s)) return std::nullopt;
  z.has_dst = true;
  // Daylight time is one hour ahead unless the string gives its own offset: "EST5EDT" has -18000
  // and -14400.
  z.dst_offset = z.std_offset + 3600;
  if (!s.empty() && s[0] != ',') {
    if (!parse_hms(s, off)) return std::nullopt;
    z.dst_offset = -off;
  }
  // A daylight name without rules is refused. The zone then has no footer, and its last transition
  // stays in force.
  if (s.empty() || s[0] != ',') return std::nullopt;
  s.remove_prefix(1);
  if (!parse_rule(s, z.start) || s.empty() || s[0] != ',') return std::nullopt;
  s.remove_prefix(1);
  if (!parse_rule(s, z.end) || !s.empty()) return std::nullopt;
  return z;
}

// Rounds towards negative infinity, where C++ division rounds towards zero. One second before the
// epoch must fall on day -1: floor_div(-1, 86400) is -1, while -1 / 86400 is 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388
  // + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, reduced to the year. Day 0 gives era 4, yoe 369 and mp 10; a month
// index of 10 or 11 is January or February, so one is added back: 1600 + 369 + 1 = 1970.
std::int64_t year_of(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  return static_cast<std::int64_t>(yoe) + era * 400 + (mp >= 10 ? 1 : 0);
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Local seconds (since the epoch, in the zone's wall clock) at which a rule fires in `year`.
std::int64_t rule_local_seconds(const PosixRule& r, std::int64_t year) {
  std::int64_t day;
  if (r.kind == 'M') {
    const std::int64_t first = days_from_civil(year, static_cast<unsigned>(r.month), 1);
    const int first_weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    // Goes to the first such weekday of the month, then on by whole weeks. Week 5 means the last
    // one and can overshoot: for M10.5.0 in 2024, 1 October is a Tuesday, so this gives day 34,
    // and the loop below steps back to Sunday the 27th.
    day = first + (r.weekday - first_weekday + 7) % 7 + 7 * (r.week - 1);
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int length = month_days[r.month - 1] + (r.month == 2 && is_leap(year) ? 1 : 0);
    while (day >= first + length) day -= 7;
  } else if (r.kind == 'J') {
    // 'J' days leave out 29 February, so J60 is 1 March in any year; from there on a leap year
    // needs one day more.
    day = days_from_civil(year, 1, 1) + r.day - 1 + (is_leap(year) && r.day >= 60 ? 1 : 0);
  } else {
    day = days_from_civil(year, 1, 1) + r.day;
  }
  return day * 86400 + r.time;
}

std::int32_t posix_offset_at(const PosixZone& z, std::int64_t utc) {
  if (!z.has_dst) return z.std_offset;
  // The year is taken on the zone's standard clock, not in UTC, as the two differ for some hours
  // around New Year.
  const std::int64_t year = year_of(floor_div(utc + z.std_offset, 86400));
  // The start rule is given in standard time, the end rule in daylight time.
  const std::int64_t start = rule_local_seconds(z.start, year) - z.std_offset;
  // For "CET-1CEST,M3.5.0,M10.5.0/3" both changes come out at 01:00 UTC: 02:00 less one hour and
  // 03:00 less two.
  const std::int64_t end = rule_local_seconds(z.end, year) - z.dst_offset;
  // South of the equator daylight time spans New Year, so the start lies after the end within a
  // year. The test is then turned round: daylight time holds except between end and start.
  const bool in_dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return in_dst ? z.dst_offset : z.std_offset;
}

std::optional<Zone> parse_tzif(std::string_view data) {
  Reader r(data);
  auto header = [&](std::uint64_t counts[6], char& version) {
    // Covers the whole 44-byte header: 20 bytes of magic, version and reserved space, then six
    // 4-byte counts. On success the reader stands at the body.
    if (data.size() - r.pos() < 44 || r.rest().substr(0, 4) != "TZif") return false;
    version = r.rest()[4];
    r.skip(20);
    for (int i = 0; i < 6; ++i)  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
      if (!r.be(4, counts[i])) return false;
    return true;
  };
  std::uint64_t c[6];
  char version = 0;
  if (!header(c, version)) return std::nullopt;
  int time_size = 4;
  if (version >= '2') {
    // Skip the 32-bit body; the 64-bit one follows with its own header.
    if (!r.skip(c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0]) || !header(c, version)) return std::nullopt;
    time_size = 8;
  }
  const std::uint64_t timecnt = c[3], typecnt = c[4];
  // Checked before the resizes below, so a false count cannot ask for much more memory than the
  // file's size justifies. Type 0 must exist because it supplies the initial offset.
  if (typecnt == 0 || timecnt > data.size() || typecnt > 256) return std::nullopt;
  Zone zone;
  zone.transitions.resize(timecnt);
  zone.type_of.resize(timecnt);
  for (auto& t : zone.transitions) {
    std::uint64_t v = 0;
    if (!r.be(time_size, v)) return std::nullopt;
    // The 32-bit form goes through int32_t to keep the sign of times before 1970.
    t = time_size == 4 ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
  }
  for (auto& t : zone.type_of) {
    std::uint64_t v = 0;
    if (!r.be(1, v) || v >= typecnt) return std::nullopt;
    t = static_cast<std::uint8_t>(v);
  }
  zone.type_offset.resize(typecnt);
  for (auto& off : zone.type_offset) {
    std::uint64_t v = 0;
    // The two skipped bytes are the daylight flag and the abbreviation index, neither of which is
    // needed for an offset.
    if (!r.be(4, v) || !r.skip(2)) return std::nullopt;
    off = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  zone.initial_offset = zone.type_offset[0];
  // Passes the abbreviations, leap second records and indicator bytes, so that the reader stands
  // at the footer. A leap record is a time plus a 4-byte correction.
  if (!r.skip(c[5] + c[2] * (time_size + 4) + c[1] + c[0])) return std::nullopt;
  if (time_size == 8) {
    std::string_view footer = r.rest();
    if (footer.starts_with('\n')) {
      footer.remove_prefix(1);
      footer = footer.substr(0, footer.find('\n'));
      // An unreadable rule leaves the footer empty without rejecting the zone.
      if (!footer.empty()) zone.footer = parse_posix(footer);
    }
  }
  return zone;
}

std::int32_t offset_in(const Zone& z, std::int64_t utc) {
  // Finds the first transition strictly after `utc`, so one at exactly `utc` already counts and
  // the entry before the iterator is in force.
  const auto it = std::upper_bound(z.transitions.begin(), z.transitions.end(), utc);
  if (it == z.transitions.begin()) return z.initial_offset;
  if (it == z.transitions.end() && z.footer) return posix_offset_at(*z.footer, utc);
  return z.type_offset[z.type_of[static_cast<std::size_t>(it - z.transitions.begin() - 1)]];
}

// Only plain zone names reach the file system: letters, digits, "_", "-", "+" and single
// slashes between parts, none of them "." or "..".
bool safe_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '/' || name.back() == '/') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '+' || (c == '/' && name[i + 1] != '/');
    if (!ok) return false;
  }
  return true;
}

// The whole of a regular file of at most 1 MiB (zone files are a few KiB), or none.
std::optional<std::string> read_zone_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // The type and size are checked on the open descriptor, before the buffer is allocated, so they
  // describe the same file that is read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      // A read interrupted by a signal is retried. An error or an early end leaves `got` short,
      // and the partial data is dropped.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == data.size()) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// The returned pointer stays usable after the lock is released: each zone has its own heap object,
// entries are not removed or replaced, and callers get it as const.
const Zone* load_zone(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Zone>, std::less<>> cache;
  if (!safe_zone_name(name)) return nullptr;
  // Held while the file is read and parsed too, so two threads asking for a new zone do not load
  // it twice.
  std::lock_guard lock(mutex);
  if (auto it = cache.find(name); it != cache.end()) return it->second.get();
  auto data = read_zone_file("/usr/share/zoneinfo/" + std::string(name));
  if (!data) return nullptr;
  auto parsed = parse_tzif(*data);
  if (!parsed) return nullptr;
  // Only zones that exist are kept, so the cache is bounded by the zoneinfo files.
  auto [it, inserted] = cache.emplace(std::string(name), std::make_unique<Zone>(std::move(*parsed)));
  return it->second.get();
}

}  // namespace

std::optional<std::int32_t> zone_offset_at(std::string_view zone, std::int64_t utc_seconds) {
  const Zone* z = load_zone(zone);
  if (!z) return std::nullopt;
  return offset_in(*z, utc_seconds);
}

std::optional<std::int32_t> zone_offset_at_local(std::string_view zone, std::int64_t local_seconds) {
  const Zone* z = load_zone(zone);
  if (!z) return std::nullopt;
  // Try the offsets in force a day either side of the local time; the first that maps
  // back onto it wins, else the one before a gap.
  const std::int32_t before = offset_in(*z, local_seconds - 86400);
  // For Paris on 2024-03-31 at 02:30, a skipped time, `before` is 3600 and `after` 7200.
  // Subtracting 3600 gives 01:30 UTC, where 7200 applies; subtracting 7200 gives 00:30 UTC, where
  // 3600 applies. Neither maps back, so 3600 is returned. On 2024-10-27 at 02:30, which occurs
  // twice, `before` is 7200 and matches at once.
  const std::int32_t after = offset_in(*z, local_seconds + 86400);
  if (offset_in(*z, local_seconds - before) == before) return before;
  if (offset_in(*z, local_seconds - after) == after) return after;
  return before;
}

}  // namespace kiv::bolt
