/*
 * Converts between Bolt wire values and the backend's graph values, in both directions. Reading
 * takes a node or relationship structure, checks its tag and field types, then sends each property
 * through a recursive visitor; temporal structures become text by way of the day, time and offset
 * formatters, and a duration becomes two integers. Inner readers report a bare reason, and the
 * mapping prefix is added once, where the reason turns into a BackendError. Writing uses two
 * functions that call each other, one for a value and one for an object. Nothing is shared between
 * calls, and the first failure ends a conversion without a partial result.
 */
#include "backend/neo4j/bolt_value_mapping.hpp"

#include <limits>

#include "backend/neo4j/tz_database.hpp"
#include "base/json/json_writer.hpp"

namespace kiv {
namespace {

using Reason = std::unexpected<std::string>;

// The two limits serve the saturating helpers, and the upper one also marks where an unsigned
// parameter stops fitting a Bolt integer.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The dates Neo4j itself can hold: years -999999999 to 999999999, as days since
// 1970-01-01. A date or date-time outside them cannot be shown, and keeping the
// arithmetic below inside them keeps it free of overflow.
constexpr std::int64_t kFirstEpochDay = -365243219162;  // -999999999-01-01
constexpr std::int64_t kLastEpochDay = 365241780471;    // +999999999-12-31
constexpr std::int64_t kFirstEpochSecond = kFirstEpochDay * 86400;
// Adding 86399 takes in the whole last day, up to 23:59:59. Both second limits are near 3.2e16 in
// size, so adding an offset of a day or so stays far from the 64-bit limits.
constexpr std::int64_t kLastEpochSecond = kLastEpochDay * 86400 + 86399;

bool seconds_in_range(std::int64_t seconds) { return seconds >= kFirstEpochSecond && seconds <= kLastEpochSecond; }

// Rounds towards minus infinity, where plain division rounds towards zero. Instants before 1970
// need this: second -1 must fall on day -1, and -1 / 86400 is 0 until the remainder and the
// differing signs take one off. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// On overflow the exact product would be negative only if the signs differ, so the signs alone
// choose which limit is returned.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? kI64Min : kI64Max;
  return out;
}

// A sum can overflow only when both operands have the same sign, so the sign of the first one is
// enough to choose the limit.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return a < 0 ? kI64Min : kI64Max;
  return out;
}

