#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kiv {

// The records of one kind (nodes or relationships) keyed by id, with the interface of
// an ordered map from id to record.
//
// Ids are handed out one after another, so most of them are dense: a record whose id
// is not far above the number of records lives in a fixed-size chunk at the slot of its
// id, and chunks are allocated when their first record arrives and freed when their
// last one leaves. A bit per dense slot says which are stored; the bits live in one
// array of the table, beside the chunks' addresses, so that a lookup by id reads two
// small arrays and the record, and no record costs an allocation of its own. An id far
// above the record count (an imported id, the largest id) goes to an ordered map
// instead. A record never moves while it is stored, in either place, so its address
// stays valid until it is removed; a copy of the table holds copies of the records at
// addresses of its own.
//
// Walks visit the records of both places merged in ascending id order.
template <class Record>
class RecordTable {
 public:
  using key_type = std::int64_t;
  using mapped_type = Record;
  using value_type = std::pair<const std::int64_t, Record>;
  using size_type = std::size_t;
  using Map = std::map<std::int64_t, Record>;

 private:
  static constexpr std::size_t kChunkShift = 6;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkShift;
  static constexpr std::size_t kChunkMask = kChunkSize - 1;
  static constexpr std::size_t kWords = kChunkSize / 64;
  // An id may take a dense slot while it is below twice the record count plus this.
  static constexpr std::uint64_t kDenseSlack = 1024;

  // The storage of kChunkSize consecutive ids. Which slots hold a record is kept by the
  // table (`present_`), which also ends the records' lives.
  struct Chunk {
    alignas(value_type) unsigned char bytes[kChunkSize * sizeof(value_type)];

    Chunk() = default;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    void* raw(std::size_t i) { return bytes + i * sizeof(value_type); }
    value_type* slot(std::size_t i) {
      return std::launder(reinterpret_cast<value_type*>(bytes + i * sizeof(value_type)));
    }
    const value_type* slot(std::size_t i) const {
      return std::launder(reinterpret_cast<const value_type*>(bytes + i * sizeof(value_type)));
    }
  };

