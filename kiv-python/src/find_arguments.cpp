/*
 * Turns the arguments of a find call into the engine's request in two stages.
 * convert_node_find_args checks the bound arguments in slot order and settles the simple ones;
 * parse_find_arguments then reads the contents of the dicts, the via steps and the order and
 * return texts. Reading a value can run the caller's Python code, so containers are either walked
 * in a way that stands their being changed or copied first. A stage that fails leaves a Python
 * exception pending, and its partly filled output is not to be used.
 */
#include "find_arguments.hpp"

#include <map>
#include <set>

#include "base/value/find_options.hpp"
#include "dict_keys.hpp"
#include "errors.hpp"
#include "py_ref.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

// Leaves null for an omitted dict, which parse_filter_dict reads as no filters.
bool convert_optional_dict(PyObject* arg, const char* name, PyObject*& out) {
  out = nullptr;
  return is_omitted(arg) || convert_dict_arg(arg, name, out);
}

bool convert_optional_text(PyObject* arg, const char* name, std::optional<std::string>& out) {
  if (is_omitted(arg)) return true;
  // Only a given argument fills the optional. This matters for order: an omitted one means no
  // ordering, while an empty text is refused by parse_order.
  out.emplace();
  return convert_text_arg(arg, name, *out);
}

// An unsigned 64-bit integer through the interpreter's own conversion (OverflowError for
// negative or too large values).
bool convert_optional_u64(PyObject* arg, const char* name, std::optional<std::uint64_t>& out) {
  if (is_omitted(arg)) return true;
  // Takes ints and objects with __index__; a float such as 10.0 is refused rather than cut to an
  // integer.
  PyRef index = PyRef::steal(PyNumber_Index(arg));
  if (!index) return wrap_argument_error(name);
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The error value equals 18446744073709551615, which is also a valid argument, so only a pending
  // exception marks a failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return wrap_argument_error(name);
  out = value;
  return true;
}

// A str key as UTF-8; "mapping keys must be strings" otherwise.
bool read_filter_key(PyObject* key, std::string& out) {
  std::string_view text;
  if (PyUnicode_Check(key) && utf8_view(key, text)) {
    out.assign(text);
    return true;
  }
  // A key that cannot be encoded gets the same message as a key that is no str, but an exception
  // outside Exception, such as KeyboardInterrupt, is kept.
  if (PyErr_Occurred() && !discard_ordinary_exception()) return false;
  raise_type_error("mapping keys must be strings");
  return false;
}

// Walks a dict's items: in place when no value's conversion can run Python code,
// otherwise over a snapshot (the code could change the dict).
template <class Visit>
bool for_each_item(PyObject* dict, Visit&& visit) {
  // PyDict_Next lends its keys and values and must not see the dict resized during the walk, which
  // holds only as long as the visitor runs no Python code.
  if (holds_plain_values(dict)) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value))
      if (!visit(key, value)) return false;
    return true;
  }
  PyRef items = PyRef::steal(PyDict_Items(dict));
  if (!items) return false;
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Borrowed from the snapshot, which keeps each key and value alive even if the visitor's code
    // removes it from the dict.
    PyObject* item = PyList_GetItem(items.get(), i);
    if (!visit(PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1))) return false;
  }
  return true;
}

bool parse_filter_dict(PyObject* dict, std::vector<kiv::FindFilter>& out) {
  if (!dict) return true;
  return for_each_item(dict, [&](PyObject* key, PyObject* value) {
    std::string text;
    if (!read_filter_key(key, text)) return false;
    auto json = py_to_json(value);
    if (!json) return false;
    auto [field, op] = kiv::split_filter_key(text);
    // The key's text lives only for this visit, so the filter gets its own copy of the field.
    // Filters keep the dict's order.
    out.push_back(kiv::FindFilter{std::string(field), std::move(*json), op});
    return true;
  });
}