// Pads with leading zeros up to the width but never cuts: 7 at width 2 gives 07, and 12345 at
// width 4 stays 12345. The value is unsigned, so callers write any sign themselves first.
void append_padded(std::string& out, std::uint64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// Null stands both for a field that is absent and for one of another type, so callers test one
// pointer instead of the size and the type. The pointer leads into the structure and is valid only
// while that structure lives unchanged.
const std::int64_t* int_field(const bolt::Structure& s, std::size_t i) {
  return i < s.fields.size() ? s.fields[i].get_if<std::int64_t>() : nullptr;
}

const std::string* text_field(const bolt::Structure& s, std::size_t i) {
  return i < s.fields.size() ? s.fields[i].get_if<std::string>() : nullptr;
}

// Serves only the error text for structures that cannot be a property, which is why the temporal
// tags, handled before it is reached, have no case here.
const char* structure_name(std::uint8_t tag) {
  switch (tag) {
    case bolt_tag::kNode:
      return "Node";
    case bolt_tag::kRelationship:
      return "Relationship";
    case bolt_tag::kUnboundRelationship:
      return "UnboundRelationship";
    case bolt_tag::kPath:
      return "Path";
    case bolt_tag::kPoint2D:
      return "Point2D";
    case bolt_tag::kPoint3D:
      return "Point3D";
    default:
      return "unknown structure";
  }
}

// A date-time text at local seconds with its offset.
std::expected<GraphValue, std::string> date_time_with_offset(std::int64_t local_seconds, std::int64_t nanos,
                                                             std::int32_t offset) {
  // The seconds are already local here, so the offset is only appended and not added again. This
  // range check also catches a value that was in range before its offset moved it past the first
  // or last day.
  auto text = bolt_local_date_time_text(local_seconds, nanos);
  if (!text) return Reason("cannot represent the DateTime value");
  return GraphValue::string(*text + bolt_offset_text(offset));
}

// Turns a temporal structure into a property value. Each case proves the field types and the exact
// field count before it dereferences a pointer, and keeps two failures apart: "invalid" means the
// structure has the wrong shape, "cannot represent" means the shape is right but the value lies
// outside what can be written.
std::expected<GraphValue, std::string> read_structure(const bolt::Structure& s) {
  using namespace bolt_tag;
  switch (s.tag) {
    case kDate: {
      const auto* days = int_field(s, 0);
      if (!days || s.fields.size() != 1) return Reason("invalid Date value");
      auto text = bolt_date_text(*days);
      if (!text) return Reason("cannot represent the Date value");
      return GraphValue::string(std::move(*text));
    }
    case kLocalTime:
    case kTime: {
      const auto* nanos = int_field(s, 0);
      // The two time structures share this case and differ in field count: a Time must also carry
      // an integer offset.
      const std::size_t arity = s.tag == kTime ? 2 : 1;
      if (!nanos || s.fields.size() != arity || (s.tag == kTime && !int_field(s, 1)))
        return Reason(s.tag == kTime ? "invalid Time value" : "invalid LocalTime value");
      auto text = bolt_time_text(*nanos);
      if (!text)
        return Reason(s.tag == kTime ? "cannot represent the Time value" : "cannot represent the LocalTime value");
      return GraphValue::string(std::move(*text));
    }
    case kLocalDateTime: {
      const auto* seconds = int_field(s, 0);
      const auto* nanos = int_field(s, 1);
      if (!seconds || !nanos || s.fields.size() != 2) return Reason("invalid LocalDateTime value");
      auto text = bolt_local_date_time_text(*seconds, *nanos);
      if (!text) return Reason("cannot represent the LocalDateTime value");
      return GraphValue::string(std::move(*text));
    }
    case kDateTime:
    case kLegacyDateTime: {
      const auto* seconds = int_field(s, 0);
      const auto* nanos = int_field(s, 1);
      const auto* offset = int_field(s, 2);
      // The bound of one day either way makes the later narrowing to 32 bits lossless and keeps
      // the sum with the seconds small.
      if (!seconds || !nanos || !offset || s.fields.size() != 3 || *offset < -86400 || *offset > 86400)
        return Reason("invalid DateTime value");
      // Must come before the addition below, since the raw seconds could be any 64-bit number.
      if (!seconds_in_range(*seconds)) return Reason("cannot represent the DateTime value");
      // In range, the sum cannot overflow.
      const std::int64_t local = s.tag == kDateTime ? *seconds + *offset : *seconds;
      return date_time_with_offset(local, *nanos, static_cast<std::int32_t>(*offset));
    }
    case kDateTimeZoneId:
    case kLegacyDateTimeZoneId: {
      const auto* seconds = int_field(s, 0);
      const auto* nanos = int_field(s, 1);
      const auto* zone = text_field(s, 2);
      if (!seconds || !nanos || !zone || s.fields.size() != 3) return Reason("invalid DateTime value");
      // The zone's rules are looked up a day either side: the seconds must leave room.
      if (!seconds_in_range(*seconds)) return Reason("cannot represent the DateTime value");
      // The two tags count their seconds differently. The newer one holds UTC seconds, so the
      // offset is looked up for that instant and then added; the legacy one already holds local
      // seconds, so the offset is looked up by local time and only written out. Mixing them up
      // would shift the text by the offset.
      const auto offset = s.tag == kDateTimeZoneId ? bolt::zone_offset_at(*zone, *seconds)
                                                   : bolt::zone_offset_at_local(*zone, *seconds);
      if (!offset) return Reason("unknown time zone: " + *zone);
      const std::int64_t local = s.tag == kDateTimeZoneId ? *seconds + *offset : *seconds;
      return date_time_with_offset(local, *nanos, *offset);
    }
    // Folds months, days and seconds into one count of seconds and keeps the nanoseconds apart, as
    // a pair. One month, 2 days and 3 seconds give 2629800 + 172800 + 3 = 2802603. Huge fields
    // stop at the 64-bit limits instead of overflowing.
    case kDuration: {
      const auto* months = int_field(s, 0);
      const auto* days = int_field(s, 1);
      const auto* seconds = int_field(s, 2);
      const auto* nanos = int_field(s, 3);
      if (!months || !days || !seconds || !nanos || s.fields.size() != 4) return Reason("invalid Duration value");
      // A month counts as 30.4375 days.
      const std::int64_t total = saturating_add(
          saturating_add(saturating_mul(*months, 2629800), saturating_mul(*days, 86400)), *seconds);
      return GraphValue::array({GraphValue::integer(total), GraphValue::integer(*nanos)});
    }
    default:
      break;
  }
  // Nodes, relationships, paths, points and unknown tags all end here, because none of them is
  // accepted as a property: a 2D point gives "invalid type: Point2D, expected a property value".
  return Reason(std::string("invalid type: ") + structure_name(s.tag) + ", expected a property value");
}

// Picks the conversion by the type held in the variant. Lists and maps call back into this
// function for their items, so nesting is followed to any depth, and one unreadable item makes the
// whole container fail with that item's reason.
std::expected<GraphValue, std::string> read_value(const bolt::Value& value) {
  return std::visit(
      [](const auto& v) -> std::expected<GraphValue, std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bolt::Null>) {
          return GraphValue::null();
        } else if constexpr (std::is_same_v<T, bool>) {
          return GraphValue::boolean(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return GraphValue::integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return GraphValue::floating(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return GraphValue::string(v);
        } else if constexpr (std::is_same_v<T, bolt::Bytes>) {
          GraphArray out;
          out.reserve(v.size());
          // Bytes have no graph form of their own here, so each becomes a number from 0 to 255 in
          // an array.
          for (std::uint8_t b : v) out.push_back(GraphValue::unsigned_integer(b));
          return GraphValue::array(std::move(out));
        } else if constexpr (std::is_same_v<T, bolt::List>) {
          GraphArray out;
          out.reserve(v.size());
          for (const bolt::Value& item : v) {
            auto read = read_value(item);
            if (!read) return read;
            out.push_back(std::move(*read));
          }
          return GraphValue::array(std::move(out));
        } else if constexpr (std::is_same_v<T, bolt::Map>) {
          GraphObject out;
          for (const auto& [key, item] : v) {
            auto read = read_value(item);
            if (!read) return read;
            // If the server's map repeats a key, the last value wins.
            out.insert_or_assign(key, std::move(*read));
          }
          return GraphValue::object(std::move(out));
        } else {
          // The last alternative left is a structure; a new alternative in the variant needs its
          // own branch above, or it would be passed to the structure reader.
          return read_structure(v);
        }
      },
      value.v);
}

// Called only where a reason leaves as a BackendError. Adding the prefix in the recursive readers
// would repeat it at each level of nesting.
BackendError mapping_error(std::string reason) { return BackendError::mapping("Neo4j value mapping error: " + reason); }

BackendError unsupported_parameter(const GraphValue& value) {
  return BackendError::mapping("unsupported Neo4j parameter value: " + write_json(value, JsonLayout::Compact));
}

}  // namespace

