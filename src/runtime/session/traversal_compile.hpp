#pragma once

#include <string_view>
#include <vector>

#include "base/dsl/graph.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/find_prepare.hpp"

namespace kiv {

// A node find with traversal steps compiled into a GraphQuery. Variables: the root is
// 0; step k (from 1) binds its relationship to 2k - 1 and its end node to 2k. The models
// point into the catalog the traversal was compiled against.
struct CompiledTraversal {
  GraphQuery query;
  const RuntimeNodeModel* end_model;  // the end model of the last step
  const RuntimeRelModel* link;        // the link of the last step
  VarId root_var;
  VarId end_var;
  VarId rel_var;
};

// Whether the link joins the node model named `a` to the one named `b` in `dir`: Out
// from a to b, In from b to a, Both either way. Names compare byte for byte.
bool link_connects(const RuntimeRelModel& link, std::string_view a, std::string_view b, TraversalDirection dir);

// Copies of every link of the catalog that joins a to b in `dir`, by link name.
std::vector<RuntimeRelModel> links_connecting(const SessionModelCatalog& catalog, std::string_view a,
                                              std::string_view b, TraversalDirection dir);

// Compiles the root filters against the root model, resolves each step's end model and
// link (the link "*" must resolve to exactly one connecting link) and chooses the
// returned variable by the return mode. The query carries no limit and no offset: the
// find pages after filtering. Errors: the filter compilation's, then per step in order
// "unknown traversal end model '<m>'", "unknown traversal link '<l>'", "no link
// connects <a> to <b> in the requested direction", "multiple links connect <a> to <b>;
// use an explicit link name instead of '*'", "link '<l>' does not connect <a> to <b> in
// <Dir> direction"; then "return=edge requires at least one traversal hop" and
// "traversal query requires at least one traversal hop".
Result<CompiledTraversal> compile_traversal(const SessionModelCatalog& catalog, const RuntimeNodeModel& root_model,
                                            const PreparedNodeFind& find);

}  // namespace kiv
