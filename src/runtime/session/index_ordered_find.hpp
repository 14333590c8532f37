#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/shared_graph_store.hpp"
#include "base/value/find_request.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/filter_compile.hpp"

namespace kiv {

// An ordered, limited node find read through the label-property index: the nodes of
// the model's label are visited in the order of the one order field's keys and the walk
// stops once offset + limit of them pass the filters. Only taken where that order is
// exactly the order the stable sort of the find's rows (ascending ids) gives:
// - one order item, on a property (not the id);
// - every node carrying the label holds an indexed value under the property (the
//   range's ids number the labelled nodes), so no node lacks it and none holds an
//   array or an object;
// - all keys are booleans, all integers or all strings, kinds under which keys order
//   exactly as the sort compares values (numbers exactly, strings by bytes) and equal
//   values share one key; the ids of a key ascend, as ties keep their order, also when
//   the keys are walked in descending order.
// Stale property indexes are rebuilt first, as a seek does. The order fields must have
// been checked. Returns the window's nodes in order, or none when the road is not taken
// (the caller then sorts). The pointers are read while `locked` exists.
std::optional<std::vector<const StoredNode*>> index_ordered_window(const LockedStore& locked,
                                                                    const RuntimeNodeModel& model,
                                                                    const std::vector<CompiledFilter>& filters,
                                                                    const std::vector<OrderItem>& order,
                                                                    std::optional<std::uint64_t> offset,
                                                                    std::optional<std::uint64_t> limit);

}  // namespace kiv
