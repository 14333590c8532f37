#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace kiv {

// A relationship type or node label as stored: a pointer to the one copy of its text in
// a process-wide pool that only grows, so a record pays eight bytes for its name and
// two names are equal exactly when their pointers are. The text is read as a
// `const std::string&`; making a name from text finds or adds it in the pool. The pool
// never frees a name, so a handle stays valid for the life of the process.
class InternedName {
 public:
  InternedName() noexcept : text_(&empty_text()) {}
  InternedName(std::string_view text) : text_(intern(text)) {}  // NOLINT(google-explicit-constructor)
  InternedName(const std::string& text) : text_(intern(text)) {}  // NOLINT(google-explicit-constructor)
  InternedName(const char* text) : text_(intern(std::string_view(text))) {}  // NOLINT(google-explicit-constructor)

  const std::string& str() const noexcept { return *text_; }
  operator const std::string&() const noexcept { return *text_; }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const noexcept { return *text_; }  // NOLINT(google-explicit-constructor)

  const char* data() const noexcept { return text_->data(); }
  const char* c_str() const noexcept { return text_->c_str(); }
  std::size_t size() const noexcept { return text_->size(); }
  std::size_t length() const noexcept { return text_->size(); }
  bool empty() const noexcept { return text_->empty(); }
  std::string::const_iterator begin() const noexcept { return text_->begin(); }
  std::string::const_iterator end() const noexcept { return text_->end(); }
  char operator[](std::size_t i) const noexcept { return (*text_)[i]; }

  friend bool operator==(const InternedName& a, const InternedName& b) noexcept { return a.text_ == b.text_; }
  friend bool operator==(const InternedName& a, std::string_view b) noexcept { return *a.text_ == b; }
  friend bool operator==(const InternedName& a, const std::string& b) noexcept { return *a.text_ == b; }
  friend bool operator==(const InternedName& a, const char* b) noexcept { return *a.text_ == b; }
  friend std::strong_ordering operator<=>(const InternedName& a, const InternedName& b) noexcept {
    return a.text_ == b.text_ ? std::strong_ordering::equal : *a.text_ <=> *b.text_;
  }
  friend std::strong_ordering operator<=>(const InternedName& a, std::string_view b) noexcept {
    return std::string_view(*a.text_) <=> b;
  }
  friend std::ostream& operator<<(std::ostream& out, const InternedName& name) { return out << *name.text_; }

 private:
  // The pool's copy of `text`, added when it is not there yet.
  static const std::string* intern(std::string_view text);
  static const std::string& empty_text() noexcept;

  const std::string* text_;
};

}  // namespace kiv

template <>
struct std::hash<kiv::InternedName> {
  std::size_t operator()(const kiv::InternedName& name) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(name));
  }
};
