#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/persisted/binary_codec.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv {

// Property values in their stored form: each value as its compact JSON text.
using BinaryProps = std::map<std::string, std::string>;

// A StoredNode (StoredRel) with each property value as its compact JSON text.
struct BinaryStoredNode {
  NodeId id = 0;
  NodeLabels labels;
  BinaryProps props;

  friend bool operator==(const BinaryStoredNode&, const BinaryStoredNode&) = default;
};

struct BinaryStoredRel {
  RelId id = 0;
  std::string rel_type;
  NodeId from = 0;
  NodeId to = 0;
  BinaryProps props;

  friend bool operator==(const BinaryStoredRel&, const BinaryStoredRel&) = default;
};

struct BinaryPersistedGraphStore {
  std::int64_t next_node_id = 1;
  std::int64_t next_rel_id = 1;
  std::map<NodeId, BinaryStoredNode> nodes;
  std::map<RelId, BinaryStoredRel> rels;

  friend bool operator==(const BinaryPersistedGraphStore&, const BinaryPersistedGraphStore&) = default;
};

// The whole content of a binary session file.
struct BinaryPersistedSession {
  BinaryPersistedGraphStore graph;
  SessionModelCatalog catalog;

  friend bool operator==(const BinaryPersistedSession&, const BinaryPersistedSession&) = default;
};

// One property value as compact JSON text, and back. The text must be exactly one JSON
// value (JSON whitespace around it allowed). Failures: CannotSave "failed to encode
// property value", CannotLoad "failed to decode property value".
Result<std::string> encode_property_value(const GraphValue& value);
Result<GraphValue> decode_property_value(std::string_view bytes);

Result<BinaryProps> encode_binary_props(const Props& props);
Result<Props> decode_binary_props(const BinaryProps& props);
Result<BinaryStoredNode> encode_binary_stored_node(const StoredNode& node);
Result<BinaryStoredRel> encode_binary_stored_rel(const StoredRel& rel);
Result<StoredNode> decode_binary_stored_node(const BinaryStoredNode& node);
Result<StoredRel> decode_binary_stored_rel(const BinaryStoredRel& rel);

// The store's counters and records with every property value encoded; the first value
// that cannot be encoded fails the whole conversion.
Result<BinaryPersistedGraphStore> encode_binary_graph_store(const GraphStore& store);
// A graph store with the counters and records as stored and its indexes rebuilt; the
// first value that does not decode fails the whole conversion and nothing is built.
Result<GraphStore> decode_binary_graph_store(const BinaryPersistedGraphStore& graph);

// The file's bytes: little-endian fixed-width integers, length-prefixed strings, counted
// lists and maps in key order, records as their fields one after another; no header.
// The buffer is sized exactly by a first measuring pass.
std::string write_binary_persisted_session(const BinaryPersistedSession& session);

// Reads the layout strictly in order. Refused: input ending early, a length beyond the
// input, strings that are not UTF-8, enumeration codes out of range, boolean bytes other
// than 0 and 1. Bytes after the last link model are ignored; a repeated map key keeps
// the later entry.
BinaryResult<BinaryPersistedSession> read_binary_persisted_session(std::string_view bytes);

// The binary load's one-pass reading: the layout read as read_binary_persisted_session
// reads it, with every property value decoded on the way straight into store records and
// the store's indexes rebuilt, so that no intermediate form is built. Unreadable: the
// structure is refused (whatever the values hold); UndecodableValue: the structure reads
// but a property value does not decode.
enum class BinaryLoadFailure { Unreadable, UndecodableValue };

struct DecodedBinarySession {
  GraphStore store;
  SessionModelCatalog catalog;
};

std::expected<DecodedBinarySession, BinaryLoadFailure> read_binary_session_store(std::string_view bytes);

}  // namespace kiv
