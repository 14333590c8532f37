#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::bolt {

// The UTC offset in seconds of the time zone `zone` (an IANA name such as "Europe/Paris")
// at the instant `utc_seconds` (seconds since 1970-01-01T00:00:00Z), read from the
// system's zoneinfo files (TZif, with the rule of the file's footer after its last
// transition). None when the zone is unknown or its file cannot be read. Zone files are
// read once per process and kept.
std::optional<std::int32_t> zone_offset_at(std::string_view zone, std::int64_t utc_seconds);

// The same, for a local wall-clock time in that zone: the offset in force at that local
// time (for a time that occurs twice, the earlier offset; for a skipped one, the offset
// before the gap).
std::optional<std::int32_t> zone_offset_at_local(std::string_view zone, std::int64_t local_seconds);

}  // namespace kiv::bolt
