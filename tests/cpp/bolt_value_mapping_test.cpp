/*
 * Checks the mapping between Bolt values and GraphValue in both directions, plus the time zone
 * lookup that zoned date-times depend on. Reading turns scalars, containers, temporal structures,
 * nodes and relationships into graph values, or yields a reason when a value has no such form.
 * Writing is narrower: arrays and nulls are refused as parameters. Most tests are tables of input
 * and expected result, and the temporal ones build their inputs with the days helper, so its
 * arithmetic has to be right for their expectations to mean anything.
 */
#include "backend/neo4j/bolt_value_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backend/neo4j/tz_database.hpp"

namespace kiv {
namespace {

using bolt::Structure;
using bolt::Value;
namespace tag = bolt_tag;

constexpr std::int64_t kNanosPerSecond = 1000000000;

// Reports a failed read without ending the test: the caller gets a default GraphValue and its own
// comparison still runs.
GraphValue read(const Value& v) {
  auto out = read_bolt_value(v);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : GraphValue();
}

GraphValue text(const char* s) { return GraphValue::string(s); }

std::int64_t days(std::int64_t y, unsigned m, unsigned d) {
  // Days since 1970-01-01 of a proleptic Gregorian date.
  y -= m <= 2;
  // Years are counted from March here, so a leap day falls at the end of its year. Subtracting 399
  // first makes the division round down for negative years: -1 gives era -1 and year 399 of that
  // era, where plain division would give era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The term with 153 counts the days before the month, starting from March. For 29 February the
  // month index is 11, so (153 * 11 + 2) / 5 = 337, and adding 29 - 1 gives 365, the last day of a
  // leap year.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 the other terms add up to exactly 719468, which gives 0.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

TEST(BoltValueReading, Scalars) {
  EXPECT_EQ(read(bolt::Null{}), GraphValue::null());
  EXPECT_EQ(read(true), GraphValue::boolean(true));
  EXPECT_EQ(read(std::int64_t{5}), GraphValue::unsigned_integer(5));
  EXPECT_EQ(read(std::int64_t{-5}), GraphValue::integer(-5));
  // Equality alone may not tell signed from unsigned storage, so the kind is checked separately
  // for a negative number.
  EXPECT_TRUE(read(std::int64_t{-5}).is_i64());
  EXPECT_EQ(read(0.25), GraphValue::floating(0.25));
  // NaN and infinity read as null and do not fail the read.
  EXPECT_EQ(read(std::nan("")), GraphValue::null());
  EXPECT_EQ(read(std::numeric_limits<double>::infinity()), GraphValue::null());
  EXPECT_EQ(read("s"), text("s"));
  EXPECT_EQ(read(bolt::Bytes{0, 7, 255}), GraphValue::array({GraphValue::unsigned_integer(0),
                                                            GraphValue::unsigned_integer(7),
                                                            GraphValue::unsigned_integer(255)}));
  EXPECT_EQ(read(bolt::List{1, "a"}), GraphValue::array({GraphValue::integer(1), text("a")}));
  EXPECT_EQ(read(bolt::Map{{"b", 1}, {"a", bolt::List{}}}),
            GraphValue::object({{"a", GraphValue::array({})}, {"b", GraphValue::integer(1)}}));
}

TEST(BoltValueReading, Temporals) {
  const std::int64_t noon = 12 * 3600;
  // Years outside 0 to 9999 carry a sign, and fractions print as 3, 6 or 9 digits, so 250000000 ns
  // becomes .250. A Time loses its offset. For date-times the tag decides what the seconds mean:
  // kDateTime holds UTC, so 12:05:09 with offset 3600 prints as 13:05:09+01:00, while
  // kLegacyDateTime already holds local time and prints its clock reading unchanged. The zone id
  // variants differ in the same way, with the offset looked up for that moment.
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Structure{tag::kDate, {days(2024, 2, 29)}}, "2024-02-29"},
      {Structure{tag::kDate, {days(10000, 1, 1)}}, "+10000-01-01"},
      {Structure{tag::kDate, {days(-1, 1, 1)}}, "-0001-01-01"},
      {Structure{tag::kDate, {days(0, 1, 1)}}, "0000-01-01"},
      {Structure{tag::kDate, {days(1970, 1, 1)}}, "1970-01-01"},
      {Structure{tag::kDate, {days(999999999, 12, 31)}}, "+999999999-12-31"},
      {Structure{tag::kDate, {days(-999999999, 1, 1)}}, "-999999999-01-01"},
      {Structure{tag::kLocalTime, {(13 * 3600 + 5 * 60 + 9) * kNanosPerSecond}}, "13:05:09"},
      {Structure{tag::kLocalTime, {(13 * 3600 + 5 * 60 + 9) * kNanosPerSecond + 250000000}}, "13:05:09.250"},
      {Structure{tag::kLocalTime, {std::int64_t{123456000}}}, "00:00:00.123456"},
      {Structure{tag::kLocalTime, {std::int64_t{1}}}, "00:00:00.000000001"},
      {Structure{tag::kTime, {noon * kNanosPerSecond, 3600}}, "12:00:00"},
      {Structure{tag::kLocalDateTime, {days(2024, 2, 29) * 86400 + noon, 5000}}, "2024-02-29T12:00:00.000005"},
      // UTC seconds with an offset.
      {Structure{tag::kDateTime, {days(2024, 2, 29) * 86400 + 12 * 3600 + 5 * 60 + 9, 0, 3600}},
       "2024-02-29T13:05:09+01:00"},
      {Structure{tag::kDateTime, {days(2024, 2, 29) * 86400 + 13 * 3600 + 5 * 60 + 9, 0, 0}},
       "2024-02-29T13:05:09+00:00"},
      {Structure{tag::kDateTime, {days(2024, 2, 29) * 86400 + 18 * 3600 + 35 * 60 + 9, 0, -19800}},
       "2024-02-29T13:05:09-05:30"},
      // Local seconds with an offset (protocol 4.4 without the UTC patch).
      {Structure{tag::kLegacyDateTime, {days(2024, 2, 29) * 86400 + 13 * 3600 + 5 * 60 + 9, 0, 3600}},
       "2024-02-29T13:05:09+01:00"},
      {Structure{tag::kDateTimeZoneId, {days(2024, 7, 1) * 86400 + 10 * 3600, 0, "Europe/Paris"}},
       "2024-07-01T12:00:00+02:00"},
      {Structure{tag::kDateTimeZoneId, {days(2024, 1, 1) * 86400 + 11 * 3600, 0, "Europe/Paris"}},
       "2024-01-01T12:00:00+01:00"},
      {Structure{tag::kLegacyDateTimeZoneId, {days(2024, 7, 1) * 86400 + noon, 0, "Europe/Paris"}},
       "2024-07-01T12:00:00+02:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.value), text(c.text)) << c.text;
}

TEST(BoltValueReading, Durations) {
  auto pair = [](std::int64_t s, std::int64_t n) {
    return GraphValue::array({GraphValue::integer(s), GraphValue::integer(n)});
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The fields are months, days, seconds and nanoseconds, and the result is a pair of seconds and
  // nanoseconds. A month counts as 2629800 seconds, a twelfth of 365.25 days, so {1, 2, 3, 4}
  // gives 2629800 + 172800 + 3 = 2802603 seconds and 4 ns.
  EXPECT_EQ(read(Structure{tag::kDuration, {1, 0, 0, 0}}), pair(2629800, 0));
  EXPECT_EQ(read(Structure{tag::kDuration, {1, 2, 3, 4}}), pair(2629800 + 2 * 86400 + 3, 4));
  EXPECT_EQ(read(Structure{tag::kDuration, {0, -1, 0, 0}}), pair(-86400, 0));
  // Totals beyond the 64-bit range stop at its limit instead of wrapping. In the next case the
  // extra -1 second leaves the sum at the minimum.
  EXPECT_EQ(read(Structure{tag::kDuration, {max, 0, 0, 0}}), pair(max, 0));
  EXPECT_EQ(read(Structure{tag::kDuration, {min, 0, -1, 0}}), pair(min, 0));
  EXPECT_EQ(read(Structure{tag::kDuration, {0, 0, max, 0}}), pair(max, 0));
}

TEST(BoltValueReading, UnreadableValues) {
  // The limits are tested at their first bad value: 86400 seconds is one nanosecond past the last
  // time of day, and a nanosecond field of 1000000000 is a whole second. A point inside a list
  // fails the entire list, with the same wording as a point on its own.
  const struct {
    Value value;
    const char* reason;
  } cases[] = {
      {Structure{tag::kPoint2D, {7203, 1.0, 2.0}}, "invalid type: Point2D, expected a property value"},
      {bolt::List{1, Structure{tag::kPoint3D, {9157, 1.0, 2.0, 3.0}}},
       "invalid type: Point3D, expected a property value"},
      {Structure{tag::kLocalTime, {86400 * kNanosPerSecond}}, "cannot represent the LocalTime value"},
      {Structure{tag::kDateTime, {0, kNanosPerSecond, 0}}, "cannot represent the DateTime value"},
      {Structure{tag::kDateTimeZoneId, {0, 0, "Nowhere/Place"}}, "unknown time zone: Nowhere/Place"},
      {Structure{tag::kDateTimeZoneId, {0, 0, "../../etc/passwd"}}, "unknown time zone: ../../etc/passwd"},
      {Structure{tag::kDate, {"x"}}, "invalid Date value"},
      // Outside the years -999999999 to 999999999: no arithmetic may overflow.
      {Structure{tag::kDate, {std::numeric_limits<std::int64_t>::max()}}, "cannot represent the Date value"},
      {Structure{tag::kDate, {std::numeric_limits<std::int64_t>::min()}}, "cannot represent the Date value"},
      {Structure{tag::kDate, {days(1000000000, 1, 1)}}, "cannot represent the Date value"},
      {Structure{tag::kDate, {days(-1000000000, 12, 31)}}, "cannot represent the Date value"},
      {Structure{tag::kDateTime, {std::numeric_limits<std::int64_t>::max(), 0, 3600}},
       "cannot represent the DateTime value"},
      {Structure{tag::kDateTime, {std::numeric_limits<std::int64_t>::min(), 0, -3600}},
       "cannot represent the DateTime value"},
      {Structure{tag::kLegacyDateTime, {std::numeric_limits<std::int64_t>::max(), 0, 0}},
       "cannot represent the DateTime value"},
      {Structure{tag::kDateTimeZoneId, {std::numeric_limits<std::int64_t>::max(), 0, "Europe/Paris"}},
       "cannot represent the DateTime value"},
      {Structure{tag::kLegacyDateTimeZoneId, {std::numeric_limits<std::int64_t>::min(), 0, "UTC"}},
       "cannot represent the DateTime value"},
      {Structure{tag::kLocalDateTime, {std::numeric_limits<std::int64_t>::min(), 0}},
       "cannot represent the LocalDateTime value"},
  };
  for (const auto& c : cases) {
    auto out = read_bolt_value(c.value);
    ASSERT_FALSE(out) << c.reason;
    EXPECT_EQ(out.error(), c.reason);
  }
  // One unreadable property fails the whole map, although "a" is fine. Here the bare reason comes
  // back as a mapping error with a prefix.
  auto props = read_bolt_properties(bolt::Map{{"a", 1}, {"p", Structure{tag::kPoint2D, {7203, 1.0, 2.0}}}});
  ASSERT_FALSE(props);
  EXPECT_EQ(props.error(), BackendError::mapping("Neo4j value mapping error: invalid type: Point2D, expected a "
                                                 "property value"));
}

TEST(BoltValueReading, NodesAndRelationships) {
  // Protocol 5 adds element ids; protocol 4.4 has none.
  for (bool with_element_id : {true, false}) {
    // Bolt sends a relationship as id, start, end, type, properties, whereas StoredRel takes the
    // type second, so {9, 7, 8, "KNOWS"} must come out as {9, "KNOWS", 7, 8}. Labels keep their
    // order, B before A.
    Structure node{tag::kNode, {7, bolt::List{"B", "A"}, bolt::Map{{"z", 1}, {"a", "x"}}}};
    Structure rel{tag::kRelationship, {9, 7, 8, "KNOWS", bolt::Map{{"w", 0.5}}}};
    if (with_element_id) {
      // Element ids are appended after the other fields, and the expected results are the same
      // with and without them.
      node.fields.emplace_back("4:db:7");
      for (const char* id : {"5:db:9", "4:db:7", "4:db:8"}) rel.fields.emplace_back(id);
    }
    auto n = neo4j_node_to_stored_node(node);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, (StoredNode{7, {"B", "A"}, {{"a", text("x")}, {"z", GraphValue::integer(1)}}}));
    auto r = neo4j_relation_to_stored_rel(rel);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (StoredRel{9, "KNOWS", 7, 8, {{"w", GraphValue::floating(0.5)}}}));
  }
  // Structures with too few fields give an error.
  EXPECT_FALSE(neo4j_node_to_stored_node(Structure{tag::kNode, {1}}));
  EXPECT_FALSE(neo4j_relation_to_stored_rel(Structure{tag::kRelationship, {1, 2}}));
}

TEST(BoltValueWriting, Table) {
  const std::uint64_t above = 18446744073709551615ull;
  EXPECT_EQ(*json_to_bolt_value(GraphValue::boolean(true)), Value(true));
  EXPECT_EQ(*json_to_bolt_value(GraphValue::unsigned_integer(9223372036854775807ull)),
            Value(std::int64_t{9223372036854775807}));
  // 18446744073709551615 does not fit a signed 64-bit integer, so it is written as a double, whose
  // nearest value is 18446744073709551616. The case above is the largest that stays an integer.
  EXPECT_EQ(*json_to_bolt_value(GraphValue::unsigned_integer(above)), Value(18446744073709551616.0));
  EXPECT_EQ(*json_to_bolt_value(GraphValue::integer(-3)), Value(std::int64_t{-3}));
  EXPECT_EQ(*json_to_bolt_value(GraphValue::floating(1.5)), Value(1.5));
  EXPECT_EQ(*json_to_bolt_value(text("q")), Value("q"));
  EXPECT_EQ(*json_to_bolt_value(GraphValue::object({{"b", GraphValue::integer(1)}, {"a", text("x")}})),
            Value(bolt::Map{{"a", "x"}, {"b", 1}}));
  const struct {
    GraphValue value;
    const char* shown;
  } refused[] = {
      {GraphValue::null(), "null"},
      {GraphValue::array({GraphValue::integer(1), GraphValue::integer(2)}), "[1,2]"},
      {GraphValue::object({{"o", GraphValue::object({{"p", GraphValue::array({GraphValue::integer(1)})}})}}), "[1]"},
  };
  // The message shows the value that was refused, not its container: for an array nested two
  // objects deep it names only [1].
  for (const auto& r : refused) {
    auto out = json_to_bolt_value(r.value);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), BackendError::mapping(std::string("unsupported Neo4j parameter value: ") + r.shown));
  }
  // A null under any key fails the whole map, so no partial parameters come back.
  auto map = props_to_bolt_map({{"a", GraphValue::integer(1)}, {"b", GraphValue::null()}});
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().text, "unsupported Neo4j parameter value: null");
}