// Counts in eras of 400 years, 146097 days each, with years that start on 1 March, so that a leap
// day falls at the end of a year and needs no special case. Day 0 gives z 719468, era 4, day of
// era 135080, year of era 369, day of year 306 and month index 10: 1 January 1970.
std::optional<std::string> bolt_date_text(std::int64_t epoch_days) {
  if (epoch_days < kFirstEpochDay || epoch_days > kLastEpochDay) return std::nullopt;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = epoch_days + 719468;
  // Floor division keeps the day of era within 0 to 146096 for dates before year 0 too, which the
  // unsigned arithmetic below relies on.
  const std::int64_t era = floor_div(z, 146097);
  const std::uint64_t doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  // The month index counts from March: 0 to 9 are March to December, while 10 and 11 are January
  // and February, which belong to the next calendar year and so add one to the year below.
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  std::string out;
  if (year < 0) {
    out += '-';
    // The sign is written first and the magnitude padded, so year -1 gives -0001 and not 00-1.
    append_padded(out, static_cast<std::uint64_t>(-year), 4);
  } else {
    if (year > 9999) out += '+';
    append_padded(out, static_cast<std::uint64_t>(year), 4);
  }
  out += '-';
  append_padded(out, month, 2);
  out += '-';
  append_padded(out, day, 2);
  return out;
}

