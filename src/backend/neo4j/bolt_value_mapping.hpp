#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/neo4j/packstream.hpp"
#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// Bolt structure signatures of the values the server sends.
namespace bolt_tag {
inline constexpr std::uint8_t kNode = 0x4E, kRelationship = 0x52, kPath = 0x50, kUnboundRelationship = 0x72,
                              kDate = 0x44, kTime = 0x54, kLocalTime = 0x74, kDateTime = 0x49,
                              kDateTimeZoneId = 0x69, kLegacyDateTime = 0x46, kLegacyDateTimeZoneId = 0x66,
                              kLocalDateTime = 0x64, kDuration = 0x45, kPoint2D = 0x58, kPoint3D = 0x59;
}

// Reading: a node or relationship structure as the server sent it (the 4.4 and 5.x
// layouts) to the stored form; a property that cannot be read fails with Mapping
// "Neo4j value mapping error: <reason>".
Result<StoredNode> neo4j_node_to_stored_node(bolt::Structure node);
Result<StoredRel> neo4j_relation_to_stored_rel(bolt::Structure rel);
Result<Props> read_bolt_properties(const bolt::Map& properties);
// One property value as a graph value; the error is the reason alone.
std::expected<GraphValue, std::string> read_bolt_value(const bolt::Value& value);

// Writing: booleans, numbers, strings and objects; null and arrays fail with Mapping
// "unsupported Neo4j parameter value: <the failing value as compact JSON>".
Result<bolt::Value> json_to_bolt_value(const GraphValue& value);
Result<bolt::Map> props_to_bolt_map(const Props& props);

// Temporal texts. Dates: "2024-02-29", years outside 0..9999 signed and padded to four
// digits ("+10000-01-01", "-0001-01-01"); none outside the years -999999999 to
// 999999999, the range Neo4j holds. Times: "13:05:09" with a fraction of 3, 6 or 9
// digits when the nanoseconds are not zero. Offsets: "+01:00", "+00:00", "-05:30".
std::optional<std::string> bolt_date_text(std::int64_t epoch_days);
// None when the nanoseconds are not within one day.
std::optional<std::string> bolt_time_text(std::int64_t nanos_of_day);
// A date-time from local seconds since the epoch and nanoseconds; none when out of range.
std::optional<std::string> bolt_local_date_time_text(std::int64_t local_seconds, std::int64_t nanos);
std::string bolt_offset_text(std::int32_t offset_seconds);

}  // namespace kiv
