#pragma once

#include <Python.h>

#include <string_view>

namespace kivpy {

// The fixed keys of the record dicts the binding returns, and of the traversal step
// dicts it reads.
enum class DictKey { Id, Labels, Props, Type, From, To, Dir, Link, Model };

// The key's interned str, made once and kept for the life of the process (borrowed).
// Null with a Python exception set when it cannot be made.
PyObject* dict_key(DictKey key);

// A new reference to a str holding `name`. Property names (a model's field names) are
// made once and reused for every dict; past a fixed number of distinct names, fresh
// strs are made instead, so the cache stays small whatever names a graph holds.
PyObject* property_key(std::string_view name);

}  // namespace kivpy
