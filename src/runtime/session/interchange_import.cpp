/*
 * Checks an interchange document, builds a new catalog and graph store from it, and puts both into
 * an empty session. The stages depend on their order: links look up their end models among the
 * node models, records look up their models, and edges look up their end nodes in the store. The
 * first violation ends the build. All of it happens in a separate ImportedSession, so the session
 * changes only after the last check has passed.
 */
#include "runtime/session/interchange_import.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "backend/persisted/durable_file.hpp"
#include "base/value/utf8.hpp"
#include "runtime/catalog/model_rules.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/session/interchange_export.hpp"

namespace kiv {
namespace {

constexpr std::int64_t kLargestId = std::numeric_limits<std::int64_t>::max();

BackendError violation(std::string text) { return BackendError::constraint(std::move(text)); }

std::string quoted(std::int64_t id) { return "'" + std::to_string(id) + "'"; }

// The export can write "uuid" for a model's id type, but such a document is refused here: records
// carry integer ids, and the models below are built with IdType::Int64.
Status check_id_type(const std::string& id_type) {
  if (id_type != "int") return fail(violation("unsupported import id type '" + id_type + "'"));
  return {};
}

// Ids must be positive and leave a next id for the counter.
Status check_imported_id(const char* kind, std::int64_t id) {
  if (id < 1) return fail(violation("imported " + std::string(kind) + " id " + quoted(id) + " must be positive"));
  // 9223372036854775806 still passes, as its successor fits; for the largest value itself, adding
  // one would overflow the signed 64-bit id.
  if (id == kLargestId)
    return fail(violation("imported " + std::string(kind) + " id " + quoted(id) + " leaves no next " + kind + " id"));
  return {};
}

// Tells whether a value may stand in a field of this type. A Float field takes whole numbers too,
// while an Int field refuses a value held as a float, even 3.0. Null suits no type.
bool suits(ValueType type, const GraphValue& value) {
  switch (type) {
    case ValueType::String:
      return value.is_string();
    case ValueType::Int:
      // An unsigned value counts as an int as long as it fits the signed range:
      // 9223372036854775807 passes, 9223372036854775808 does not.
      return value.is_i64() ||
             (value.is_u64() && value.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case ValueType::Float:
      return value.is_number();
    case ValueType::Bool:
      return value.is_bool();
  }
  return false;
}

// Fills the catalog in document order and stops at the first model that fails. The strings of each
// model are moved out on the way, so nothing may read them after the build call.
Status import_node_models(std::vector<InterchangeNodeModel> models, SessionModelCatalog& catalog) {
  for (InterchangeNodeModel& m : models) {
    if (auto ok = check_id_type(m.id_type); !ok) return ok;
    auto fields = parse_import_field_type(std::move(m.fields));
    if (!fields) return fail(std::move(fields.error()));
    auto model = build_node_model(std::move(m.name), std::move(m.id_field), IdType::Int64, std::move(*fields));
    if (!model) return fail(std::move(model.error()));
    if (auto ok = insert_node_model(catalog, std::move(*model)); !ok) return ok;
  }
  return {};
}

Status import_link_models(std::vector<InterchangeEdgeModel> models, SessionModelCatalog& catalog) {
  for (InterchangeEdgeModel& m : models) {
    if (auto ok = check_id_type(m.id_type); !ok) return ok;
    auto fields = parse_import_field_type(std::move(m.fields));
    if (!fields) return fail(std::move(fields.error()));
    auto link = build_rel_model(std::move(m.name), std::move(m.from), std::move(m.to), std::move(m.id_field),
                                IdType::Int64, std::move(*fields));
    if (!link) return fail(std::move(link.error()));
    // The end names are read from the built link, since those of m have been moved away. Every
    // node model is in the catalog by now, so a miss means that the document does not define it.
    if (!find_node_model(catalog, link->from_model))
      return fail(violation("from model '" + link->from_model + "' is not defined in import schema"));
    if (!find_node_model(catalog, link->to_model))
      return fail(violation("to model '" + link->to_model + "' is not defined in import schema"));
    if (auto ok = insert_rel_model(catalog, std::move(*link)); !ok) return ok;
  }
  return {};
}

// Puts the nodes into the store; gives the largest id (0 without nodes).
Result<std::int64_t> import_nodes(std::vector<InterchangeNode> nodes, const SessionModelCatalog& catalog,
                                  GraphStore& store) {
  // Zero can stand for "no nodes" because the id check lets only ids from 1 upwards through.
  std::int64_t largest = 0;
  for (InterchangeNode& n : nodes) {
    if (auto ok = check_imported_id("node", n.id); !ok) return fail(std::move(ok.error()));
    const RuntimeNodeModel* model = find_node_model(catalog, n.model);
    if (!model) return fail(violation("node model '" + n.model + "' is not defined in import schema"));
    if (auto ok = validate_imported_props("node", n.model, model->fields, n.props); !ok)
      return fail(std::move(ok.error()));
    // Looked up before the put, so a second record with the same id never reaches the store and
    // cannot disturb the first.
    if (store.nodes().contains(n.id)) return fail(violation("import contains duplicate node id " + quoted(n.id)));
    // The node gets one label, that of its model, and check_endpoints later tests the ends of
    // edges against it. The props are moved only here, after their validation.
    store_put_node(store, n.id, StoredNode{n.id, {model->label}, std::move(n.props)});
    largest = std::max(largest, n.id);
  }
  return largest;
}

// The edge's end nodes must exist, then carry the link's end models, from before to.
Status check_endpoints(const GraphStore& store, const InterchangeEdge& e, const RuntimeRelModel& link) {
  auto from = store.nodes().find(e.from);
  if (from == store.nodes().end())
    return fail(violation("edge " + quoted(e.id) + " references missing from node " + quoted(e.from)));
  auto to = store.nodes().find(e.to);
  if (to == store.nodes().end())
    return fail(violation("edge " + quoted(e.id) + " references missing to node " + quoted(e.to)));
  // Both ends are looked up before either label is tested. An edge whose from node has the wrong
  // label and whose to node is missing is thus reported for the missing node.
  if (!from->second.labels.contains(link.from_model))
    return fail(violation("edge " + quoted(e.id) + " from node " + quoted(e.from) + " does not match model '" +
                          link.from_model + "'"));
  if (!to->second.labels.contains(link.to_model))
    return fail(violation("edge " + quoted(e.id) + " to node " + quoted(e.to) + " does not match model '" +
                          link.to_model + "'"));
  return {};
}

// Puts the edges into the store after every node; gives the largest id (0 without edges).
Result<std::int64_t> import_edges(std::vector<InterchangeEdge> edges, const SessionModelCatalog& catalog,
                                  GraphStore& store) {
  std::int64_t largest = 0;
  for (InterchangeEdge& e : edges) {
    if (auto ok = check_imported_id("edge", e.id); !ok) return fail(std::move(ok.error()));
    const RuntimeRelModel* link = find_rel_model(catalog, e.model);
    if (!link) return fail(violation("edge model '" + e.model + "' is not defined in import schema"));
    if (auto ok = validate_imported_props("edge", e.model, link->fields, e.props); !ok)
      return fail(std::move(ok.error()));
    if (auto ok = check_endpoints(store, e, *link); !ok) return fail(std::move(ok.error()));
    // Only edge ids are compared: nodes and edges are numbered separately, so node 7 and edge 7
    // can stand in one document.
    if (store.rels().contains(e.id)) return fail(violation("import contains duplicate edge id " + quoted(e.id)));
    store_put_rel(store, e.id, StoredRel{e.id, link->rel_type, e.from, e.to, std::move(e.props)});
    largest = std::max(largest, e.id);
  }
  return largest;
}

}  // namespace

// Models count as content: a session with one model and no records is not empty. The catalog is
// tested first, and the store's lock is taken only when it holds no models.
bool session_is_empty(const RuntimeSession& session) {
  if (!session.catalog.node_models().empty() || !session.catalog.rel_models().empty()) return false;
  return session.backend.shared_store->with_lock(
      [](const GraphStore& store) { return store.nodes().empty() && store.rels().empty(); });
}

// Turns the type names of a model's fields into value types, keeping the order and the required
// flags. One unknown name fails the whole list.
Result<std::vector<RuntimeField>> parse_import_field_type(std::vector<InterchangeField> fields) {
  std::vector<RuntimeField> out;
  out.reserve(fields.size());
  for (InterchangeField& f : fields) {
    auto type = parse_value_type(f.type);
    if (!type) return fail(violation("unsupported import field type '" + f.type + "'"));
    out.push_back({std::move(f.name), *type, f.required});
  }
  return out;
}

// Unknown keys are reported first, then the fields are checked in the model's order, so a record
// with both an unknown key and a missing required field gets the message about the key. An
// optional field may be absent, but if present it must suit its type, so null is refused.
Status validate_imported_props(std::string_view kind, std::string_view model, const std::vector<RuntimeField>& fields,
                               const Props& props) {
  // Built only on failure: this runs once per imported record.
  auto suffix = [&] { return " for imported " + std::string(kind) + " model '" + std::string(model) + "'"; };
  // Every key names a field exactly when as many fields are present as there are keys
  // (field names are unique). Only then is the smallest unknown key looked for.
  std::size_t present = 0;
  // For the fields a and b, the props {a, c} give one present field against two keys, so the
  // search below runs and names c. The props {a} give one against one and skip the search, leaving
  // the absence of b to the loop after it.
  for (const RuntimeField& f : fields) present += props.contains(f.name) ? 1 : 0;
  if (present != props.size()) {
    std::set<std::string_view> names;
    for (const RuntimeField& f : fields) names.insert(f.name);
    for (const auto& entry : props)
      if (!names.contains(entry.first)) return fail(violation("unknown field '" + entry.first + "'" + suffix()));
  }
  for (const RuntimeField& f : fields) {
    auto it = props.find(f.name);
    if (it == props.end()) {
      if (f.required) return fail(violation("missing required field '" + f.name + "'" + suffix()));
      continue;
    }
    if (!suits(f.value_type, it->second))
      return fail(violation("field '" + f.name + "'" + suffix() + " must be " + field_type_name(f.value_type)));
  }
  return {};
}

Result<ImportedSession> build_session_from_interchange(InterchangeDocument document) {
  // The header is tested before the schema is read, so a document of another format or version is
  // refused for that and not for some detail of its models.
  if (document.format != "kiv.interchange") return fail(violation("import file is not a kiv.interchange document"));
  if (document.version != 1)
    return fail(violation("unsupported import version '" + std::to_string(document.version) + "'"));
  if (document.kind != "graph") return fail(violation("unsupported import kind '" + document.kind + "'"));
  if (auto ok = check_id_type(document.identity.node); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_id_type(document.identity.edge); !ok) return fail(std::move(ok.error()));

  // A local result: a return on any failure below drops the catalog and the store together, so no
  // half-built session reaches the caller.
  ImportedSession built;
  if (auto ok = import_node_models(std::move(document.schema.nodes), built.catalog); !ok)
    return fail(std::move(ok.error()));
  if (auto ok = import_link_models(std::move(document.schema.edges), built.catalog); !ok)
    return fail(std::move(ok.error()));
  // The largest ids are kept to raise the store's counters at the end; otherwise a record created
  // after the import could be given an id that an imported one already holds.
  auto largest_node = import_nodes(std::move(document.data.nodes), built.catalog, built.store);
  if (!largest_node) return fail(std::move(largest_node.error()));
  auto largest_edge = import_edges(std::move(document.data.edges), built.catalog, built.store);
  if (!largest_edge) return fail(std::move(largest_edge.error()));
  // Below the largest id by the id checks, so each has a next id.
  raise_next_node_id(built.store, *largest_node);
  raise_next_rel_id(built.store, *largest_edge);
  return built;
}

namespace {

constexpr const char* kImportRead = "failed to read JSON import file";

// A failed read and text that is not UTF-8 give the same message, while text that does not parse
// gets its own. Violations found during the build are passed on with their own wording.
Status import_text(RuntimeSession& session, std::expected<std::string, std::error_code> text) {
  if (!text || !is_valid_utf8(*text)) return fail(BackendError::cannot_load(kImportRead));
  auto document = parse_interchange_json(*text);
  if (!document) return fail(BackendError::cannot_load("failed to deserialize JSON import file"));
  text = std::string();  // the document holds what it needs
  auto built = build_session_from_interchange(std::move(*document));
  if (!built) return fail(std::move(built.error()));
  // Store and catalog are replaced after the last error return, so a failed import leaves both as
  // they were. They belong together: the new records carry the labels and relationship types of
  // the new models.
  replace_shared_store(session.backend, std::move(built->store));
  session.catalog = std::move(built->catalog);
  return {};
}

}  // namespace

Status check_import_target(const RuntimeSession& session) {
  if (!session_is_empty(session)) return fail(violation("session.import requires an empty session"));
  return {};
}

Status import_session_json_file(RuntimeSession& session, const DataPath& path) {
  // Tested before the file is read, so a session with content gets this refusal even when the file
  // is missing or unreadable.
  if (auto empty = check_import_target(session); !empty) return empty;
  return import_text(session, read_whole_file(path.folder, path.file));
}

}  // namespace kiv
