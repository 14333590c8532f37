#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_source.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// The interchange document: the portable JSON form of a local session's graph (models,
// links, nodes and edges) without its bookkeeping (labels, relationship types, counters,
// origins, indexes). Fields are listed in field order: the order in which the file form
// writes the members and the order of values in the array form that the reader accepts.
// The reader checks JSON types only; the texts and numbers are judged by the import.

struct InterchangeField {
  std::string name;
  std::string type;  // "string", "int", "float" or "bool" on export
  bool required = false;

  friend bool operator==(const InterchangeField&, const InterchangeField&) = default;
};

struct InterchangeNodeModel {
  std::string name;
  std::string id_field;
  std::string id_type;  // "int" or "uuid" on export
  std::vector<InterchangeField> fields;

  friend bool operator==(const InterchangeNodeModel&, const InterchangeNodeModel&) = default;
};

struct InterchangeEdgeModel {
  std::string name;
  std::string from;
  std::string to;
  std::string id_field;
  std::string id_type;
  std::vector<InterchangeField> fields;

  friend bool operator==(const InterchangeEdgeModel&, const InterchangeEdgeModel&) = default;
};

struct InterchangeIdentity {
  std::string node;
  std::string edge;

  friend bool operator==(const InterchangeIdentity&, const InterchangeIdentity&) = default;
};

struct InterchangeSchema {
  std::vector<InterchangeNodeModel> nodes;
  std::vector<InterchangeEdgeModel> edges;

  friend bool operator==(const InterchangeSchema&, const InterchangeSchema&) = default;
};

struct InterchangeNode {
  std::int64_t id = 0;
  std::string model;
  Props props;

  friend bool operator==(const InterchangeNode&, const InterchangeNode&) = default;
};

struct InterchangeEdge {
  std::int64_t id = 0;
  std::string model;
  std::int64_t from = 0;
  std::int64_t to = 0;
  Props props;

  friend bool operator==(const InterchangeEdge&, const InterchangeEdge&) = default;
};

struct InterchangeData {
  std::vector<InterchangeNode> nodes;
  std::vector<InterchangeEdge> edges;

  friend bool operator==(const InterchangeData&, const InterchangeData&) = default;
};

struct InterchangeDocument {
  std::string format;
  std::uint32_t version = 0;
  std::string kind;
  InterchangeIdentity identity;
  InterchangeSchema schema;
  InterchangeData data;

  friend bool operator==(const InterchangeDocument&, const InterchangeDocument&) = default;
};

// The file form: the pretty layout (two-space indent, one member or element per line),
// record members in field order, props members in byte order of the names, no line
// break after the final "}".
std::string write_interchange_json(const InterchangeDocument& document);

// The dictionary form: every record an object whose keys are in byte order, lists as
// arrays, the version and ids as integers. The document is consumed.
GraphValue interchange_document_to_value(InterchangeDocument document);

// Reads one document (object or array form of every record; members that name no field
// are skipped; every field required, none nullable; props an object of any values, a
// repeated key keeping its last value). Expectations: "struct InterchangeDocument", ...
JsonResult<InterchangeDocument> read_interchange_document(JsonSource& src);

// A whole text: the document followed by nothing but whitespace.
JsonResult<InterchangeDocument> parse_interchange_json(std::string_view text);

}  // namespace kiv
