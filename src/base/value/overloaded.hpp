#pragma once

namespace kiv {

// A visitor made of several lambdas, one per alternative of a std::variant.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelt out for compilers without the implicit aggregate deduction guide (clang 16).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace kiv