std::optional<std::string> bolt_time_text(std::int64_t nanos_of_day) {
  if (nanos_of_day < 0 || nanos_of_day >= 86400LL * 1000000000LL) return std::nullopt;
  const std::int64_t seconds = nanos_of_day / 1000000000, nanos = nanos_of_day % 1000000000;
  std::string out;
  append_padded(out, static_cast<std::uint64_t>(seconds / 3600), 2);
  out += ':';
  append_padded(out, static_cast<std::uint64_t>(seconds / 60 % 60), 2);
  out += ':';
  append_padded(out, static_cast<std::uint64_t>(seconds % 60), 2);
  if (nanos != 0) {
    out += '.';
    // Takes the shortest of the three widths that loses nothing: 500000000 gives .500, 1000 gives
    // .000001, and 1500 needs all nine digits, .000001500.
    if (nanos % 1000000 == 0) append_padded(out, static_cast<std::uint64_t>(nanos / 1000000), 3);
    else if (nanos % 1000 == 0) append_padded(out, static_cast<std::uint64_t>(nanos / 1000), 6);
    else append_padded(out, static_cast<std::uint64_t>(nanos), 9);
  }
  return out;
}

// Splits the seconds with floor division, so that the second of the day is never negative: second
// -1 is day -1 and second 86399, which reads 1969-12-31T23:59:59. The range check comes first and
// bounds everything computed after it.
std::optional<std::string> bolt_local_date_time_text(std::int64_t local_seconds, std::int64_t nanos) {
  if (nanos < 0 || nanos >= 1000000000 || !seconds_in_range(local_seconds)) return std::nullopt;
  const std::int64_t days = floor_div(local_seconds, 86400);
  const std::int64_t second_of_day = local_seconds - days * 86400;
  auto time = bolt_time_text(second_of_day * 1000000000 + nanos);
  auto date = bolt_date_text(days);
  if (!time || !date) return std::nullopt;
  return *date + "T" + *time;
}

std::string bolt_offset_text(std::int32_t offset_seconds) {
  // The sign comes from the whole offset, before it is split, because the hours alone can lose it:
  // -1800 has zero hours and must still read -00:30.
  std::string out(1, offset_seconds < 0 ? '-' : '+');
  const std::uint32_t magnitude = static_cast<std::uint32_t>(offset_seconds < 0 ? -offset_seconds : offset_seconds);
  append_padded(out, magnitude / 3600, 2);
  out += ':';
  append_padded(out, magnitude / 60 % 60, 2);
  return out;
}

std::expected<GraphValue, std::string> read_bolt_value(const bolt::Value& value) { return read_value(value); }

Result<Props> read_bolt_properties(const bolt::Map& properties) {
  Props out;
  for (const auto& [name, value] : properties) {
    auto read = read_value(value);
    if (!read) return fail(mapping_error(std::move(read.error())));
    out.insert_or_assign(name, std::move(*read));
  }
  return out;
}

