#include "runtime/durability/binary_session.hpp"

#include "backend/inmemory/store_indexes.hpp"
#include "backend/persisted/json_reader.hpp"
#include "backend/persisted/json_writer.hpp"
#include "runtime/catalog/model_binary.hpp"

namespace kiv {
namespace {

BackendError encode_error() { return BackendError::cannot_save("failed to encode property value"); }
BackendError decode_error() { return BackendError::cannot_load("failed to decode property value"); }

// ----- writing -----

void write_props(BinaryWriter& w, const BinaryProps& props) {
  w.count(props.size());
  for (const auto& [name, text] : props) {
    w.text(name);
    w.bytes(text);
  }
}

void write_session(BinaryWriter& w, const BinaryPersistedSession& session) {
  const auto& graph = session.graph;
  w.i64(graph.next_node_id);
  w.i64(graph.next_rel_id);
  w.count(graph.nodes.size());
  for (const auto& [key, node] : graph.nodes) {
    w.i64(key);
    w.i64(node.id);
    w.count(node.labels.size());
    for (const auto& label : node.labels) w.text(label);
    write_props(w, node.props);
  }
  w.count(graph.rels.size());
  for (const auto& [key, rel] : graph.rels) {
    w.i64(key);
    w.i64(rel.id);
    w.text(rel.rel_type);
    w.i64(rel.from);
    w.i64(rel.to);
    write_props(w, rel.props);
  }
  w.count(session.catalog.node_models.size());
  for (const auto& [name, model] : session.catalog.node_models) {
    w.text(name);
    write_node_model_binary(w, model);
  }
  w.count(session.catalog.rel_models.size());
  for (const auto& [name, model] : session.catalog.rel_models) {
    w.text(name);
    write_rel_model_binary(w, model);
  }
}

// ----- reading -----

// Reading stops at the first refusal, which is kept here.
struct Reading {
  BinaryReader r;
  BinaryDecodeError error;

  template <class T>
  bool take(BinaryResult<T>&& value, T& target) {
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    target = std::move(*value);
    return true;
  }

  bool count(std::uint64_t& n) { return take(r.count(), n); }

  bool props(BinaryProps& out) {
    std::uint64_t n = 0;
    if (!count(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string name, text;
      if (!take(r.text(), name) || !take(r.bytes(), text)) return false;
      out.insert_or_assign(out.end(), std::move(name), std::move(text));
    }
    return true;
  }

  bool labels(std::vector<std::string>& out) {
    std::uint64_t n = 0;
    if (!count(n)) return false;
    // The count comes from the input: at most 1 MiB is reserved ahead.
    out.reserve(BinaryReader::reserve_ahead(n, sizeof(std::string)));
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string label;
      if (!take(r.text(), label)) return false;
      out.push_back(std::move(label));
    }
    return true;
  }

  bool node(BinaryStoredNode& node) { return take(r.i64(), node.id) && labels(node.labels) && props(node.props); }

  bool rel(BinaryStoredRel& rel) {
    return take(r.i64(), rel.id) && take(r.text(), rel.rel_type) && take(r.i64(), rel.from) &&
           take(r.i64(), rel.to) && props(rel.props);
  }

