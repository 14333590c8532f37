#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value/find_request.hpp"
#include "call_frame.hpp"

namespace kivpy {

// The nine arguments of the node-find family after the frame's type checks: the model
// name, the three filter dicts (or nullptr), `via` as given, `return_` and `order` texts,
// `limit` and `offset`.
struct NodeFindArgs {
  std::string model_name;
  PyObject* filters = nullptr;
  PyObject* via = nullptr;
  PyObject* end_filters = nullptr;
  PyObject* edge_filters = nullptr;
  std::optional<std::string> return_;
  std::optional<std::string> order;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;

  // The keyword road is taken when any keyword option is given and not None.
  bool has_keyword_options() const { return via || end_filters || edge_filters || return_ || order || limit || offset; }
};

// Checks and reads the arguments bound to (model_name, filters, *, via, end_filters,
// edge_filters, return_, order, limit, offset), in the order the methods fix.
bool convert_node_find_args(const BoundArgs& args, NodeFindArgs& out);

// Builds the request of the keyword road; every filter key is a property filter.
std::optional<kiv::NodeFindRequest> parse_find_arguments(const NodeFindArgs& args);

// The filters of the edge-find explain and profile methods: (key, value text) pairs in
// ascending byte order of the key.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_graph_value_filters(PyObject* dict);

}  // namespace kivpy
