/*
 * Serves an edge find in two stages: the text options become a prepared find, checked against the
 * catalog, and execute_edge_find runs only when that succeeds.
 */
#include "runtime/session/edge_text_find.hpp"

#include <utility>

#include "runtime/session/find_prepare.hpp"
#include "runtime/session/simple_find.hpp"

namespace kiv {

Result<std::vector<StoredRel>> find_edges_by_text_filters(const RuntimeSession& session, std::string_view link_name,
                                                          TextProps filters) {
  auto prepared = parse_edge_text_filters(session.catalog, link_name, filters);
  if (!prepared) return fail(std::move(prepared.error()));
  return execute_edge_find(session, link_name, *prepared);
}

}  // namespace kiv
