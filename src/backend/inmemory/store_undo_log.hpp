#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "backend/storednode.hpp"

namespace kiv {

// What the writes to one store changed while the log is open, so that exactly that can
// be put back: the two id counters as they were when it opened, and for every record
// put or removed since, in write order, its id and the record it replaced or removed
// (none for a record that was added). The index entries are not logged: they follow
// from the records, and putting a record back moves its entries with it.
//
// The cost follows the writes: an added record logs its id alone, a changed or removed
// one a copy of its former self; nothing is read or copied on opening.
//
// The log belongs to the store it was opened on: a copy of the store starts with a
// closed, empty log, and assigning a copy over a store closes its log.
class StoreUndoLog {
 public:
  // One change, undone by putting back what it names.
  struct Step {
    enum class Kind : std::uint8_t { NodeAdded, NodeReplaced, RelAdded, RelReplaced };
    Kind kind;
    // The record's id. A replaced (or removed) record's former self is the last one of
    // its kind's images not yet used when the steps are walked backwards.
    std::int64_t id;
  };

  StoreUndoLog() = default;
  StoreUndoLog(const StoreUndoLog&) noexcept {}
  StoreUndoLog& operator=(const StoreUndoLog& other) noexcept {
    if (this != &other) *this = StoreUndoLog();
    return *this;
  }
  // Moving hands the log over and leaves the source closed and empty.
  StoreUndoLog(StoreUndoLog&& other) noexcept
      : open_(std::exchange(other.open_, false)),
        next_node_id_(other.next_node_id_),
        next_rel_id_(other.next_rel_id_),
        steps_(std::move(other.steps_)),
        node_images_(std::move(other.node_images_)),
        rel_images_(std::move(other.rel_images_)) {
    other.clear_entries();
  }
  StoreUndoLog& operator=(StoreUndoLog&& other) noexcept {
    if (this != &other) {
      open_ = std::exchange(other.open_, false);
      next_node_id_ = other.next_node_id_;
      next_rel_id_ = other.next_rel_id_;
      steps_ = std::move(other.steps_);
      node_images_ = std::move(other.node_images_);
      rel_images_ = std::move(other.rel_images_);
      other.clear_entries();
    }
    return *this;
  }
  ~StoreUndoLog() = default;

  bool is_open() const { return open_; }

  // Starts logging with the counters as they are now; any earlier log is dropped.
  void open(NodeId next_node_id, RelId next_rel_id) {
    *this = StoreUndoLog();
    open_ = true;
    next_node_id_ = next_node_id;
    next_rel_id_ = next_rel_id;
  }

  // Stops logging and drops what was logged.
  void close() noexcept { *this = StoreUndoLog(); }

  // Called by the store's puts and removes before they change anything, so that a
  // write whose logging fails (running out of memory) has changed nothing. A removed
  // record is logged as replaced: undoing either puts the former record back.
  void node_added(NodeId id) { steps_.push_back({Step::Kind::NodeAdded, id}); }
  void node_replaced(NodeId id, const StoredNode& before) {
    reserve_step();
    node_images_.push_back(before);
    steps_.push_back({Step::Kind::NodeReplaced, id});
  }
  void rel_added(RelId id) { steps_.push_back({Step::Kind::RelAdded, id}); }
  void rel_replaced(RelId id, const StoredRel& before) {
    reserve_step();
    rel_images_.push_back(before);
    steps_.push_back({Step::Kind::RelReplaced, id});
  }

  NodeId next_node_id() const { return next_node_id_; }
  RelId next_rel_id() const { return next_rel_id_; }
  std::size_t size() const { return steps_.size(); }

  // Hands the logged steps and images to the caller, last step first, and closes the
  // log. `undo` is called as undo(step, node image or null, rel image or null).
  template <class Undo>
  void unwind(Undo&& undo) {
    StoreUndoLog log = std::move(*this);
    std::size_t nodes = log.node_images_.size();
    std::size_t rels = log.rel_images_.size();
    for (std::size_t i = log.steps_.size(); i-- > 0;) {
      const Step step = log.steps_[i];
      StoredNode* node = step.kind == Step::Kind::NodeReplaced ? &log.node_images_[--nodes] : nullptr;
      StoredRel* rel = step.kind == Step::Kind::RelReplaced ? &log.rel_images_[--rels] : nullptr;
      undo(step, node, rel);
    }
  }

 private:
  void clear_entries() noexcept {
    steps_.clear();
    node_images_.clear();
    rel_images_.clear();
  }

  // Makes room for one more step first, so that an image is never logged without its
  // step.
  void reserve_step() {
    if (steps_.size() == steps_.capacity()) steps_.reserve(steps_.empty() ? 16 : steps_.size() * 2);
  }

  bool open_ = false;
  NodeId next_node_id_ = 1;
  RelId next_rel_id_ = 1;
  std::vector<Step> steps_;
  std::vector<StoredNode> node_images_;
  std::vector<StoredRel> rel_images_;
};

}  // namespace kiv
