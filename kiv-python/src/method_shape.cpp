#include "method_shape.hpp"

#include <deque>

namespace kivpy {
namespace {

void append_param(std::string& out, const Param& param) {
  if (out.size() > 1) out += ", ";
  out += param.name;
  if (param.default_text != nullptr) {
    out += "=";
    out += param.default_text;
  }
}

}  // namespace

std::string text_signature(const MethodShape& shape, bool receiver) {
  std::string out = receiver ? "($self" : "(";
  for (std::size_t i = 0; i < shape.n_positional; ++i) append_param(out, shape.positional[i]);
  if (shape.n_keyword_only > 0) out += out.size() > 1 ? ", *" : "*";
  for (std::size_t i = 0; i < shape.n_keyword_only; ++i) append_param(out, shape.keyword_only[i]);
  return out + ")";
}

const char* signature_doc(const char* name, const MethodShape& shape, bool receiver) {
  // The type and method tables keep pointers to these texts for as long as the
  // interpreter runs; a deque never moves what it holds.
  static std::deque<std::string> docs;
  return docs.emplace_back(name + text_signature(shape, receiver) + "\n--\n\n").c_str();
}

}  // namespace kivpy
