#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/node_labels.hpp"
#include "backend/persisted/data_path.hpp"
#include "backend/persisted/interchange_document.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// "string", "int", "float" or "bool".
const char* field_type_name(ValueType type);

// The models of the catalog as interchange records, in model-name order, each with its
// fields in the model's order.
std::vector<InterchangeNodeModel> export_node_models(const SessionModelCatalog& catalog);
std::vector<InterchangeEdgeModel> export_link_models(const SessionModelCatalog& catalog);

// The model names that stand for a node's labels and an edge's relationship type in the
// document. Built once per export so that each record is named in logarithmic time.
class ExportModelNames {
 public:
  explicit ExportModelNames(const SessionModelCatalog& catalog);

  // The node model of smallest name whose label is one of the node's labels; else the
  // node's first label; "Unknown" for a node without labels.
  std::string_view node_model_name(const NodeLabels& labels) const;
  // The link of smallest name whose relationship type is the edge's; else that type.
  std::string_view edge_model_name(std::string_view rel_type) const;

 private:
  // Label (relationship type) to the smallest model (link) name carrying it.
  std::map<std::string_view, std::string_view, std::less<>> by_label_;
  std::map<std::string_view, std::string_view, std::less<>> by_rel_type_;
};

// The session's graph as an interchange document: format "kiv.interchange", version 1,
// kind "graph", identity "int" for nodes and edges; models by name; nodes and edges by id
// with their props as stored. The store's lock is held only while the records are
// copied out. Never fails.
InterchangeDocument build_interchange_document(const RuntimeSession& session);

// Writes the document in its file form to the data file of a resolved path with an
// atomic write (no backup copy; the durable log is left alone). A data file, backup or log
// of the path that exists and is no regular file (or cannot be looked at) refuses the
// export before anything is written. A failed or refused write is "failed to write JSON
// export file".
Status export_session_json_file(const RuntimeSession& session, const DataPath& path);

// The document as a JSON object with its keys in byte order at every level.
Result<GraphValue> export_interchange_value(const RuntimeSession& session);

}  // namespace kiv
