/*
 * Turns a session's graph records, id counters and model catalog into JSON text and back. Writing
 * nests the objects by hand, from the session down to single records. Reading mirrors that
 * nesting: each record shape hands its callback a field index, and the callback fills the matching
 * member in place. The first error passes up through each level unchanged.
 */
#include "runtime/durability/persisted_session.hpp"

#include "backend/persisted/stored_record_json.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"
#include "runtime/catalog/model_json.hpp"

namespace kiv {
namespace {

// In these tables a field's position is the index the reading callbacks branch on, so reordering
// one without its callback would read values into the wrong members. The writers spell the same
// keys themselves, so a renamed field must change in both places.
constexpr JsonFieldSpec kSessionFields[] = {{"graph"}, {"catalog"}};
constexpr JsonRecordShape kSessionShape{"struct PersistedSession", kSessionFields};

constexpr JsonFieldSpec kGraphFields[] = {{"next_node_id"}, {"next_rel_id"}, {"nodes"}, {"rels"}};
constexpr JsonRecordShape kGraphShape{"struct PersistedGraphStore", kGraphFields};

constexpr JsonFieldSpec kCatalogFields[] = {{"node_models"}, {"rel_models"}};
constexpr JsonRecordShape kCatalogShape{"struct SessionModelCatalog", kCatalogFields};

void write_graph(JsonWriter& w, const PersistedGraphStore& graph) {
  w.begin_object();
  w.key("next_node_id");
  w.i64(graph.next_node_id);
  w.key("next_rel_id");
  w.i64(graph.next_rel_id);
  w.key("nodes");
  w.begin_object();
  for (const auto& [id, node] : graph.nodes) {
    // JSON keys are strings, so the id goes out as decimal text. The map still orders it as a
    // number: 2 is written before 10, the ascending order that read_record_map's end hint favours.
    w.key(std::to_string(id));
    write_stored_node_json(w, node);
  }
  w.end_object();
  w.key("rels");
  w.begin_object();
  for (const auto& [id, rel] : graph.rels) {
    w.key(std::to_string(id));
    write_stored_rel_json(w, rel);
  }
  w.end_object();
  w.end_object();
}

void write_catalog(JsonWriter& w, const SessionModelCatalog& catalog) {
  w.begin_object();
  w.key("node_models");
  w.begin_object();
  for (const auto& [name, model] : catalog.node_models()) {
    w.key(name);
    write_node_model_json(w, model);
  }
  w.end_object();
  w.key("rel_models");
  w.begin_object();
  for (const auto& [name, model] : catalog.rel_models()) {
    w.key(name);
    write_rel_model_json(w, model);
  }
  w.end_object();
  w.end_object();
}

// An id-keyed map of records; a repeated id keeps the later record. Ids in the text
// usually ascend, so the end hint makes each insert constant time.
template <class Record, class ReadRecord>
JsonStatus read_record_map(JsonSource& src, std::map<std::int64_t, Record>& out, ReadRecord read_record) {
  out.clear();
  return read_json_id_map(src, [&](JsonSource& s, std::int64_t id) -> JsonStatus {
    auto record = read_record(s);
    if (!record) return std::unexpected(std::move(record.error()));
    // The hint affects speed alone: after 3 and 7, an id 5 still lands between them, by an
    // ordinary search.
    out.insert_or_assign(out.end(), id, std::move(*record));
    return {};
  });
}

template <class Model, class ReadModel>
JsonStatus read_model_map(JsonSource& src, std::map<std::string, Model, std::less<>>& out, ReadModel read_model) {
  out.clear();
  return read_json_map(src, [&](JsonSource& s, std::string name) -> JsonStatus {
    auto model = read_model(s);
    if (!model) return std::unexpected(std::move(model.error()));
    out.insert_or_assign(std::move(name), std::move(*model));
    return {};
  });
}

// The counters are taken as read, not compared with the ids: a next_node_id of 1 beside a node 5
// passes here, and install_persisted_session raises it when it builds the store.
JsonStatus read_graph(JsonSource& src, PersistedGraphStore& graph) {
  return read_json_record(src, kGraphShape, [&](JsonSource& s, std::size_t i) -> JsonStatus {
    switch (i) {
      case 0:
        return assign_json(read_json_i64(s), graph.next_node_id);
      case 1:
        return assign_json(read_json_i64(s), graph.next_rel_id);
      case 2:
        return read_record_map(s, graph.nodes, read_stored_node_json);
      // Index 3, "rels"; a field added to kGraphFields needs its own case, or it would land here
      // too.
      default:
        return read_record_map(s, graph.rels, read_stored_rel_json);
    }
  });
}

JsonStatus read_catalog(JsonSource& src, SessionModelCatalog& catalog) {
  return read_json_record(src, kCatalogShape, [&](JsonSource& s, std::size_t i) -> JsonStatus {
    if (i == 0) return read_model_map(s, catalog.edit_node_models(), read_node_model_json);
    return read_model_map(s, catalog.edit_rel_models(), read_rel_model_json);
  });
}

JsonResult<PersistedSession> read_session(JsonSource& src) {
  // Filled as a local, so an error part-way discards the half-read maps and the caller gets the
  // error alone.
  PersistedSession session;
  auto status = read_json_record(src, kSessionShape, [&](JsonSource& s, std::size_t i) -> JsonStatus {
    if (i == 0) return read_graph(s, session.graph);
    return read_catalog(s, session.catalog);
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return session;
}

}  // namespace

// Works on a detached copy, so a save holds the store's lock only while snapshot_persisted_session
// copies, not while the text is built.
std::string write_persisted_session_json(const PersistedSession& session) {
  JsonWriter w(JsonLayout::Pretty);
  w.begin_object();
  w.key("graph");
  write_graph(w, session.graph);
  w.key("catalog");
  write_catalog(w, session.catalog);
  w.end_object();
  return w.take();
}

JsonResult<PersistedSession> parse_persisted_session_json(std::string_view text) {
  return read_json_text(text, read_session);
}

}  // namespace kiv
