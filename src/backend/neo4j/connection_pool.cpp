#include "backend/neo4j/connection_pool.hpp"

namespace kiv::bolt {

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void PooledConnection::give_back() {
  if (pool_ && conn_) pool_->release(std::move(conn_));
  pool_.reset();
  conn_.reset();
}

ClientResult<PooledConnection> ConnectionPool::acquire() {
  while (true) {
    std::unique_ptr<BoltConnection> conn;
    {
      std::unique_lock lock(mutex_);
      returned_.wait(lock, [&] { return !idle_.empty() || lent_ + idle_.size() < max_size_; });
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
      }
      ++lent_;
    }
    if (conn) {
      if (conn->reset()) return PooledConnection(shared_from_this(), std::move(conn));
      conn.reset();  // a connection that cannot be reset is closed; try the next one
      std::lock_guard lock(mutex_);
      --lent_;
      returned_.notify_one();
      continue;
    }
    auto opened = BoltConnection::open(settings_);
    if (!opened) {
      std::lock_guard lock(mutex_);
      --lent_;
      returned_.notify_one();
      return std::unexpected(std::move(opened.error()));
    }
    return PooledConnection(shared_from_this(), std::move(*opened));
  }
}

void ConnectionPool::release(std::unique_ptr<BoltConnection> conn) {
  const bool keep = !conn->broken();
  if (!keep) conn.reset();
  std::lock_guard lock(mutex_);
  --lent_;
  if (keep) idle_.push_back(std::move(conn));
  returned_.notify_one();
}

std::size_t ConnectionPool::lent() const {
  std::lock_guard lock(mutex_);
  return lent_;
}

std::size_t ConnectionPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace kiv::bolt
