#include "runtime/durability/binary_session.hpp"

#include "backend/inmemory/store_indexes.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/value/utf8.hpp"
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
  w.count(session.catalog.node_models().size());
  for (const auto& [name, model] : session.catalog.node_models()) {
    w.text(name);
    write_node_model_binary(w, model);
  }
  w.count(session.catalog.rel_models().size());
  for (const auto& [name, model] : session.catalog.rel_models()) {
    w.text(name);
    write_rel_model_binary(w, model);
  }
}

// ----- reading -----

constexpr const char* kEndOfInput = "unexpected end of input";

std::uint64_t load_u64(const char* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Property values kept as their text (the plain binary form).
struct KeepValueText {
  using Node = BinaryStoredNode;
  using Rel = BinaryStoredRel;
  void operator()(std::string_view text, std::string& out) { out.assign(text); }
};

// Property values decoded as they are read, straight into store records. After the
// first value that does not decode, values are no longer decoded, but the structure is
// still read to its end: a file whose structure fails is unreadable whatever its values
// hold.
struct DecodeValues {
  using Node = StoredNode;
  using Rel = StoredRel;
  bool failed = false;
  void operator()(std::string_view text, GraphValue& out) {
    if (failed) return;
    auto value = decode_property_value(text);
    if (!value) {
      failed = true;
      return;
    }
    out = std::move(*value);
  }
};

// Reads the graph part of the layout from a view of the input, without copying byte
// strings before they are needed, then the catalog through the model record readers.
// Reading stops at the first refusal, which is kept in `error`.
template <class Values>
struct Reading {
  explicit Reading(std::string_view input) : in(input) {}

  std::string_view in;
  std::size_t pos = 0;
  Values values;
  BinaryDecodeError error;

  bool refuse(const char* message) {
    error = BinaryDecodeError{message};
    return false;
  }

  bool u64(std::uint64_t& out) {
    if (in.size() - pos < 8) return refuse(kEndOfInput);
    out = load_u64(in.data() + pos);
    pos += 8;
    return true;
  }

  bool i64(std::int64_t& out) {
    std::uint64_t v = 0;
    if (!u64(v)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }

  // A length-prefixed byte string; a length beyond the input fails before anything is
  // reserved.
  bool bytes(std::string_view& out) {
    std::uint64_t n = 0;
    if (!u64(n)) return false;
    if (n > in.size() - pos) return refuse(kEndOfInput);
    out = in.substr(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    return true;
  }

  bool text(std::string_view& out) {
    if (!bytes(out)) return false;
    if (!is_valid_utf8(out)) return refuse("invalid UTF-8 in string");
    return true;
  }

  bool text(std::string& out) {
    std::string_view view;
    if (!text(view)) return false;
    out.assign(view);
    return true;
  }

  bool text(InternedName& out) {
    std::string_view view;
    if (!text(view)) return false;
    out = InternedName(view);
    return true;
  }

  template <class PropMap>
  bool props(PropMap& out) {
    std::uint64_t n = 0;
    if (!u64(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string_view name, value;
      if (!text(name) || !bytes(value)) return false;
      // Names usually ascend: with the end hint a new name costs no search. A repeated
      // name keeps the later value.
      auto at = out.try_emplace(out.end(), std::string(name));
      values(value, at->second);
    }
    return true;
  }

  bool labels(NodeLabels& out) {
    std::uint64_t n = 0;
    if (!u64(n)) return false;
    // The count comes from the input: at most 1 MiB is reserved ahead.
    out.reserve(BinaryReader::reserve_ahead(n, sizeof(std::string)));
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string label;
      if (!text(label)) return false;
      out.push_back(std::move(label));
    }
    return true;
  }

  bool record(typename Values::Node& node) { return i64(node.id) && labels(node.labels) && props(node.props); }

  bool record(typename Values::Rel& rel) {
    return i64(rel.id) && text(rel.rel_type) && i64(rel.from) && i64(rel.to) && props(rel.props);
  }

  // `out` is a map from id to record or a record table.
  template <class Records>
  bool id_map(Records& out) {
    std::uint64_t n = 0;
    if (!u64(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::int64_t key = 0;
      typename Records::mapped_type record_value;
      if (!i64(key) || !record(record_value)) return false;
      out.insert_or_assign(out.end(), key, std::move(record_value));
    }
    return true;
  }

  template <class Model, class ReadModel>
  static bool model_map(BinaryReader& r, std::map<std::string, Model, std::less<>>& out, ReadModel read_model,
                        BinaryDecodeError& error) {
    auto n = r.count();
    if (!n) {
      error = n.error();
      return false;
    }
    for (std::uint64_t i = 0; i < *n; ++i) {
      auto name = r.text();
      if (!name) {
        error = std::move(name.error());
        return false;
      }
      auto model = read_model(r);
      if (!model) {
        error = std::move(model.error());
        return false;
      }
      out.insert_or_assign(std::move(*name), std::move(*model));
    }
    return true;
  }

  bool catalog(SessionModelCatalog& out) {
    BinaryReader r(in.substr(pos));
    return model_map(r, out.edit_node_models(), read_node_model_binary, error) &&
           model_map(r, out.edit_rel_models(), read_rel_model_binary, error);
  }

  // The whole layout: counters, nodes, relationships, then the catalog.
  template <class Graph>
  bool session(Graph& graph, SessionModelCatalog& catalog) {
    return i64(graph.next_node_id) && i64(graph.next_rel_id) && id_map(graph.nodes) && id_map(graph.rels) &&
           this->catalog(catalog);
  }
};

// `from` is a record table or a map from id to record, walked in ascending id order.
template <class Stored, class Encoded, class Records, class Convert>
auto convert_records(const Records& from, Convert convert)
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
  graph.next_node_id = store.next_node_id();
  graph.next_rel_id = store.next_rel_id();
  auto nodes = convert_records<StoredNode, BinaryStoredNode>(store.nodes(), encode_binary_stored_node);
  if (!nodes) return fail(std::move(nodes.error()));
  auto rels = convert_records<StoredRel, BinaryStoredRel>(store.rels(), encode_binary_stored_rel);
  if (!rels) return fail(std::move(rels.error()));
  graph.nodes = std::move(*nodes);
  graph.rels = std::move(*rels);
  return graph;
}

Result<GraphStore> decode_binary_graph_store(const BinaryPersistedGraphStore& graph) {
  auto nodes = convert_records<BinaryStoredNode, StoredNode>(graph.nodes, decode_binary_stored_node);
  if (!nodes) return fail(std::move(nodes.error()));
  auto rels = convert_records<BinaryStoredRel, StoredRel>(graph.rels, decode_binary_stored_rel);
  if (!rels) return fail(std::move(rels.error()));
  return GraphStore::from_saved_records(graph.next_node_id, graph.next_rel_id,
                                        RecordTable<StoredNode>(std::move(*nodes)),
                                        RecordTable<StoredRel>(std::move(*rels)));
}

std::string write_binary_persisted_session(const BinaryPersistedSession& session) {
  BinaryWriter measure = BinaryWriter::measuring();
  write_session(measure, session);
  BinaryWriter w(measure.size());
  write_session(w, session);
  return w.take();
}

BinaryResult<BinaryPersistedSession> read_binary_persisted_session(std::string_view bytes) {
  Reading<KeepValueText> reading(bytes);
  BinaryPersistedSession session;
  if (!reading.session(session.graph, session.catalog)) return std::unexpected(std::move(reading.error));
  return session;
}

namespace {

// The counters and records of a session file, read straight into record tables before
// the store is built on them.
struct SavedRecords {
  std::int64_t next_node_id = 1;
  std::int64_t next_rel_id = 1;
  RecordTable<StoredNode> nodes;
  RecordTable<StoredRel> rels;
};

}  // namespace

std::expected<DecodedBinarySession, BinaryLoadFailure> read_binary_session_store(std::string_view bytes) {
  Reading<DecodeValues> reading(bytes);
  SavedRecords records;
  DecodedBinarySession session;
  if (!reading.session(records, session.catalog)) return std::unexpected(BinaryLoadFailure::Unreadable);
  if (reading.values.failed) return std::unexpected(BinaryLoadFailure::UndecodableValue);
  session.store = GraphStore::from_saved_records(records.next_node_id, records.next_rel_id, std::move(records.nodes),
                                                 std::move(records.rels));
  return session;
}

}  // namespace kiv
