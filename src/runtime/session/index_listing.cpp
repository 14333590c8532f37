/*
 * Builds the JSON listing of the system indexes and translates between index names and access
 * paths. The definitions and lookups come from the backend's system index table, so the code here
 * holds no state.
 */
#include "runtime/session/index_listing.hpp"

#include <string>

#include "backend/plan/system_indexes.hpp"

namespace kiv {

GraphValue describe_indexes() {
  GraphArray indexes;
  for (const IndexDescriptor& index : system_index_definitions()) indexes.push_back(index_descriptor_to_json(index));
  GraphObject note;
  note.emplace("durability",
               GraphValue::string("system index contents are backend-maintained derived acceleration structures, "
                                  "not durable source-of-truth data"));
  note.emplace("user_defined_indexes", GraphValue::string("future_work"));
  GraphObject listing;
  listing.emplace("indexes", GraphValue::array(std::move(indexes)));
  listing.emplace("note", GraphValue::object(std::move(note)));
  return GraphValue::object(std::move(listing));
}

std::vector<AccessPath> index_access_paths(const std::vector<std::string_view>& names) {
  std::vector<AccessPath> paths;
  // A name that is no system index gives no path, so the result can be shorter than the input; a
  // name given twice gives its path twice.
  for (std::string_view name : names)
    if (auto path = system_index_number(name)) paths.push_back(*path);
  return paths;
}

std::optional<std::string_view> index_of_access_path(std::optional<AccessPath> path) {
  if (!path) return std::nullopt;
  return system_index_for_access_path(*path);
}

}  // namespace kiv
