#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/neo4j/bolt_connection.hpp"

namespace kiv::bolt {

class ConnectionPool;

// A connection lent by the pool; it goes back when the lease ends. A broken connection,
// or one that still owes replies, is closed instead; one that read a FAILURE is reset
// first (RESET and its SUCCESS), and closed when that fails.
//
// A connection taken from the idle list comes with its RESET queued, not yet answered:
// the requests queued behind it travel in the same write. When the RESET's reply is not
// SUCCESS (or the connection fails before it arrives) that connection is closed, the
// next one is taken from the pool, and the requests queued so far are sent again there.
// Only a read queues its COMMIT behind the unanswered RESET; a write's COMMIT waits for
// the RESET's reply, so no write that followed a failed RESET can have been committed.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<BoltConnection> conn, bool reset_queued)
      : pool_(std::move(pool)), conn_(std::move(conn)), reset_unanswered_(reset_queued) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection() { give_back(); }

  explicit operator bool() const { return conn_ != nullptr; }
  const BoltConnection* connection() const { return conn_.get(); }

  // Queues a request on the connection (see BoltConnection::queue).
  ClientResult<void> queue(std::uint8_t tag, List fields);
  // The next reply to a request queued through this lease; the pool's RESET is answered
  // first, out of sight, and a failed one moves the queued requests to the next connection.
  ClientResult<Reply> next_reply();
  // Requests queued through this lease whose replies are still owed.
  std::size_t awaiting() const;
  // Reads and drops the owed replies, then RESETs the connection.
  ClientResult<void> reset();

  // Returns the connection to the pool now.
  void give_back();

 private:
  ClientResult<void> settle_reset();

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<BoltConnection> conn_;
  bool reset_unanswered_ = false;
  // The requests queued while the RESET is unanswered, kept for a resend elsewhere.
  std::vector<std::pair<std::uint8_t, List>> since_reset_;
};

// At most `max_size` connections of one server, opened on demand. An idle connection is
// reset before it is lent again (the RESET is queued with the borrower's first requests);
// one whose reset fails is closed and the next is tried. An idle connection on which the
// server has sent anything or hung up is closed without a reset. When every connection
// is lent, `acquire` waits for one to come back, without a time-out but interruptible,
// and lets the interpreter's other threads run meanwhile. The idle list and the count of
// lent connections are guarded by a mutex, which is never held while the interpreter lock
// is being taken. In a forked child the idle connections that its parent opened are left
// to the parent (see BoltConnection::opened_here) and new ones are opened in their place.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(ConnectionSettings settings, std::size_t max_size)
      : settings_(std::move(settings)), max_size_(max_size) {}

  ClientResult<PooledConnection> acquire();

  // For tests only: the connections lent out and idle; production code never reads them.
  std::size_t test_only_lent() const;
  std::size_t test_only_idle() const;

 private:
  friend class PooledConnection;
  // A connection and whether its RESET is queued (an idle one) or not (a new one).
  ClientResult<std::pair<std::unique_ptr<BoltConnection>, bool>> take();
  void release(std::unique_ptr<BoltConnection> conn);
  // With the mutex held: an idle connection waits, or another may be opened.
  bool can_lend() const { return !idle_.empty() || lent_ + idle_.size() < max_size_; }
  // Sleeps until a connection comes back or one poll interval passed, with the caller's
  // interpreter lock given up and the mutex not held; true when one can be lent now.
  bool wait_for_return();

  const ConnectionSettings settings_;
  const std::size_t max_size_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<BoltConnection>> idle_;
  std::size_t lent_ = 0;
};

}  // namespace kiv::bolt