TEST(TimeZones, OffsetsFromTheZoneinfoFiles) {
  const std::int64_t july = days(2024, 7, 1) * 86400, january = days(2024, 1, 1) * 86400;
  EXPECT_EQ(bolt::zone_offset_at("Europe/Paris", july), 7200);
  EXPECT_EQ(bolt::zone_offset_at("Europe/Paris", january), 3600);
  EXPECT_EQ(bolt::zone_offset_at("America/New_York", july), -4 * 3600);
  EXPECT_EQ(bolt::zone_offset_at("Asia/Kolkata", july), 19800);
  EXPECT_EQ(bolt::zone_offset_at("UTC", july), 0);
  // Beyond the file's last transition the footer's rule decides.
  EXPECT_EQ(bolt::zone_offset_at("Europe/Paris", days(2100, 7, 1) * 86400), 7200);
  EXPECT_EQ(bolt::zone_offset_at("Europe/Paris", days(2100, 1, 1) * 86400), 3600);
  // Sydney has its summer time in January, so the footer rule is also tried with the seasons
  // reversed.
  EXPECT_EQ(bolt::zone_offset_at("Australia/Sydney", days(2100, 1, 1) * 86400), 11 * 3600);
  EXPECT_EQ(bolt::zone_offset_at("Australia/Sydney", days(2100, 7, 1) * 86400), 10 * 3600);
  // Local times: ordinary, and the repeated hour of the autumn change (the earlier offset).
  EXPECT_EQ(bolt::zone_offset_at_local("Europe/Paris", july + 12 * 3600), 7200);
  // At 03:00 on this day Paris clocks go back to 02:00, so 02:30 happens twice, first at +02:00
  // and then at +01:00. The argument is the local clock reading counted as if it were UTC.
  EXPECT_EQ(bolt::zone_offset_at_local("Europe/Paris", days(2024, 10, 27) * 86400 + 2 * 3600 + 1800), 7200);
  // These names yield no offset. "Europe" is a directory in the zone database rather than a zone,
  // and "Europe//Paris" is refused although a file system would usually resolve it to the same
  // file.
  for (const char* bad : {"", "Nowhere/Place", "../etc/passwd", "/etc/passwd", "Europe//Paris", "Europe"})
    EXPECT_FALSE(bolt::zone_offset_at(bad, july)) << bad;
}

}  // namespace
}  // namespace kiv
