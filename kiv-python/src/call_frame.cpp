/*
 * Binds the arguments of a Python call to named slots, converts single slots to C++ values and
 * guards the session object during the call. Both binders share the same three steps: check the
 * positional count, fill slots by position and then by keyword, and check that nothing required is
 * empty. Converters work on one filled slot each and name the argument in their TypeErrors.
 * BorrowGuard takes the call lock before it touches the borrow counter and gives them back in
 * reverse order.
 */
#include "call_frame.hpp"

#include <vector>

#include "backend/persisted/durable_file.hpp"
#include "base/value/interrupt_check.hpp"
#include "errors.hpp"
#include "numpy_bool.hpp"

namespace kivpy {
namespace {

std::string function_text(const ParamSpec& spec) {
  return std::string(spec.class_name) + "." + spec.method_name + "()";
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

// True means nothing was missing, which lets check_required go on to its next group. Two names
// give, for instance, "C.m() missing 2 required positional arguments: 'a' and 'b'".
bool report_missing(const ParamSpec& spec, const std::vector<const char*>& missing, const char* kind) {
  if (missing.empty()) return true;
  raise_type_error(function_text(spec) + " missing " + std::to_string(missing.size()) + " required " + kind +
                   (missing.size() > 1 ? " arguments: " : " argument: ") + quoted_list(missing));
  return false;
}

// Raises the plain text first and then has it wrapped, so an int given for a text parameter x ends
// as "argument 'x': 'int' object cannot be converted to 'PyString'".
bool refuse(PyObject* arg, const char* name, const char* target) {
  raise_type_error("'" + type_qualname(arg) + "' object cannot be converted to '" + target + "'");
  return wrap_argument_error(name);
}

}  // namespace

namespace {

// Binds one keyword argument; false with the TypeError set when the name is not a
// parameter's or its parameter is already bound.
bool bind_keyword(const ParamSpec& spec, PyObject* key, PyObject* value, BoundArgs& out) {
  std::string_view name;
  if (!PyUnicode_Check(key) || !utf8_view(key, name)) {
    // A failed utf8_view may have left its own exception, which gives way to the TypeError below.
    PyErr_Clear();
    raise_type_error(function_text(spec) + " keywords must be strings");
    return false;
  }
  // SIZE_MAX marks "not found" and also stops both loops. Keyword-only slots follow the positional
  // ones: with 2 positional parameters, the second keyword-only one has slot 3.
  std::size_t slot = SIZE_MAX;
  for (std::size_t i = 0; i < spec.n_keyword_only && slot == SIZE_MAX; ++i)
    if (name == spec.keyword_only[i]) slot = spec.n_positional + i;
  for (std::size_t i = 0; i < spec.n_positional && slot == SIZE_MAX; ++i)
    if (name == spec.positional[i]) slot = i;
  if (slot == SIZE_MAX) {
    raise_type_error(function_text(spec) + " got an unexpected keyword argument '" + std::string(name) + "'");
    return false;
  }
  // Filled either by position or by an earlier keyword; both count as a repeat.
  if (out.slots[slot]) {
    raise_type_error(function_text(spec) + " got multiple values for argument '" + std::string(name) + "'");
    return false;
  }
  out.slots[slot] = value;
  return true;
}

bool check_positional_count(const ParamSpec& spec, std::size_t given) {
  // Keeps the copy loops of the binders within the positional slots, so it has to run before them.
  // With 1 required of 4 and 5 given, the text reads "takes from 1 to 4 positional arguments but 5
  // were given".
  if (given <= spec.n_positional) return true;
  std::string text = function_text(spec) + " takes ";
  if (spec.n_required == spec.n_positional)
    text += std::to_string(spec.n_positional);
  else
    text += "from " + std::to_string(spec.n_required) + " to " + std::to_string(spec.n_positional);
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
  raise_type_error(text);
  return false;
}

bool check_required(const ParamSpec& spec, const BoundArgs& out) {
  // A first pass only tests, so a complete call builds no list of names. Missing positional
  // arguments are reported alone; keyword-only ones are named only when no positional one is
  // missing.
  bool complete = true;
  for (std::size_t i = 0; i < spec.n_required; ++i) complete = complete && out.slots[i] != nullptr;
  for (std::size_t i = 0; i < spec.n_keyword_only; ++i)
    complete = complete && (!spec.keyword_required[i] || out.slots[spec.n_positional + i] != nullptr);
  if (complete) return true;
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < spec.n_required; ++i)
    if (!out.slots[i]) missing.push_back(spec.positional[i]);
  if (!report_missing(spec, missing, "positional")) return false;
  missing.clear();
  for (std::size_t i = 0; i < spec.n_keyword_only; ++i)
    if (spec.keyword_required[i] && !out.slots[spec.n_positional + i]) missing.push_back(spec.keyword_only[i]);
  return report_missing(spec, missing, "keyword");
}

}  // namespace

bool bind_arguments(const ParamSpec& spec, PyObject* args, PyObject* kwargs, BoundArgs& out) {
  // A null args tuple counts as no positional arguments. The items taken from the tuple and the
  // dict are borrowed references, so no slot is ever released here.
  const std::size_t given = args ? static_cast<std::size_t>(PyTuple_Size(args)) : 0;
  if (!check_positional_count(spec, given)) return false;
  for (std::size_t i = 0; i < given; ++i)
    out.slots[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value))
      if (!bind_keyword(spec, key, value, out)) return false;
  }
  return check_required(spec, out);
}

