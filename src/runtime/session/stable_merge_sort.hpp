#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kiv {

// A stable sort that stays memory-safe with any comparator: row comparisons may be
// inconsistent (mixed value kinds compare by text, numbers by value), and the library
// sorts are undefined then. Every index here is bounded by the run limits alone and every
// element is moved exactly once per pass, so the result is always a permutation of the
// input; with a consistent strict weak order it is sorted and equal elements keep their
// order. Short runs are insertion-sorted, then merged bottom-up through one buffer.
// T must be default-constructible and movable.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;

  constexpr std::size_t kRun = 16;
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = std::min(n, lo + kRun);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      T moving = std::move(items[i]);
      std::size_t j = i;
      // Move only past strictly greater elements, which keeps equal ones in order.
      while (j > lo && less(moving, items[j - 1])) {
        items[j] = std::move(items[j - 1]);
        --j;
      }
      items[j] = std::move(moving);
    }
  }
  if (n <= kRun) return;

  std::vector<T> buffer(n);
  std::vector<T>* src = &items;
  std::vector<T>* dst = &buffer;
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width);
      const std::size_t hi = std::min(n, mid + width);
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t k = lo;
      // Take from the right run only when it is strictly less: stability.
      while (i < mid && j < hi) {
        if (less((*src)[j], (*src)[i]))
          (*dst)[k++] = std::move((*src)[j++]);
        else
          (*dst)[k++] = std::move((*src)[i++]);
      }
      while (i < mid) (*dst)[k++] = std::move((*src)[i++]);
      while (j < hi) (*dst)[k++] = std::move((*src)[j++]);
    }
    std::swap(src, dst);
  }
  if (src != &items) items.swap(buffer);
}

}  // namespace kiv
