/*
 * Turns text filters into typed ones and tests stored properties against them. Each filter's field
 * is looked up among the declared fields of the model or link and its text is coerced to that
 * field's type, which matters because equality compares the kind of a value first. Compiled
 * filters keep the order of the request, and the first bad one ends the compile with its error.
 */
#include "runtime/session/filter_compile.hpp"

#include <algorithm>

#include "base/value/filter_predicate.hpp"
#include "runtime/catalog/value_coercion.hpp"

namespace kiv {
namespace {

Result<std::vector<CompiledFilter>> compile_filters(const std::vector<TextFilter>& filters,
                                                    const std::vector<RuntimeField>& fields,
                                                    std::string_view owner_kind, const std::string& owner_name) {
  std::vector<CompiledFilter> compiled;
  compiled.reserve(filters.size());
  for (const TextFilter& filter : filters) {
    auto field =
        std::find_if(fields.begin(), fields.end(), [&](const RuntimeField& f) { return f.name == filter.field; });
    if (field == fields.end())
      return fail(BackendError::constraint("unknown field '" + filter.field + "' for " + std::string(owner_kind) +
                                           " '" + owner_name + "'"));
    auto value = coerce_field_value(field->value_type, filter.value);
    if (!value) return fail(std::move(value.error()));
    compiled.push_back(CompiledFilter{filter.field, filter.op, std::move(*value)});
  }
  return compiled;
}

}  // namespace

Result<std::vector<CompiledFilter>> compile_node_filters(const std::vector<TextFilter>& filters,
                                                         const RuntimeNodeModel& model) {
  return compile_filters(filters, model.fields, "model", model.name);
}

Result<std::vector<CompiledFilter>> compile_link_filters(const std::vector<TextFilter>& filters,
                                                         const RuntimeRelModel& link) {
  return compile_filters(filters, link.fields, "link", link.name);
}

bool filter_matches(const Props& props, const CompiledFilter& filter) {
  const auto it = props.find(filter.field);
  // A missing property fails under every operator, Ne included: a filter asking for an age other
  // than 5 drops a row that has no age.
  return it != props.end() && filter_value_holds(it->second, filter.op, filter.value);
}

bool row_matches_filters(const Props& props, const std::vector<CompiledFilter>& filters) {
  for (const CompiledFilter& filter : filters)
    if (!filter_matches(props, filter)) return false;
  // Also reached with no filters at all, so an empty list keeps every row.
  return true;
}

}  // namespace kiv
