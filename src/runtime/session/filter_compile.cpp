#include "runtime/session/filter_compile.hpp"

#include <algorithm>

#include "runtime/catalog/value_coercion.hpp"

namespace kiv {
namespace {

Result<std::vector<CompiledFilter>> compile_filters(const std::vector<TextFilter>& filters,
                                                    const std::vector<RuntimeField>& fields,
                                                    std::string_view owner_kind, const std::string& owner_name) {
  std::vector<CompiledFilter> compiled;
  compiled.reserve(filters.size());
  for (const TextFilter& filter : filters) {
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const RuntimeField& f) { return f.name == filter.field; });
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
  auto it = props.find(filter.field);
  if (it == props.end()) return false;
  const GraphValue& p = it->second;
  const GraphValue& v = filter.value;
  // GraphValue equality keeps the kinds apart (1 is not 1.0) and compares floats as
  // floats (0.0 equals -0.0).
  switch (filter.op) {
    case FilterOp::Eq: return p == v;
    case FilterOp::Ne: return !(p == v);
    case FilterOp::Contains:
      return p.is_string() && v.is_string() && p.as_string().find(v.as_string()) != std::string::npos;
    case FilterOp::Gt:
    case FilterOp::Ge:
    case FilterOp::Lt:
    case FilterOp::Le:
      break;
  }
  if (!p.is_number() || !v.is_number()) return false;
  const double a = p.number_as_f64();
  const double b = v.number_as_f64();
  switch (filter.op) {
    case FilterOp::Gt: return a > b;
    case FilterOp::Ge: return a >= b;
    case FilterOp::Lt: return a < b;
    case FilterOp::Le: return a <= b;
    default: return false;
  }
}

bool row_matches_filters(const Props& props, const std::vector<CompiledFilter>& filters) {
  for (const CompiledFilter& filter : filters)
    if (!filter_matches(props, filter)) return false;
  return true;
}

}  // namespace kiv
