#include "backend/neo4j/connection_pool.hpp"

#include <chrono>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kiv::bolt {

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    reset_unanswered_ = std::exchange(other.reset_unanswered_, false);
    since_reset_ = std::move(other.since_reset_);
  }
  return *this;
}

void PooledConnection::give_back() {
  if (pool_ && conn_) {
    // A connection that read a FAILURE (a failed statement, whose ROLLBACK the server then
    // IGNORED) still holds its transaction on the server: it is reset before it is parked,
    // so that nothing of it stays on the server while it idles. A failed reset breaks the
    // connection, and the pool closes it.
    if (conn_->failed() && !conn_->broken() && conn_->awaiting() == 0) (void)conn_->reset();
    pool_->release(std::move(conn_));
  }
  pool_.reset();
  conn_.reset();
  reset_unanswered_ = false;
  since_reset_.clear();
}

ClientResult<void> PooledConnection::queue(std::uint8_t tag, List fields) {
  if (!conn_) return std::unexpected<std::string>("connection error");
  if (reset_unanswered_) since_reset_.emplace_back(tag, fields);
  auto queued = conn_->queue(tag, std::move(fields));
  if (!queued && reset_unanswered_) since_reset_.pop_back();  // refused: never to be sent again
  return queued;
}

std::size_t PooledConnection::awaiting() const {
  if (!conn_) return 0;
  return conn_->awaiting() - (reset_unanswered_ ? 1 : 0);
}

ClientResult<void> PooledConnection::settle_reset() {
  while (reset_unanswered_) {
    auto reply = conn_->next_reply();  // the RESET's: the connection allows only SUCCESS
    if (reply) {
      reset_unanswered_ = false;
      since_reset_.clear();
      return {};
    }
    if (conn_->interrupted()) return std::unexpected(std::move(reply.error()));
    // A failed reset: this connection is closed and the next one carries the requests.
    pool_->release(std::move(conn_));
    auto next = pool_->take();
    if (!next) return std::unexpected(std::move(next.error()));
    conn_ = std::move(next->first);
    reset_unanswered_ = next->second;
    for (const auto& [tag, fields] : since_reset_)
      if (auto queued = conn_->queue(tag, fields); !queued) return queued;
    if (!reset_unanswered_) since_reset_.clear();
  }
  return {};
}

ClientResult<Reply> PooledConnection::next_reply() {
  if (!conn_) return std::unexpected<std::string>("connection error");
  if (auto settled = settle_reset(); !settled) return std::unexpected(std::move(settled.error()));
  return conn_->next_reply();
}

ClientResult<void> PooledConnection::reset() {
  if (!conn_) return std::unexpected<std::string>("connection error");
  reset_unanswered_ = false;  // its reply is read with the others below
  since_reset_.clear();
  return conn_->reset();
}

ClientResult<std::pair<std::unique_ptr<BoltConnection>, bool>> ConnectionPool::take() {
  while (true) {
    std::unique_ptr<BoltConnection> conn;
    {
      std::unique_lock lock(mutex_);
      // Waits for a connection to come back; the wait can be interrupted. The check runs
      // the caller's signal handlers, which may use this pool again: it is asked unlocked.
      while (!can_lend()) {
        lock.unlock();
        if (!wait_for_return() && interrupt_requested()) return std::unexpected<std::string>(kInterruptedText);
        lock.lock();
      }
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
      }
      ++lent_;
    }
    if (conn && !conn->opened_here()) {
      // A forked child's copy of the pool: the parent's connection is left to the parent.
      release(std::move(conn));
      continue;
    }
    if (conn) {
      // The RESET is only queued here: it goes out with the borrower's first requests.
      if (conn->quiet() && conn->queue(request::kReset, {}))
        return std::pair<std::unique_ptr<BoltConnection>, bool>(std::move(conn), true);
      release(std::move(conn));  // closed: the server spoke out of turn or hung up
      continue;
    }
    auto opened = BoltConnection::open(settings_);
    if (!opened) {
      std::lock_guard lock(mutex_);
      --lent_;
      returned_.notify_one();
      return std::unexpected(std::move(opened.error()));
    }
    return std::pair<std::unique_ptr<BoltConnection>, bool>(std::move(*opened), false);
  }
}

bool ConnectionPool::wait_for_return() {
  // The interpreter lock is given up first and taken back last, with the pool's mutex
  // free both times: a thread that holds the interpreter lock may be waiting for the
  // mutex to give a connection back. Unlocked, only the pool's own counts are read, under
  // the mutex that guards them.
  UnlockedWait unlocked;
  std::unique_lock lock(mutex_);
  return returned_.wait_for(lock, std::chrono::milliseconds(kInterruptPollMillis), [this] { return can_lend(); });
}

ClientResult<PooledConnection> ConnectionPool::acquire() {
  auto taken = take();
  if (!taken) return std::unexpected(std::move(taken.error()));
  return PooledConnection(shared_from_this(), std::move(taken->first), taken->second);
}

void ConnectionPool::release(std::unique_ptr<BoltConnection> conn) {
  // Only a connection of this process, in step with nothing owed, is kept.
  const bool keep = !conn->broken() && conn->awaiting() == 0 && conn->opened_here();
  if (!keep) conn.reset();
  std::lock_guard lock(mutex_);
  --lent_;
  if (keep) idle_.push_back(std::move(conn));
  returned_.notify_one();
}

std::size_t ConnectionPool::test_only_lent() const {
  std::lock_guard lock(mutex_);
  return lent_;
}

std::size_t ConnectionPool::test_only_idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace kiv::bolt
