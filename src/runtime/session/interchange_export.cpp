/*
 * Turns a session's catalog and stored graph into an interchange document, and that document into
 * a file or a JSON value. Both outputs start from build_interchange_document, which copies the
 * models and then names each record's model through ExportModelNames, built from the same catalog.
 * The store's lock covers only the copying of records; serializing and writing work on the
 * finished document.
 */
#include "runtime/session/interchange_export.hpp"

#include "backend/persisted/durable_file.hpp"

namespace kiv {
namespace {

const char* id_type_text(IdType type) { return type == IdType::Uuid ? "uuid" : "int"; }

std::vector<InterchangeField> export_fields(const std::vector<RuntimeField>& fields) {
  std::vector<InterchangeField> out;
  out.reserve(fields.size());
  for (const RuntimeField& f : fields) out.push_back({f.name, field_type_name(f.value_type), f.required});
  return out;
}

}  // namespace

const char* field_type_name(ValueType type) {
  switch (type) {
    case ValueType::Int:
      return "int";
    case ValueType::Float:
      return "float";
    case ValueType::Bool:
      return "bool";
    // String leaves the switch for the last return, so the function also has a result for a value
    // outside the enum.
    case ValueType::String:
      break;
  }
  return "string";
}

std::vector<InterchangeNodeModel> export_node_models(const SessionModelCatalog& catalog) {
  std::vector<InterchangeNodeModel> out;
  out.reserve(catalog.node_models().size());
  for (const auto& [name, m] : catalog.node_models())
    out.push_back({m.name, m.id_field_name, id_type_text(m.id_type), export_fields(m.fields)});
  return out;
}

std::vector<InterchangeEdgeModel> export_link_models(const SessionModelCatalog& catalog) {
  std::vector<InterchangeEdgeModel> out;
  out.reserve(catalog.rel_models().size());
  for (const auto& [name, m] : catalog.rel_models())
    out.push_back(
        {m.name, m.from_model, m.to_model, m.id_field_name, id_type_text(m.id_type), export_fields(m.fields)});
  return out;
}

// The catalog's maps walk in name order, so the first model met for a label is the one
// of smallest name.
ExportModelNames::ExportModelNames(const SessionModelCatalog& catalog) {
  // The first name wins because emplace leaves an existing entry alone; an assignment would keep
  // the last. The maps hold views, not copies, so the catalog must stay alive and unchanged while
  // this object is in use.
  for (const auto& [name, m] : catalog.node_models()) by_label_.emplace(m.label, m.name);
  for (const auto& [name, m] : catalog.rel_models()) by_rel_type_.emplace(m.rel_type, m.name);
}

std::string_view ExportModelNames::node_model_name(const NodeLabels& labels) const {
  // Points at a name inside the map, so no name is copied. If a node's labels stand for the models
  // Person and Account, Account is chosen, whichever label comes first.
  const std::string_view* best = nullptr;
  for (const std::string& label : labels) {
    auto it = by_label_.find(label);
    if (it != by_label_.end() && (!best || it->second < *best)) best = &it->second;
  }
  if (best) return *best;
  if (!labels.empty()) return labels.front();
  return "Unknown";
}

std::string_view ExportModelNames::edge_model_name(std::string_view rel_type) const {
  auto it = by_rel_type_.find(rel_type);
  // The fallback is the caller's own view, just as node_model_name can return a view of the node's
  // label. The builder therefore makes a string of it while the lock is still held.
  return it == by_rel_type_.end() ? rel_type : it->second;
}

InterchangeDocument build_interchange_document(const RuntimeSession& session) {
  InterchangeDocument doc;
  // The import accepts exactly these values of format, version and kind, so a change here needs
  // one there.
  doc.format = "kiv.interchange";
  doc.version = 1;
  doc.kind = "graph";
  doc.identity = {"int", "int"};
  doc.schema.nodes = export_node_models(session.catalog);
  doc.schema.edges = export_link_models(session.catalog);
  const ExportModelNames names(session.catalog);
  // The records are copied straight into the document under the store's lock: one copy
  // of every property map, and none of the store's indexes.
  session.backend.shared_store->with_lock([&](const GraphStore& store) {
    doc.data.nodes.reserve(store.nodes().size());
    for (const auto& [id, node] : store.nodes())
      doc.data.nodes.push_back({id, std::string(names.node_model_name(node.labels)), node.props});
    doc.data.edges.reserve(store.rels().size());
    for (const auto& [id, rel] : store.rels())
      doc.data.edges.push_back({id, std::string(names.edge_model_name(rel.rel_type)), rel.from, rel.to, rel.props});
  });
  return doc;
}

Status export_session_json_file(const RuntimeSession& session, const DataPath& path) {
  const auto unwritten = [] { return fail(BackendError::cannot_save("failed to write JSON export file")); };
  // The path's files are a session's, regular files or absent: a FIFO, socket, device or
  // folder at any of their names is left as it is.
  if (non_file_among(path)) return unwritten();
  const std::string text = write_interchange_json(build_interchange_document(session));
  if (!write_file_atomic(path.folder, path.file, text)) return unwritten();
  return {};
}

Result<GraphValue> export_interchange_value(const RuntimeSession& session) {
  return interchange_document_to_value(build_interchange_document(session));
}

}  // namespace kiv
