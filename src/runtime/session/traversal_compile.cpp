/*
 * Translates a prepared node find with traversal steps into a graph query: one match for the root,
 * then a hop and an end-node match for each step. Models and links are resolved against the
 * catalog along the way, and each link must join the two models of its step in the requested
 * direction. The end of one step is the start of the next, which chains the clauses through their
 * variables. The finished query is validated before it is returned with the last model, link and
 * variables.
 */
#include "runtime/session/traversal_compile.hpp"

#include <optional>
#include <string>

#include "runtime/session/filter_compile.hpp"

namespace kiv {

// `dir` is seen from `a`. A link from Person to Company passes for a = Company, b = Person with In
// and fails with Out; a link from a model to itself passes in all three directions.
bool link_connects(const RuntimeRelModel& link, std::string_view a, std::string_view b, TraversalDirection dir) {
  const bool out = link.from_model == a && link.to_model == b;
  const bool in = link.to_model == a && link.from_model == b;
  switch (dir) {
    case TraversalDirection::Out:
      return out;
    case TraversalDirection::In:
      return in;
    case TraversalDirection::Both:
      return out || in;
  }
  return false;
}

std::vector<RuntimeRelModel> links_connecting(const SessionModelCatalog& catalog, std::string_view a,
                                              std::string_view b, TraversalDirection dir) {
  std::vector<RuntimeRelModel> out;
  // A link is added once, even when Both matches it in both senses.
  for (const auto& [name, link] : catalog.rel_models())
    if (link_connects(link, a, b, dir)) out.push_back(link);
  return out;
}

namespace {

// The link of one step: by name, or for "*" the one link that joins the two models.
Result<const RuntimeRelModel*> resolve_step_link(const SessionModelCatalog& catalog, const ViaStep& step,
                                                 const RuntimeNodeModel& current, const RuntimeNodeModel& end) {
  if (step.link) {
    // Only existence is checked for a named link; the caller tests whether it joins the two
    // models.
    const RuntimeRelModel* link = find_rel_model(catalog, *step.link);
    if (link == nullptr) return fail(BackendError::constraint("unknown traversal link '" + *step.link + "'"));
    return link;
  }
  // Only the count and the one match matter; nothing is copied.
  const RuntimeRelModel* found = nullptr;
  for (const auto& [name, link] : catalog.rel_models()) {
    if (!link_connects(link, current.name, end.name, step.dir)) continue;
    // A second match is an error, since taking the first would let catalog order decide. With
    // Both, one link from A to B and another from B to A already count as two.
    if (found != nullptr)
      return fail(BackendError::constraint("multiple links connect " + current.name + " to " + end.name +
                                           "; use an explicit link name instead of '*'"));
    found = &link;
  }
  if (found == nullptr)
    return fail(BackendError::constraint("no link connects " + current.name + " to " + end.name +
                                         " in the requested direction"));
  return found;
}

}  // namespace

Result<CompiledTraversal> compile_traversal(const SessionModelCatalog& catalog, const RuntimeNodeModel& root_model,
                                            const PreparedNodeFind& find) {
  auto root_filters = compile_node_filters(find.filters, root_model);
  if (!root_filters) return fail(std::move(root_filters.error()));

  NodeMatch root{find.id, {}, {root_model.label}, VarId{0}};
  root.filters.reserve(root_filters->size());
  for (CompiledFilter& filter : *root_filters)
    root.filters.push_back(FindFilter{std::move(filter.field), std::move(filter.value), filter.op});

  GraphQuery query;
  query.clauses.reserve(1 + 2 * find.via.size());
  query.clauses.push_back(std::move(root));
  const RuntimeNodeModel* current = &root_model;
  const RuntimeRelModel* last_link = nullptr;
  VarId current_var{0};
  VarId last_rel{0};
  // Variable 0 is the root, so two steps use 1 and 2, then 3 and 4: relationship first, end node
  // second.
  std::uint32_t next_free = 1;

  for (const ViaStep& step : find.via) {
    const RuntimeNodeModel* end = find_node_model(catalog, step.model);
    if (end == nullptr) return fail(BackendError::constraint("unknown traversal end model '" + step.model + "'"));
    auto link = resolve_step_link(catalog, step, *current, *end);
    if (!link) return fail(std::move(link.error()));
    if (!link_connects(**link, current->name, end->name, step.dir))
      return fail(BackendError::constraint("link '" + (*link)->name + "' does not connect " + current->name + " to " +
                                           end->name + " in " + fmt_traversal_direction(step.dir) + " direction"));
    const VarId rel_var{next_free};
    const VarId end_var{next_free + 1};
    query.clauses.push_back(HopMatch{{end->label}, (*link)->rel_type, current_var, rel_var, end_var, step.dir});
    // No id and no filters here: the find's own filters apply to the root alone.
    query.clauses.push_back(NodeMatch{std::nullopt, {}, {end->label}, end_var});
    current = end;
    current_var = end_var;
    last_rel = rel_var;
    last_link = *link;
    next_free += 2;
  }

  switch (find.return_mode) {
    case ReturnMode::End:
      query.return_var = {VarKind::Node, current_var};
      break;
    case ReturnMode::Root:
      query.return_var = {VarKind::Node, VarId{0}};
      break;
    case ReturnMode::Edge:
      // Without a hop `last_rel` is still 0, the root's number, and must not be returned as a
      // relationship.
      if (last_link == nullptr)
        return fail(BackendError::constraint("return=edge requires at least one traversal hop"));
      query.return_var = {VarKind::Rel, last_rel};
      break;
  }
  if (auto valid = validate_graph_query(query); !valid) return fail(std::move(valid.error()));
  // Catches a find without steps in the End and Root modes, which the switch lets through.
  if (last_link == nullptr)
    return fail(BackendError::constraint("traversal query requires at least one traversal hop"));

  return CompiledTraversal{std::move(query), current, last_link, VarId{0}, current_var, last_rel};
}

}  // namespace kiv
