// The find-option readers: the option texts on any bytes, and an options object read
// from JSON run as a node find, an edge find and an edge find from text options against
// a small session.
#include "backend/inmemory/inmemory_tx.hpp"
#include "base/json/json_reader.hpp"
#include "base/value/find_options.hpp"
#include "base/value/graph_value_text.hpp"
#include "fuzz_target.hpp"
#include "runtime/session/edge_text_find.hpp"
#include "runtime/session/find_prepare.hpp"
#include "runtime/session/node_find.hpp"
#include "runtime/session/simple_find.hpp"

namespace {

using namespace kiv;

// Person (name String required, age Int) and City (name) with links Lives and Knows;
// three people, one city, an edge of each link.
const RuntimeSession& sample_session() {
  static const RuntimeSession session = [] {
    RuntimeSession s = new_runtime_session();
    (void)define_node_model(
        s.catalog, {"Person", "pid", {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}});
    (void)define_node_model(s.catalog, {"City", "cid", {{"name", ValueType::String, false}}});
    (void)define_link_model(s.catalog, {"Lives", "Person", "City", "lid", {{"since", ValueType::Int, false}}});
    (void)define_link_model(s.catalog, {"Knows", "Person", "Person", "kid", {}});
    InMemoryTx tx = *s.backend.begin();
    const auto ann = tx.create_node({"Person"}, {{"name", GraphValue::string("ann")}, {"age", GraphValue::integer(31)}});
    const auto bob = tx.create_node({"Person"}, {{"name", GraphValue::string("bob")},
                                                 {"age", GraphValue::unsigned_integer((1ULL << 53) + 1)}});
    const auto oslo = tx.create_node({"City"}, {{"name", GraphValue::string("oslo")}});
    (void)tx.create_rel("Lives", ann->id, oslo->id, {{"since", GraphValue::integer(2001)}});
    (void)tx.create_rel("Knows", ann->id, bob->id, {});
    (void)std::move(tx).commit();
    return s;
  }();
  return session;
}

void run_finds(const GraphObject& options) {
  const RuntimeSession& session = sample_session();
  for (const char* model : {"Person", "City"}) {
    if (auto request = parse_node_find_options(model, options)) (void)dispatch_node_find(session, std::move(*request));
  }
  for (const char* link : {"Lives", "Knows"}) {
    if (auto request = parse_edge_find_options(link, options)) (void)dispatch_edge_find(session, std::move(*request));
    TextProps texts;
    for (const auto& [key, value] : options) {
      auto text = value_to_graph_text(value);
      if (text) texts.emplace(key, std::move(*text));
    }
    (void)find_edges_by_text_filters(session, link, std::move(texts));
  }
}

}  // namespace

KIV_FUZZ_TARGET(find_options) {
  (void)split_filter_key(input);
  (void)parse_order_option(input);
  (void)parse_order_spec(input);
  (void)parse_via_option(input);
  (void)parse_return_option(input);
  (void)parse_find_format(input);
  (void)parse_non_negative(input, "limit");
  (void)parse_non_negative_option(input, "limit");
  (void)parse_int_id(input, "id");
  auto value = parse_json_value(input);
  if (value && value->is_object()) run_finds(value->as_object());
}