bool bind_fast_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         BoundArgs& out) {
  const auto given = static_cast<std::size_t>(nargs);
  if (!check_positional_count(spec, given)) return false;
  for (std::size_t i = 0; i < given; ++i) out.slots[i] = args[i];
  if (kwnames) {
    // Keyword values sit right behind the positional ones: with nargs 2, the value for kwnames[0]
    // is args[2].
    const Py_ssize_t n = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!bind_keyword(spec, PyTuple_GetItem(kwnames, i), args[nargs + i], out)) return false;
  }
  return check_required(spec, out);
}

bool wrap_argument_error(const char* name) {
  // Needs a pending exception. One that is not a TypeError, such as KeyboardInterrupt, must reach
  // the caller unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Fetching clears the pending error and hands over its references; normalizing makes sure
  // `value` is an exception instance, which both str() and the cause lookup rely on.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef type_ref = PyRef::steal(type), value_ref = PyRef::steal(value), tb_ref = PyRef::steal(traceback);
  PyRef message = PyRef::steal(value ? PyObject_Str(value) : nullptr);
  std::string_view text;
  if (!message || !utf8_view(message.get(), text)) return false;
  std::string wrapped = std::string("argument '") + name + "': " + std::string(text);
  PyRef wrapped_text =
      PyRef::steal(PyUnicode_FromStringAndSize(wrapped.data(), static_cast<Py_ssize_t>(wrapped.size())));
  if (!wrapped_text) return false;
  PyRef error = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, wrapped_text.get(), nullptr));
  if (!error) return false;
  if (PyObject* cause = PyException_GetCause(value)) PyException_SetCause(error.get(), cause);  // steals cause
  PyErr_SetObject(PyExc_TypeError, error.get());
  return false;
}

bool convert_text_arg(PyObject* arg, const char* name, std::string& out) {
  if (!PyUnicode_Check(arg)) return refuse(arg, name, "PyString");
  std::string_view text;
  if (!utf8_view(arg, text)) return wrap_argument_error(name);
  out.assign(text);
  return true;
}

bool convert_path_arg(PyObject* arg, const char* name, std::string& out) {
  if (!convert_text_arg(arg, name, out)) return false;
  // `out` already holds the text at this point, so callers must go by the return value and not by
  // `out`.
  if (kiv::path_holds_nul(out)) {
    raise_kiv_error(std::string("argument '") + name + "': path contains a NUL byte");
    return false;
  }
  return true;
}

