#include "runtime/durability/durable_apply.hpp"

#include <type_traits>
#include <utility>

namespace kiv {
namespace {

// Removes the relationships whose start or end is a node that the store does not hold:
// replayed over a snapshot that already had the deletion, a log can put back a
// relationship of the gone node before its deletion comes again, and the deletion must
// take it away as it did the first time.
void remove_rels_attached_to(GraphStore& store, NodeId id) {
  IdSet attached;
  for (const AdjacencyIndex* adjacency : {&store.outgoing_index(), &store.incoming_index()})
    if (const IdSet* ids = adjacency->find(id)) attached.insert(ids->begin(), ids->end());
  for (const RelId rel_id : attached) store_remove_rel(store, rel_id);
}

}  // namespace

Status apply_durable_operation(GraphStore& store, SessionModelCatalog& catalog, DurableOperation op) {
  using Op = DurableOperation;
  return std::visit(
      [&](auto&& body) -> Status {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, Op::RegisterNodeModel>) {
          if (catalog.node_models().contains(body.model.name)) return {};
          return insert_node_model(catalog, std::move(body.model));
        } else if constexpr (std::is_same_v<T, Op::RegisterRelModel>) {
          if (catalog.rel_models().contains(body.model.name)) return {};
          return insert_rel_model(catalog, std::move(body.model));
        } else if constexpr (std::is_same_v<T, Op::UpsertNode>) {
          raise_next_node_id(store, body.node.id);
          const NodeId id = body.node.id;
          store_put_node(store, id, std::move(body.node));
          return {};
        } else if constexpr (std::is_same_v<T, Op::DeleteNode>) {
          if (!store_remove_node(store, body.id)) remove_rels_attached_to(store, body.id);
          return {};
        } else if constexpr (std::is_same_v<T, Op::UpsertRel>) {
          raise_next_rel_id(store, body.rel.id);
          const RelId id = body.rel.id;
          store_put_rel(store, id, std::move(body.rel));
          return {};
        } else if constexpr (std::is_same_v<T, Op::DeleteRel>) {
          store_remove_rel(store, body.id);
          return {};
        } else {
          for (auto& element : body.ops)
            if (auto applied = apply_durable_operation(store, catalog, std::move(element)); !applied) return applied;
          return {};
        }
      },
      std::move(op.op));
}

}  // namespace kiv
