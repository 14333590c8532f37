/*
 * Checks the names of a declared model and, once all pass, assembles the node or link model from
 * them. Both builders apply the name rules first and then check_fields, which puts each field
 * through validate_field_name and looks for repeats; the first failure is returned and no model is
 * built. The code works on its arguments alone, so whether a name is still free in a session is
 * settled later, by the catalog's insert functions.
 */
#include "runtime/catalog/model_rules.hpp"

#include <set>

namespace kiv {
namespace {

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_letter(char c) { return is_ascii_upper(c) || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// An empty name passes here, so callers reject emptiness themselves.
bool all_name_chars(std::string_view name) {
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

// Field names must be valid and unique among themselves and the id field; the first
// entry whose name was seen before is reported.
Status check_fields(const std::string& id_field, const std::vector<RuntimeField>& fields) {
  // The set holds views into id_field and the fields' own strings, so the builders may move those
  // strings only after this check has returned. Starting with id_field in the set makes a field
  // that repeats it fail: with id field "key" and fields "age", "key", the insert of the field
  // "key" is refused and reported.
  std::set<std::string_view> seen{id_field};
  for (const RuntimeField& field : fields) {
    if (auto ok = validate_field_name(field.name); !ok) return ok;
    if (!seen.insert(field.name).second)
      return fail(BackendError::constraint("field '" + field.name + "' is defined more than once"));
  }
  return {};
}

}  // namespace

// A first byte outside A-Z also covers a multi-byte first character: its lead byte is
// never an ASCII capital.
Status validate_model_name(std::string_view name) {
  if (name.empty()) return fail(BackendError::constraint("model name cannot be empty"));
  // front() on an empty view is undefined behaviour, so the empty check has to stay above this
  // one.
  if (!is_ascii_upper(name.front()))
    return fail(BackendError::constraint("model name must be PascalCase and start with an uppercase letter"));
  if (!all_name_chars(name))
    return fail(BackendError::constraint("model name must contain only ASCII letters, digits, or underscores"));
  return {};
}

Status validate_field_name(std::string_view name) {
  // The comparison is exact, so "Id" and "ID" are accepted.
  if (name == "id") return fail(BackendError::constraint("field name 'id' is reserved and cannot be used"));
  if (name.empty()) return fail(BackendError::constraint("field name cannot be empty"));
  if (!is_ascii_letter(name.front()) && name.front() != '_')
    return fail(BackendError::constraint("field name must start with a letter or underscore"));
  if (!all_name_chars(name))
    return fail(BackendError::constraint("field name must contain only ASCII letters, digits, or underscores"));
  return {};
}

Result<RuntimeNodeModel> build_node_model(std::string name, std::string id_field, IdType id_type,
                                          std::vector<RuntimeField> fields) {
  if (auto ok = validate_model_name(name); !ok) return fail(std::move(ok.error()));
  if (auto ok = validate_field_name(id_field); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_fields(id_field, fields); !ok) return fail(std::move(ok.error()));
  RuntimeNodeModel model;
  // The label is copied before the name is moved away; in the other order it would be taken from a
  // moved-from string.
  model.label = name;
  model.name = std::move(name);
  model.id_field_name = std::move(id_field);
  model.id_type = id_type;
  model.origin = ModelOrigin::Declared;
  model.fields = std::move(fields);
  return model;
}

Result<RuntimeRelModel> build_rel_model(std::string name, std::string from_model, std::string to_model,
                                        std::string id_field, IdType id_type, std::vector<RuntimeField> fields) {
  if (auto ok = validate_model_name(name); !ok) return fail(std::move(ok.error()));
  if (auto ok = validate_model_name(from_model); !ok) return fail(std::move(ok.error()));
  if (auto ok = validate_model_name(to_model); !ok) return fail(std::move(ok.error()));
  if (auto ok = validate_field_name(id_field); !ok) return fail(std::move(ok.error()));
  if (auto ok = check_fields(id_field, fields); !ok) return fail(std::move(ok.error()));
  RuntimeRelModel link;
  link.rel_type = name;
  link.name = std::move(name);
  link.from_model = std::move(from_model);
  link.to_model = std::move(to_model);
  link.id_field_name = std::move(id_field);
  link.id_type = id_type;
  link.origin = ModelOrigin::Declared;
  link.fields = std::move(fields);
  return link;
}

}  // namespace kiv
