#pragma once

#include <string>
#include <vector>

#include "base/value/graph_value.hpp"

namespace kiv {

// One declared field of a node model or link.
struct RuntimeField {
  std::string name;
  ValueType value_type = ValueType::String;
  bool required = false;

  friend bool operator==(const RuntimeField&, const RuntimeField&) = default;
};

// A node model ("model" at the Python interface). A declared model's label is its name.
struct RuntimeNodeModel {
  std::string name;
  std::string label;
  std::string id_field_name;
  IdType id_type = IdType::Int64;
  ModelOrigin origin = ModelOrigin::Declared;
  std::vector<RuntimeField> fields;

  friend bool operator==(const RuntimeNodeModel&, const RuntimeNodeModel&) = default;
};

// A relationship model ("link" at the Python interface). A declared link's relationship
// type is its name.
struct RuntimeRelModel {
  std::string name;
  std::string rel_type;
  std::string from_model;
  std::string to_model;
  std::string id_field_name;
  IdType id_type = IdType::Int64;
  ModelOrigin origin = ModelOrigin::Declared;
  std::vector<RuntimeField> fields;

  friend bool operator==(const RuntimeRelModel&, const RuntimeRelModel&) = default;
};

}  // namespace kiv