// The text of one entry of a via dict, viewed in the str `value` holds: a later lookup
// may run code that changes the dict, so the str is held, not borrowed.
std::optional<std::string_view> via_entry_str(PyObject* dict, DictKey key_name, const char* key, PyRef& value) {
  // Uses the shared key str, so a lookup need not build one. The plain text of the key serves only
  // for the messages.
  PyObject* name = dict_key(key_name);
  if (!name) return std::nullopt;
  value = PyRef::borrow(PyDict_GetItemWithError(dict, name));
  if (!value) {
    if (!PyErr_Occurred()) raise_type_error(std::string("via entries require key '") + key + "'");
    return std::nullopt;
  }
  std::string_view text;
  if (!PyUnicode_Check(value.get()) || !utf8_view(value.get(), text)) {
    // A value that is no str arrives here with nothing pending and goes straight to the TypeError.
    if (PyErr_Occurred() && !discard_ordinary_exception()) return std::nullopt;
    raise_type_error(std::string("via entry '") + key + "' must be a string");
    return std::nullopt;
  }
  return text;
}

// One entry of `via` as a step.
bool parse_via_step(PyObject* item, std::vector<kiv::ViaStep>& out) {
  if (!PyDict_Check(item)) {
    raise_type_error("via entries must be dicts with 'dir', 'link', and 'model' keys");
    return false;
  }
  // These hold the strs that the three views point into, so they must live until the step has
  // copied its texts.
  PyRef dir_text, link_text, model_text;
  auto dir = via_entry_str(item, DictKey::Dir, "dir", dir_text);
  if (!dir) return false;
  auto link = via_entry_str(item, DictKey::Link, "link", link_text);
  if (!link) return false;
  auto model = via_entry_str(item, DictKey::Model, "model", model_text);
  if (!model) return false;
  kiv::ViaStep step;
  // Directions match exactly and in lower case: "out" and "outgoing" give the same step, while
  // "OUT" is refused.
  if (*dir == "out" || *dir == "outgoing")
    step.dir = kiv::TraversalDirection::Out;
  else if (*dir == "in" || *dir == "incoming")
    step.dir = kiv::TraversalDirection::In;
  else if (*dir == "both")
    step.dir = kiv::TraversalDirection::Both;
  else {
    raise_type_error("via direction must be one of: out, in, both");
    return false;
  }
  // "*" stands for any link and leaves step.link unset; another text is copied as the link's name.
  if (*link != "*") step.link = std::string(*link);
  step.model = std::string(*model);
  out.push_back(std::move(step));
  return true;
}

bool parse_via(PyObject* via, std::vector<kiv::ViaStep>& out) {
  if (!via) return true;
  // Only an exact list: a subclass may define its own iteration, so it goes through the iterator
  // below.
  if (PyList_CheckExact(via)) {
    // A list, the usual form, is read by position without an iterator. Each entry is
    // held while it is read and the length is read anew for every position, as the
    // list's iterator would, since reading an entry may run code that changes the list.
    out.reserve(static_cast<std::size_t>(PyList_Size(via)));
    for (Py_ssize_t i = 0; i < PyList_Size(via); ++i) {
      const PyRef item = PyRef::borrow(PyList_GetItem(via, i));
      if (!parse_via_step(item.get(), out)) return false;
    }
    return true;
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(via));
  if (!iterator) {
    // An object that cannot be iterated gets the message about the expected form; an exception
    // such as KeyboardInterrupt is passed on unchanged.
    if (!discard_ordinary_exception()) return false;
    raise_type_error("via must be a list of dicts with 'dir', 'link', and 'model' keys");
    return false;
  }
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!parse_via_step(item.get(), out)) return false;
  }
  // The loop also ends when the iterator raises, so a pending exception means the steps read so
  // far are not the whole path.
  return !PyErr_Occurred();
}

