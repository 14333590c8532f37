#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "base/value/find_request.hpp"

namespace kiv {

// The find carried by the dispatcher's query, explain and profile requests. It is moved
// as a whole into the operation that receives it.
struct FindRequest {
  struct Node {
    NodeFindRequest request;
    friend bool operator==(const Node&, const Node&) = default;
  };
  struct Edge {
    EdgeFindRequest request;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  // A node find whose rows come from its traversal steps.
  struct Traversal {
    NodeFindRequest request;
    friend bool operator==(const Traversal&, const Traversal&) = default;
  };

  // The alternatives in their fixed order; index() is the kind code.
  using Variant = std::variant<Node, Edge, Traversal>;

  Variant find;

  FindRequest() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, FindRequest>)FindRequest(T&& alternative)
      : find(std::forward<T>(alternative)) {}

  friend bool operator==(const FindRequest&, const FindRequest&) = default;
};

}  // namespace kiv