// Checks the shape before copying anything. Only the first three fields are looked at and extra
// ones are accepted, which lets both layouts through; an element id is not kept.
Result<StoredNode> neo4j_node_to_stored_node(bolt::Structure node) {
  // Node: id, labels, properties (and, from protocol 5, an element id).
  const auto* id = int_field(node, 0);
  const bolt::List* labels = node.fields.size() > 1 ? node.fields[1].get_if<bolt::List>() : nullptr;
  const bolt::Map* props = node.fields.size() > 2 ? node.fields[2].get_if<bolt::Map>() : nullptr;
  if (node.tag != bolt_tag::kNode || !id || !labels || !props) return fail(mapping_error("invalid Node structure"));
  StoredNode out;
  out.id = *id;
  out.labels.reserve(labels->size());
  for (const bolt::Value& label : *labels) {
    const auto* text = label.get_if<std::string>();
    if (!text) return fail(mapping_error("invalid Node structure"));
    out.labels.push_back(*text);
  }
  auto read = read_bolt_properties(*props);
  // The error already carries the mapping prefix, so it is passed on as it is.
  if (!read) return fail(std::move(read.error()));
  out.props = std::move(*read);
  return out;
}

// Same pattern as for nodes: the field getters return null for short or mistyped structures, so
// reading the fields before the tag check does no harm, and one test covers every defect.
Result<StoredRel> neo4j_relation_to_stored_rel(bolt::Structure rel) {
  // Relationship: id, start node id, end node id, type, properties (and element ids).
  const auto* id = int_field(rel, 0);
  const auto* from = int_field(rel, 1);
  const auto* to = int_field(rel, 2);
  const auto* type = text_field(rel, 3);
  const bolt::Map* props = rel.fields.size() > 4 ? rel.fields[4].get_if<bolt::Map>() : nullptr;
  if (rel.tag != bolt_tag::kRelationship || !id || !from || !to || !type || !props)
    return fail(mapping_error("invalid Relationship structure"));
  StoredRel out;
  out.rel_type = *type;
  out.id = *id;
  out.from = *from;
  out.to = *to;
  auto read = read_bolt_properties(*props);
  if (!read) return fail(std::move(read.error()));
  out.props = std::move(*read);
  return out;
}

// Null and arrays match no branch and reach the final error. An object recurses through
// props_to_bolt_map, so a bad value deep inside is reported by itself, without the objects around
// it.
Result<bolt::Value> json_to_bolt_value(const GraphValue& value) {
  if (value.is_bool()) return bolt::Value(value.as_bool());
  if (value.is_u64()) {
    const std::uint64_t u = value.as_u64();
    if (u <= static_cast<std::uint64_t>(kI64Max)) return bolt::Value(static_cast<std::int64_t>(u));
    // Bolt integers are signed 64-bit, so anything from 9223372036854775808 up goes as a double,
    // which is rounded: that number and the next one up arrive as the same value.
    return bolt::Value(static_cast<double>(u));
  }
  if (value.is_i64()) return bolt::Value(value.as_i64());
  if (value.is_f64()) return bolt::Value(value.as_f64());
  if (value.is_string()) return bolt::Value(value.as_string());
  if (value.is_object()) {
    auto map = props_to_bolt_map(value.as_object());
    if (!map) return fail(std::move(map.error()));
    return bolt::Value(std::move(*map));
  }
  return fail(unsupported_parameter(value));
}

Result<bolt::Map> props_to_bolt_map(const Props& props) {
  bolt::Map out;
  out.reserve(props.size());
  for (const auto& [key, value] : props) {
    auto converted = json_to_bolt_value(value);
    if (!converted) return fail(std::move(converted.error()));
    out.emplace_back(key, std::move(*converted));
  }
  return out;
}

}  // namespace kiv
