/*
 * Converts stored nodes and relationships to and from JSON, one token at a time through a writer
 * or a source. Each writer emits its members in the order of the field table that the matching
 * reader passes to read_json_record, so the two sides have to change together. Both record readers
 * and read_props_json share one helper for props. The first failed read ends the whole call, and
 * its error is moved up to the caller instead of a partly filled record.
 */
#include "backend/persisted/stored_record_json.hpp"

#include "base/json/json_record.hpp"

namespace kiv {
namespace {

// A field's position here is the index that the switch in read_stored_node_json receives, so
// reordering this table means renumbering those cases.
constexpr JsonFieldSpec kNodeFields[] = {{"id"}, {"labels"}, {"props"}};
constexpr JsonRecordShape kNodeShape{"struct StoredNode", kNodeFields};

constexpr JsonFieldSpec kRelFields[] = {{"id"}, {"rel_type"}, {"from"}, {"to"}, {"props"}};
constexpr JsonRecordShape kRelShape{"struct StoredRel", kRelFields};

// Replaces whatever `out` held. After an error `out` may still contain the members read before it,
// which is why the callers return the error and drop the map.
JsonStatus read_props_into(JsonSource& src, Props& out) {
  out.clear();
  return read_json_map(src, [&](JsonSource& s, std::string name) -> JsonStatus {
    auto value = s.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    // Names usually arrive in order: the hint makes each insert constant time then.
    out.insert_or_assign(out.end(), std::move(name), std::move(*value));
    return {};
  });
}

// Labels keep the order in which they arrive, and no label is compared with the ones before it.
JsonStatus read_labels_into(JsonSource& src, NodeLabels& out) {
  out.clear();
  return read_json_sequence(src, [&](JsonSource& s) -> JsonStatus {
    auto label = read_json_string(s);
    if (!label) return std::unexpected(std::move(label.error()));
    out.push_back(std::move(*label));
    return {};
  });
}

}  // namespace

// Nothing is sorted here: the member order is simply the iteration order of Props.
void write_props_json(JsonWriter& w, const Props& props) {
  w.begin_object();
  for (const auto& [name, value] : props) {
    w.key(name);
    w.value(value);
  }
  w.end_object();
}

void write_stored_node_json(JsonWriter& w, const StoredNode& node) {
  w.begin_object();
  w.key("id");
  w.i64(node.id);
  w.key("labels");
  w.begin_array();
  for (const auto& label : node.labels) w.string(label);
  w.end_array();
  w.key("props");
  write_props_json(w, node.props);
  w.end_object();
}

void write_stored_rel_json(JsonWriter& w, const StoredRel& rel) {
  w.begin_object();
  w.key("id");
  w.i64(rel.id);
  w.key("rel_type");
  w.string(rel.rel_type);
  w.key("from");
  w.i64(rel.from);
  w.key("to");
  w.i64(rel.to);
  w.key("props");
  write_props_json(w, rel.props);
  w.end_object();
}

std::string stored_node_compact_json(const StoredNode& node) {
  JsonWriter w(JsonLayout::Compact);
  write_stored_node_json(w, node);
  return w.take();
}

std::string stored_rel_compact_json(const StoredRel& rel) {
  JsonWriter w(JsonLayout::Compact);
  write_stored_rel_json(w, rel);
  return w.take();
}

JsonResult<Props> read_props_json(JsonSource& src) {
  Props props;
  if (auto s = read_props_into(src, props); !s) return std::unexpected(std::move(s.error()));
  return props;
}

JsonResult<StoredNode> read_stored_node_json(JsonSource& src) {
  StoredNode node;
  // `i` is the position in kNodeFields, so the default branch is index 2, the props.
  auto status = read_json_record(src, kNodeShape, [&](JsonSource& s, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0:
        return assign_json(read_json_i64(s), node.id);
      case 1:
        return read_labels_into(s, node.labels);
      default:
        return read_props_into(s, node.props);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return node;
}

JsonResult<StoredRel> read_stored_rel_json(JsonSource& src) {
  StoredRel rel;
  // `i` follows kRelFields: 2 is "from", 3 is "to", and the default branch is index 4, the props.
  // Swapping cases 2 and 3 would still compile but reverse the relationship.
  auto status = read_json_record(src, kRelShape, [&](JsonSource& s, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0:
        return assign_json(read_json_i64(s), rel.id);
      case 1:
        return assign_json(read_json_string(s), rel.rel_type);
      case 2:
        return assign_json(read_json_i64(s), rel.from);
      case 3:
        return assign_json(read_json_i64(s), rel.to);
      default:
        return read_props_into(s, rel.props);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return rel;
}

}  // namespace kiv
