#pragma once

#include "method_frame.hpp"

namespace kivpy {

// Builds a parameter description for a method of `class_name` from its positional
// parameters and keyword-only parameters (all keyword-only ones optional).
ParamSpec make_params(const char* class_name, const char* method, std::initializer_list<const char*> positional,
                      std::size_t required, std::initializer_list<const char*> keyword_only = {});

// The parameters shared by every node_find-like method.
ParamSpec make_find_params(const char* class_name, const char* method);

}  // namespace kivpy
