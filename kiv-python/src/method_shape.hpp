#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace kivpy {

// One parameter as the text signature shows it: its name and, for an optional one, the
// text of its default ("None", "True", "\"summary\"").
struct Param {
  const char* name = nullptr;
  const char* default_text = nullptr;
};

// The parameters of one method or constructor, written once: the argument binder reads
// them (call_frame.hpp) and the text signature is made of them. The positional-or-keyword
// parameters come first, the required ones (without a default) leading; then the
// keyword-only ones, each required when it has no default.
struct MethodShape {
  const char* name = nullptr;  // "__new__" for a constructor
  std::array<Param, 8> positional{};
  std::size_t n_positional = 0;
  std::array<Param, 8> keyword_only{};
  std::size_t n_keyword_only = 0;
};

constexpr MethodShape method_shape(const char* name, std::initializer_list<Param> positional = {},
                                   std::initializer_list<Param> keyword_only = {}) {
  MethodShape shape{name};
  for (const Param& param : positional) shape.positional[shape.n_positional++] = param;
  for (const Param& param : keyword_only) shape.keyword_only[shape.n_keyword_only++] = param;
  return shape;
}

// The text signature: "($self, model_name, values=None)" for a method, and for a
// constructor (`receiver` false) "(*, uri, user, password)".
std::string text_signature(const MethodShape& shape, bool receiver);

// The docstring that carries `name` with the text signature and nothing else
// ("<name><signature>\n--\n\n"), kept for the life of the process.
const char* signature_doc(const char* name, const MethodShape& shape, bool receiver);

}  // namespace kivpy