  template <bool Const>
  class Iter {
    using Table = std::conditional_t<Const, const RecordTable, RecordTable>;
    using FarIt = std::conditional_t<Const, typename Map::const_iterator, typename Map::iterator>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RecordTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    // A position converts to a read-only one.
    template <bool C, class = std::enable_if_t<Const && !C>>
    Iter(const Iter<C>& other)  // NOLINT(google-explicit-constructor)
        : table_(other.table_), dense_(other.dense_), far_(other.far_), at_(other.at_), at_dense_(other.at_dense_) {}

    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    Iter& operator++() {
      if (at_dense_) {
        dense_ = table_->next_dense(dense_ + 1);
      } else {
        ++far_;
      }
      settle();
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    friend class RecordTable;
    template <bool>
    friend class Iter;

    // `dense` is the first stored dense slot not before the position (or the end of the
    // dense range), `far` the first far record not before it.
    Iter(Table* table, std::size_t dense, FarIt far) : table_(table), dense_(dense), far_(far) { settle(); }

    void settle() {
      const bool dense_left = dense_ < table_->dense_end();
      const bool far_left = far_ != table_->far_.end();
      if (dense_left && (!far_left || static_cast<std::int64_t>(dense_) < far_->first)) {
        at_ = table_->chunks_[dense_ >> kChunkShift]->slot(dense_ & kChunkMask);
        at_dense_ = true;
      } else if (far_left) {
        at_ = &*far_;
        at_dense_ = false;
      } else {
        at_ = nullptr;
      }
    }

    Table* table_ = nullptr;
    std::size_t dense_ = 0;
    FarIt far_{};
    pointer at_ = nullptr;
    bool at_dense_ = false;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  RecordTable() = default;
  // The filling constructors delegate, so that one failing part way runs the destructor,
  // which ends the lives of the records already marked.
  RecordTable(const RecordTable& other) : RecordTable() {
    far_ = other.far_;
    size_ = other.size_;
    present_.resize(other.present_.size());
    chunks_.resize(other.chunks_.size());
    for (std::size_t at = other.next_dense(0); at < other.dense_end(); at = other.next_dense(at + 1)) {
      std::unique_ptr<Chunk>& chunk = chunks_[at >> kChunkShift];
      if (chunk == nullptr) chunk = std::make_unique<Chunk>();
      ::new (chunk->raw(at & kChunkMask)) value_type(*other.dense_slot(at));
      mark(at);
    }
  }
  RecordTable(RecordTable&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        present_(std::move(other.present_)),
        far_(std::move(other.far_)),
        size_(std::exchange(other.size_, 0)) {
    other.chunks_.clear();
    other.present_.clear();
    other.far_.clear();
  }
  RecordTable& operator=(const RecordTable& other) {
    if (this != &other) *this = RecordTable(other);
    return *this;
  }
  RecordTable& operator=(RecordTable&& other) noexcept {
    if (this != &other) {
      destroy_dense();
      chunks_ = std::move(other.chunks_);
      present_ = std::move(other.present_);
      far_ = std::move(other.far_);
      size_ = std::exchange(other.size_, 0);
      other.chunks_.clear();
      other.present_.clear();
      other.far_.clear();
    }
    return *this;
  }
  ~RecordTable() { destroy_dense(); }

  // Tables filled from, and read into, plain ordered maps (saved records).
  explicit RecordTable(const Map& records) : RecordTable() { assign(records); }
  explicit RecordTable(Map&& records) : RecordTable() { assign(std::move(records)); }
  RecordTable& operator=(const Map& records) {
    clear();
    assign(records);
    return *this;
  }
  RecordTable& operator=(Map&& records) {
    clear();
    assign(std::move(records));
    return *this;
  }
  operator Map() const {
    Map out;
    for (const auto& [id, record] : *this) out.emplace_hint(out.end(), id, record);
    return out;
  }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return iterator(this, next_dense(0), far_.begin()); }
  const_iterator begin() const { return const_iterator(this, next_dense(0), far_.begin()); }
  iterator end() { return iterator(this, dense_end(), far_.end()); }
  const_iterator end() const { return const_iterator(this, dense_end(), far_.end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // The record of an id, or null.
  const Record* get(std::int64_t id) const {
    if (const value_type* entry = dense_entry(id)) return &entry->second;
    if (far_.empty()) return nullptr;
    const auto it = far_.find(id);
    return it == far_.end() ? nullptr : &it->second;
  }
  Record* get(std::int64_t id) { return const_cast<Record*>(std::as_const(*this).get(id)); }

  bool contains(std::int64_t id) const { return get(id) != nullptr; }
  size_type count(std::int64_t id) const { return contains(id) ? 1 : 0; }

  Record& at(std::int64_t id) {
    if (Record* record = get(id)) return *record;
    throw std::out_of_range("RecordTable::at");
  }
  const Record& at(std::int64_t id) const {
    if (const Record* record = get(id)) return *record;
    throw std::out_of_range("RecordTable::at");
  }

  // The first record whose id is not below `id`.
  iterator lower_bound(std::int64_t id) { return iterator(this, dense_from(id), far_.lower_bound(id)); }
  const_iterator lower_bound(std::int64_t id) const {
    return const_iterator(this, dense_from(id), far_.lower_bound(id));
  }
  iterator find(std::int64_t id) { return contains(id) ? lower_bound(id) : end(); }
  const_iterator find(std::int64_t id) const { return contains(id) ? lower_bound(id) : end(); }

  // The record of the largest id; the table must not be empty.
  const value_type& back() const {
    const value_type* dense = last_dense();
    if (far_.empty()) return *dense;
    const value_type& far = *far_.rbegin();
    return dense != nullptr && dense->first > far.first ? *dense : far;
  }

  // Stores a record built from `args` under `id` unless one is stored there; returns
  // the record under `id` and whether it was built.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::int64_t id, Args&&... args) {
    return place(id, size_, std::forward<Args>(args)...);
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(std::int64_t id, Args&&... args) {
    return try_emplace(id, std::forward<Args>(args)...);
  }
  Record& operator[](std::int64_t id) { return try_emplace(id).first->second; }
  // Stores `record` under `id`, replacing the record stored there (in place). The hint
  // is accepted for the map's interface and not needed.
  template <class R>
  iterator insert_or_assign(const_iterator /*hint*/, std::int64_t id, R&& record) {
    auto [at, inserted] = try_emplace(id, std::forward<R>(record));
    if (!inserted) at->second = std::forward<R>(record);
    return at;
  }

  size_type erase(std::int64_t id) {
    if (value_type* entry = const_cast<value_type*>(dense_entry(id))) {
      const auto at = static_cast<std::size_t>(id);
      entry->~value_type();
      unmark(at);
      if (chunk_is_empty(at >> kChunkShift)) chunks_[at >> kChunkShift].reset();
      --size_;
      return 1;
    }
    if (far_.erase(id) == 0) return 0;
    --size_;
    return 1;
  }
  iterator erase(const_iterator pos) {
    const std::int64_t id = pos->first;
    ++pos;
    // The following position stays valid: only the erased slot (or its emptied chunk)
    // goes away.
    const std::int64_t next = pos == cend() ? 0 : pos->first;
    const bool at_end = pos == cend();
    erase(id);
    return at_end ? end() : lower_bound(next);
  }

  void clear() {
    destroy_dense();
    chunks_.clear();
    present_.clear();
    far_.clear();
    size_ = 0;
  }

  friend bool operator==(const RecordTable& a, const RecordTable& b) {
    if (a.size() != b.size()) return false;
    auto other = b.begin();
    for (const value_type& entry : a) {
      if (!(entry == *other)) return false;
      ++other;
    }
    return true;
  }

 private:
  std::size_t dense_end() const { return chunks_.size() << kChunkShift; }

  // The presence bits of dense slot `at` (below dense_end): chunk k's slots have the
  // words [k * kWords, (k + 1) * kWords).
  bool has(std::size_t at) const { return (present_[at >> 6] >> (at & 63)) & 1u; }
  void mark(std::size_t at) { present_[at >> 6] |= std::uint64_t{1} << (at & 63); }
  void unmark(std::size_t at) { present_[at >> 6] &= ~(std::uint64_t{1} << (at & 63)); }
  bool chunk_is_empty(std::size_t k) const {
    for (std::size_t w = k * kWords; w < (k + 1) * kWords; ++w)
      if (present_[w] != 0) return false;
    return true;
  }

  // The stored record of dense slot `at`, which must hold one.
  const value_type* dense_slot(std::size_t at) const { return chunks_[at >> kChunkShift]->slot(at & kChunkMask); }

  const value_type* dense_entry(std::int64_t id) const {
    if (id < 0) return nullptr;
    const auto at = static_cast<std::uint64_t>(id);
    if (at >= dense_end() || !has(static_cast<std::size_t>(at))) return nullptr;
    return dense_slot(static_cast<std::size_t>(at));
  }

  // Ends the lives of the dense records; the chunks and bits stay for the caller.
  void destroy_dense() noexcept {
    for (std::size_t w = 0; w < present_.size(); ++w) {
      for (std::uint64_t bits = present_[w]; bits != 0; bits &= bits - 1) {
        const std::size_t at = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        chunks_[at >> kChunkShift]->slot(at & kChunkMask)->~value_type();
      }
      present_[w] = 0;
    }
  }

  // The first stored dense slot at or after `id`, or the end of the dense range.
  std::size_t dense_from(std::int64_t id) const {
    if (id < 0) return next_dense(0);
    if (static_cast<std::uint64_t>(id) >= dense_end()) return dense_end();
    return next_dense(static_cast<std::size_t>(id));
  }

  // The first stored dense slot at or after `at`, or the end of the dense range.
  std::size_t next_dense(std::size_t at) const {
    if (at >= dense_end()) return dense_end();
    std::size_t w = at >> 6;
    std::uint64_t bits = present_[w] & (~std::uint64_t{0} << (at & 63));
    while (bits == 0) {
      if (++w == present_.size()) return dense_end();
      bits = present_[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }

  const value_type* last_dense() const {
    for (std::size_t w = present_.size(); w-- > 0;) {
      if (present_[w] != 0) return dense_slot(w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(present_[w])));
    }
    return nullptr;
  }

  // Whether `id` gets a dense slot in a table that will hold about `count` records.
  bool dense_fits(std::int64_t id, std::size_t count) const {
    if (id < 0) return false;
    const auto at = static_cast<std::uint64_t>(id);
    return at < dense_end() || at <= 2 * static_cast<std::uint64_t>(count) + kDenseSlack;
  }

  iterator dense_iterator(std::size_t at) {
    return iterator(this, at, far_.empty() ? far_.end() : far_.lower_bound(static_cast<std::int64_t>(at)));
  }

  template <class... Args>
  std::pair<iterator, bool> place(std::int64_t id, std::size_t count, Args&&... args) {
    if (dense_entry(id) != nullptr) return {dense_iterator(static_cast<std::size_t>(id)), false};
    if (!far_.empty()) {
      if (const auto it = far_.find(id); it != far_.end()) {
        return {iterator(this, dense_from(id), it), false};
      }
    }
    if (dense_fits(id, count)) {
      const auto at = static_cast<std::size_t>(id);
      const std::size_t k = at >> kChunkShift;
      if (k >= chunks_.size()) {
        // The bits grow first: every slot below dense_end must have its bit.
        present_.resize((k + 1) * kWords);
        chunks_.resize(k + 1);
      }
      std::unique_ptr<Chunk>& chunk = chunks_[k];
      if (chunk == nullptr) chunk = std::make_unique<Chunk>();
      ::new (chunk->raw(at & kChunkMask))
          value_type(std::piecewise_construct, std::forward_as_tuple(id),
                     std::forward_as_tuple(std::forward<Args>(args)...));
      mark(at);
      ++size_;
      return {dense_iterator(at), true};
    }
    const auto [it, inserted] = far_.try_emplace(id, std::forward<Args>(args)...);
    if (inserted) ++size_;
    return {iterator(this, dense_from(id), it), inserted};
  }

  template <class Records>
  void assign(Records&& records) {
    const std::size_t count = records.size();
    for (auto& [id, record] : records) {
      if constexpr (std::is_rvalue_reference_v<Records&&>) {
        place(id, count, std::move(record));
      } else {
        place(id, count, record);
      }
    }
  }

  // Chunk k holds the ids [k * kChunkSize, (k + 1) * kChunkSize); null when empty.
  std::vector<std::unique_ptr<Chunk>> chunks_;
  // A bit per dense slot, kWords words per chunk: whether the slot holds a record.
  std::vector<std::uint64_t> present_;
  // Records whose id had no dense slot when they were stored.
  Map far_;
  size_type size_ = 0;
};

}  // namespace kiv
