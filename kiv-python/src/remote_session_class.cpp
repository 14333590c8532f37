/*
 * Fills ParamSpec values from lists of parameter names, with make_find_params passing its fixed
 * find signature through make_params.
 */
#include "remote_session_class.hpp"

namespace kivpy {

ParamSpec make_params(const char* class_name, const char* method, std::initializer_list<const char*> positional,
                      std::size_t required, std::initializer_list<const char*> keyword_only) {
  ParamSpec spec{class_name, method};
  // The counter is both write index and final count: model_name and filters go to slots 0 and 1,
  // leaving n_positional at 2.
  for (const char* name : positional) spec.positional[spec.n_positional++] = name;
  spec.n_required = required;
  for (const char* name : keyword_only) spec.keyword_only[spec.n_keyword_only++] = name;
  return spec;
}

ParamSpec make_find_params(const char* class_name, const char* method) {
  return make_params(class_name, method, {"model_name", "filters"}, 1,
                     {"via", "end_filters", "edge_filters", "return_", "order", "limit", "offset"});
}

}  // namespace kivpy
