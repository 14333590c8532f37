#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "backend/neo4j/bolt_connection.hpp"

namespace kiv::bolt {

class ConnectionPool;

// A connection lent by the pool; it goes back when the lease ends. A broken connection
// is closed instead.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<BoltConnection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection() { give_back(); }

  BoltConnection* operator->() const { return conn_.get(); }
  BoltConnection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }

  // Returns the connection to the pool now.
  void give_back();

 private:
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<BoltConnection> conn_;
};

// At most `max_size` connections of one server, opened on demand. An idle connection is
// reset before it is lent again; one whose reset fails is closed and the next is tried.
// When every connection is lent, `acquire` waits for one to come back, without a
// time-out. The idle list and the count of lent connections are guarded by a mutex.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(ConnectionSettings settings, std::size_t max_size)
      : settings_(std::move(settings)), max_size_(max_size) {}

  ClientResult<PooledConnection> acquire();

  // Counts for tests: connections lent out and idle.
  std::size_t lent() const;
  std::size_t idle() const;

 private:
  friend class PooledConnection;
  void release(std::unique_ptr<BoltConnection> conn);

  const ConnectionSettings settings_;
  const std::size_t max_size_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<BoltConnection>> idle_;
  std::size_t lent_ = 0;
};

}  // namespace kiv::bolt