  template <class Record, class ReadRecord>
  bool id_map(std::map<std::int64_t, Record>& out, ReadRecord read_record) {
    std::uint64_t n = 0;
    if (!count(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::int64_t key = 0;
      Record record;
      if (!take(r.i64(), key) || !(this->*read_record)(record)) return false;
      out.insert_or_assign(out.end(), key, std::move(record));
    }
    return true;
  }

  template <class Model, class ReadModel>
  bool model_map(std::map<std::string, Model, std::less<>>& out, ReadModel read_model) {
    std::uint64_t n = 0;
    if (!count(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string name;
      Model model;
      if (!take(r.text(), name) || !take(read_model(r), model)) return false;
      out.insert_or_assign(out.end(), std::move(name), std::move(model));
    }
    return true;
  }
};

template <class Stored, class Encoded, class Convert>
auto convert_records(const std::map<std::int64_t, Stored>& from, Convert convert)
    -> Result<std::map<std::int64_t, Encoded>> {
  std::map<std::int64_t, Encoded> out;
  for (const auto& [key, record] : from) {
    auto converted = convert(record);
    if (!converted) return fail(std::move(converted.error()));
    out.emplace_hint(out.end(), key, std::move(*converted));
  }
  return out;
}

}  // namespace

Result<std::string> encode_property_value(const GraphValue& value) {
  // Every GraphValue has a JSON form (non-finite floats are never stored), so this
  // cannot fail today; the error stays part of the contract for the save.
  return write_json(value, JsonLayout::Compact);
}

Result<GraphValue> decode_property_value(std::string_view bytes) {
  auto value = parse_json_value(bytes);
  if (!value) return fail(decode_error());
  return std::move(*value);
}

Result<BinaryProps> encode_binary_props(const Props& props) {
  BinaryProps out;
  for (const auto& [name, value] : props) {
    auto text = encode_property_value(value);
    if (!text) return fail(encode_error());
    out.emplace_hint(out.end(), name, std::move(*text));
  }
  return out;
}

Result<Props> decode_binary_props(const BinaryProps& props) {
  Props out;
  for (const auto& [name, text] : props) {
    auto value = decode_property_value(text);
    if (!value) return fail(std::move(value.error()));
    out.emplace_hint(out.end(), name, std::move(*value));
  }
  return out;
}

Result<BinaryStoredNode> encode_binary_stored_node(const StoredNode& node) {
  auto props = encode_binary_props(node.props);
  if (!props) return fail(std::move(props.error()));
  return BinaryStoredNode{node.id, node.labels, std::move(*props)};
}

Result<BinaryStoredRel> encode_binary_stored_rel(const StoredRel& rel) {
  auto props = encode_binary_props(rel.props);
  if (!props) return fail(std::move(props.error()));
  return BinaryStoredRel{rel.id, rel.rel_type, rel.from, rel.to, std::move(*props)};
}

Result<StoredNode> decode_binary_stored_node(const BinaryStoredNode& node) {
  auto props = decode_binary_props(node.props);
  if (!props) return fail(std::move(props.error()));
  return StoredNode{node.id, node.labels, std::move(*props)};
}

Result<StoredRel> decode_binary_stored_rel(const BinaryStoredRel& rel) {
  auto props = decode_binary_props(rel.props);
  if (!props) return fail(std::move(props.error()));
  return StoredRel{rel.id, rel.rel_type, rel.from, rel.to, std::move(*props)};
}

Result<BinaryPersistedGraphStore> encode_binary_graph_store(const GraphStore& store) {
  BinaryPersistedGraphStore graph;
  graph.next_node_id = store.next_node_id;
  graph.next_rel_id = store.next_rel_id;
  auto nodes = convert_records<StoredNode, BinaryStoredNode>(store.nodes, encode_binary_stored_node);
  if (!nodes) return fail(std::move(nodes.error()));
  auto rels = convert_records<StoredRel, BinaryStoredRel>(store.rels, encode_binary_stored_rel);
  if (!rels) return fail(std::move(rels.error()));
  graph.nodes = std::move(*nodes);
  graph.rels = std::move(*rels);
  return graph;
}

Result<GraphStore> decode_binary_graph_store(const BinaryPersistedGraphStore& graph) {
  GraphStore store;
  store.next_node_id = graph.next_node_id;
  store.next_rel_id = graph.next_rel_id;
  auto nodes = convert_records<BinaryStoredNode, StoredNode>(graph.nodes, decode_binary_stored_node);
  if (!nodes) return fail(std::move(nodes.error()));
  auto rels = convert_records<BinaryStoredRel, StoredRel>(graph.rels, decode_binary_stored_rel);
  if (!rels) return fail(std::move(rels.error()));
  store.nodes = std::move(*nodes);
  store.rels = std::move(*rels);
  rebuild_store_indexes(store);
  return store;
}

std::string write_binary_persisted_session(const BinaryPersistedSession& session) {
  BinaryWriter measure = BinaryWriter::measuring();
  write_session(measure, session);
  BinaryWriter w(measure.size());
  write_session(w, session);
  return w.take();
}

BinaryResult<BinaryPersistedSession> read_binary_persisted_session(std::string_view bytes) {
  Reading reading{BinaryReader(bytes), {}};
  BinaryPersistedSession session;
  auto& graph = session.graph;
  const bool ok = reading.take(reading.r.i64(), graph.next_node_id) &&
                  reading.take(reading.r.i64(), graph.next_rel_id) &&
                  reading.id_map(graph.nodes, &Reading::node) && reading.id_map(graph.rels, &Reading::rel) &&
                  reading.model_map(session.catalog.node_models, read_node_model_binary) &&
                  reading.model_map(session.catalog.rel_models, read_rel_model_binary);
  if (!ok) return std::unexpected(std::move(reading.error));
  return session;
}

}  // namespace kiv