bool convert_bool_arg(PyObject* arg, const char* name, bool& out) {
  // True and False are single objects, so identity settles the common case without any type
  // inspection.
  if (arg == Py_True || arg == Py_False) {
    out = arg == Py_True;
    return true;
  }
  // An exception outside Exception raised while the type is inspected propagates as it is.
  const bool numpy_bool = is_numpy_bool(arg);
  // Checked before the answer is used, because a false result may also mean that the inspection
  // raised.
  if (PyErr_Occurred()) return wrap_argument_error(name);
  if (!numpy_bool) return refuse(arg, name, "PyBool");
  // Looked up on the type, as the interpreter does for special methods, so an attribute set on the
  // instance has no effect.
  PyRef method = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(arg)), "__bool__"));
  if (!method) {
    if (!discard_ordinary_exception()) return false;
    raise_type_error("object of type '" + type_qualname(arg) + "' does not define a '__bool__' conversion");
    return wrap_argument_error(name);
  }
  auto value = call_type_bool(arg);
  // No value can mean a raised exception or merely no usable result; only the second is turned
  // into a refusal here.
  if (!value) return PyErr_Occurred() ? wrap_argument_error(name) : refuse(arg, name, "PyBool");
  out = *value;
  return true;
}

bool convert_dict_arg(PyObject* arg, const char* name, PyObject*& out) {
  if (!PyDict_Check(arg)) return refuse(arg, name, "PyDict");
  out = arg;
  return true;
}

BorrowGuard::~BorrowGuard() {
  // A guard that never acquired, or whose acquire failed, has nothing to give back.
  if (!obj_) return;
  if (kind_ == Borrow::Exclusive) {
    obj_->borrow_flag = 0;
  } else {
    --obj_->borrow_flag;
  }
  // Comes last: once the lock is given up another thread may enter, and it must find the counter
  // already restored.
  obj_->calls.leave();
}

// Use a guard for one acquire only, since it remembers a single borrow. It keeps a plain pointer
// without a reference, so the caller must keep the receiver alive until the guard is gone.
bool BorrowGuard::acquire(PyObject* receiver, PyTypeObject* cls, const char* class_name, Borrow kind) {
  if (!cls) {
    PyErr_Clear();
    raise_internal_fault((std::string("failed to create type object for ") + class_name).c_str());
    return false;
  }
  // Must precede the cast below, which would otherwise read a foreign object's memory as a
  // SessionObject.
  if (!PyObject_TypeCheck(receiver, cls)) {
    raise_type_error("'" + type_qualname(receiver) + "' object cannot be converted to '" + class_name + "'");
    return false;
  }
  auto* obj = reinterpret_cast<SessionObject*>(receiver);
  const char* borrowed = kind == Borrow::Shared ? "Already mutably borrowed" : "Already borrowed";
  switch (obj->calls.enter()) {
    case CallLock::Entry::Entered:
      break;
    case CallLock::Entry::Busy:
      PyErr_SetString(PyExc_RuntimeError, borrowed);
      return false;
    case CallLock::Entry::HolderGone:
      PyErr_SetString(PyExc_RuntimeError, "session was in use by another thread when the process forked");
      return false;
    case CallLock::Entry::HolderStopped:
      PyErr_SetString(PyExc_RuntimeError, "session was in use by a thread that the interpreter stopped at exit");
      return false;
    case CallLock::Entry::Interrupted:
      // The interrupt check normally leaves its exception (KeyboardInterrupt) pending.
      if (!PyErr_Occurred()) raise_kiv_error(kiv::kInterruptedText);
      return false;
  }
  // This thread holds the call lock: the counter counts its own calls only.
  if (kind == Borrow::Shared ? obj->borrow_flag == -1 : obj->borrow_flag != 0) {
    // obj_ is still unset, so the destructor would not give up the lock; it has to be done here.
    obj->calls.leave();
    PyErr_SetString(PyExc_RuntimeError, borrowed);
    return false;
  }
  // From 0, a shared borrow gives 1 and a nested one 2, and an exclusive request is then refused;
  // an exclusive borrow goes from 0 to -1 and refuses both kinds.
  obj->borrow_flag = kind == Borrow::Shared ? obj->borrow_flag + 1 : -1;
  obj_ = obj;
  kind_ = kind;
  return true;
}

}  // namespace kivpy