// Reads one piece per round. "name:asc,age:desc" gives first the piece "name:asc", stored with its
// descending flag false, then, with the comma removed, "age:desc" with the flag true. An empty
// text or a trailing comma yields a piece without a colon and is refused.
bool parse_order(const std::optional<std::string>& order, std::vector<kiv::OrderItem>& out) {
  if (!order) return true;
  std::set<std::string_view> seen;
  std::string_view rest = *order;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    // The first colon splits the piece, so "a:b:asc" has the field "a" and the direction "b:asc",
    // which is refused below.
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      raise_type_error("order must use order=<field>:asc|desc[,<field>:asc|desc ...]");
      return false;
    }
    std::string_view field = piece.substr(0, colon), direction = piece.substr(colon + 1);
    // The set holds views into the order text, which outlives it, so no field is copied for the
    // check.
    if (!seen.insert(field).second) {
      raise_type_error("duplicate order field '" + std::string(field) + "'");
      return false;
    }
    if (direction != "asc" && direction != "desc") {
      raise_type_error("order direction must be asc or desc");
      return false;
    }
    out.push_back(kiv::OrderItem{std::string(field), direction == "desc"});
    // Has to come before the prefix is removed: without a comma, the position plus one would wrap
    // around to 0 and the loop would read the same piece again.
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// An omitted text leaves the mode unset rather than picking a default here. "rel" is a second
// spelling of "edge".
bool parse_return(const std::optional<std::string>& text, std::optional<kiv::ReturnMode>& out) {
  if (!text) return true;
  if (*text == "end")
    out = kiv::ReturnMode::End;
  else if (*text == "root")
    out = kiv::ReturnMode::Root;
  else if (*text == "edge" || *text == "rel")
    out = kiv::ReturnMode::Edge;
  else {
    raise_type_error("return must be one of: root, end, edge");
    return false;
  }
  return true;
}

}  // namespace

bool convert_node_find_args(const BoundArgs& args, NodeFindArgs& out) {
  // Slots: model_name, filters, via, end_filters, edge_filters, return_, order, limit, offset.
  if (!convert_text_arg(args[0], "model_name", out.model_name)) return false;
  if (!convert_optional_dict(args[1], "filters", out.filters) ||
      !convert_optional_dict(args[3], "end_filters", out.end_filters) ||
      !convert_optional_dict(args[4], "edge_filters", out.edge_filters))
    return false;
  // Passed on unread: whether it is a list of well-formed steps shows only in parse_via.
  out.via = is_omitted(args[2]) ? nullptr : args[2];
  return convert_optional_text(args[5], "return_", out.return_) && convert_optional_text(args[6], "order", out.order) &&
         convert_optional_u64(args[7], "limit", out.limit) && convert_optional_u64(args[8], "offset", out.offset);
}

std::optional<kiv::NodeFindRequest> parse_find_arguments(const NodeFindArgs& args) {
  kiv::NodeFindRequest request;
  request.model_name = args.model_name;
  // Evaluated left to right and stopped at the first failure, so of several bad arguments the one
  // named first here is reported.
  if (!parse_filter_dict(args.filters, request.filters) || !parse_filter_dict(args.end_filters, request.end_filters) ||
      !parse_filter_dict(args.edge_filters, request.edge_filters) || !parse_via(args.via, request.via) ||
      !parse_order(args.order, request.order) || !parse_return(args.return_, request.return_))
    return std::nullopt;
  request.limit = args.limit;
  request.offset = args.offset;
  return request;
}

// A null dict gives an empty vector, while nullopt means failure. The map puts the pairs in byte
// order of their keys, so {"b": 1, "a": 2} comes out with "a" first, whatever order the dict was
// filled in.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_graph_value_filters(PyObject* dict) {
  std::map<std::string, std::string> pairs;
  if (dict && !for_each_item(dict, [&](PyObject* key, PyObject* value) {
        std::string text;
        if (!read_filter_key(key, text)) return false;
        auto value_text = py_to_graph_value_text(value);
        if (!value_text) return false;
        // Should two distinct keys read as the same text, as instances of a str subclass can, the
        // later value wins.
        pairs.insert_or_assign(std::move(text), std::move(*value_text));
        return true;
      }))
    return std::nullopt;
  return std::vector<std::pair<std::string, std::string>>(pairs.begin(), pairs.end());
}

}  // namespace kivpy
