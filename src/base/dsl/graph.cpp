/*
 * Gives query variables their text forms and checks that a query's hops start from variables bound
 * before them. The check walks the clauses once, growing a list of bound node variables, and
 * returns at the first clause that fails.
 */
#include "base/dsl/graph.hpp"

#include <algorithm>
#include <vector>

namespace kiv {

std::string var_plan_text(VarId var) { return "v" + std::to_string(var.value); }

std::string var_debug_text(VarId var) { return "VarId(" + std::to_string(var.value) + ")"; }

const char* var_kind_name(VarKind kind) { return kind == VarKind::Node ? "Node" : "Rel"; }

std::string return_var_debug_text(const ReturnVar& ret) {
  return std::string(var_kind_name(ret.kind)) + "(" + var_debug_text(ret.var) + ")";
}

Status validate_graph_query(const GraphQuery& query) {
  if (query.clauses.empty()) return fail(BackendError::mapping("GraphQuery has no match clauses"));
  const auto* root = std::get_if<NodeMatch>(&query.clauses.front());
  if (root == nullptr) return fail(BackendError::mapping("GraphQuery must start with NodeMatch"));

  // Binding follows clause order; a hop's relationship variable binds no node. A query
  // has a handful of variables, so a list searched in turn serves.
  std::vector<VarId> bound{root->var};
  bound.reserve(query.clauses.size());
  for (std::size_t i = 1; i < query.clauses.size(); ++i) {
    if (const auto* node = std::get_if<NodeMatch>(&query.clauses[i])) {
      bound.push_back(node->var);
      continue;
    }
    const auto& hop = std::get<HopMatch>(query.clauses[i]);
    // The start is looked up before this hop's end is added, so a hop cannot bind its own start:
    // after root v0, a hop from v1 to v1 fails.
    if (std::find(bound.begin(), bound.end(), hop.start) == bound.end())
      return fail(BackendError::mapping("HopMatch.start " + var_debug_text(hop.start) + " not bound before hop"));
    bound.push_back(hop.end);
  }
  return {};
}

}  // namespace kiv
