#include "runtime/batch/atomic_snapshot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/session/node_writes.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// Creates a node and defines a model, then leaves the scope by an exception.
void change_then_throw(RuntimeSession& session, bool atomic) {
  AtomicSnapshot guard(session, atomic);
  ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("ann")}}));
  ASSERT_TRUE(define_node_model(session.catalog, {"Tag", "tid", {}}));
  throw std::runtime_error("midway");
}

}  // namespace

TEST(AtomicSnapshot, AnExceptionLeavingTheRunPutsTheSnapshotBack) {
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("old")}});
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog_before = session.catalog;
  const InMemoryBackend other_handle = session.backend;

  EXPECT_THROW(change_then_throw(session, true), std::runtime_error);
  expect_same_store(store_of(session), before);
  expect_same_store(snapshot_shared_store(other_handle), before);
  EXPECT_EQ(session.catalog, catalog_before);
  auto next = runtime_node_create(session, "Person", {{"name", str("new")}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->value.id, 2);
}

TEST(AtomicSnapshot, WithoutAtomicOrAfterReleaseChangesStay) {
  RuntimeSession session = sample_session();
  EXPECT_THROW(change_then_throw(session, false), std::runtime_error);
  EXPECT_EQ(store_of(session).nodes.size(), 1u);
  EXPECT_TRUE(find_node_model(session.catalog, "Tag"));

  {
    AtomicSnapshot guard(session, true);
    ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("bob")}}));
    guard.release();
  }
  EXPECT_EQ(store_of(session).nodes.size(), 2u);

  // An explicit restore happens once; the guard then holds nothing.
  {
    AtomicSnapshot guard(session, true);
    ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("cy")}}));
    guard.restore();
    ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("dee")}}));
  }
  const GraphStore store = store_of(session);
  ASSERT_EQ(store.nodes.size(), 3u);
  EXPECT_EQ(store.nodes.at(3).props.at("name"), str("dee"));
}
