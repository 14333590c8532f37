/*
 * Checks that a new session is empty, that a snapshot and its source do not see each other's
 * writes, and that a restore brings back records, id counters and model catalog together. The
 * tests take the store and catalog before a write and compare against them afterwards. The restore
 * test also watches the store through a second backend handle.
 */
#include "runtime/session/runtime_session.hpp"

#include <gtest/gtest.h>

#include "runtime/session/node_writes.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// The session with Person nodes 1 and 2 and a Knows relationship 1 -> 2.
RuntimeSession populated() {
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("ann")}});
  put_node(session, {"Person"}, {{"name", str("bob")}});
  // Comes after both nodes, since it refers to them by the ids they were given.
  put_rel(session, "Knows", 1, 2);
  return session;
}

}  // namespace

TEST(RuntimeSession, NewSessionIsEmpty) {
  const RuntimeSession session = new_runtime_session();
  const GraphStore store = store_of(session);
  EXPECT_EQ(store.next_node_id(), 1);
  EXPECT_EQ(store.next_rel_id(), 1);
  EXPECT_TRUE(store.nodes().empty());
  EXPECT_TRUE(store.rels().empty());
  EXPECT_EQ(session.catalog, SessionModelCatalog{});
}

TEST(RuntimeSession, SnapshotIsIndependentOfItsSource) {
  RuntimeSession session = populated();
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog_before = session.catalog;
  RuntimeSession snapshot = snapshot_runtime_session(session);
  expect_same_store(store_of(snapshot), before);
  EXPECT_EQ(snapshot.catalog, catalog_before);

  // Store and catalog are both changed, so a snapshot sharing either one with its source would be
  // noticed.
  ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("cy")}}));
  ASSERT_TRUE(define_node_model(session.catalog, {"Town", "tid", {}}));
  expect_same_store(store_of(snapshot), before);
  EXPECT_EQ(snapshot.catalog, catalog_before);

  // And the other way round: a write to the snapshot leaves the source alone.
  const GraphStore source = store_of(session);
  ASSERT_TRUE(runtime_node_create(snapshot, "Person", {{"name", str("dee")}}));
  expect_same_store(store_of(session), source);
}

TEST(RuntimeSession, RestoreBringsBackStoreCountersAndCatalog) {
  RuntimeSession session = populated();
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog_before = session.catalog;
  RuntimeSession snapshot = snapshot_runtime_session(session);
  // A second handle on the session's store, taken before the restore.
  const InMemoryBackend other_handle = session.backend;

  auto first = runtime_node_create(session, "Person", {{"name", str("cy")}});
  ASSERT_TRUE(first);
  // Ties a stored node to the new one, so the restore has to undo a relationship as well as a
  // node.
  put_rel(session, "Knows", 2, first->value.id);
  ASSERT_TRUE(define_node_model(session.catalog, {"Town", "tid", {}}));
  ASSERT_TRUE(define_link_model(session.catalog, {"Near", "Town", "City", "nid", {}}));

  // The snapshot is moved in and must not be used afterwards.
  restore_runtime_session(session, std::move(snapshot));
  expect_same_store(store_of(session), before);
  EXPECT_EQ(session.catalog, catalog_before);
  EXPECT_EQ(get_node_model(session.catalog, "Town"), nullptr);
  EXPECT_EQ(get_link_model(session.catalog, "Near"), nullptr);
  // The older handle sees the restored content too: the restore acts on the shared store and does
  // not leave existing handles on the old state.
  expect_same_store(snapshot_shared_store(other_handle), before);

  auto again = runtime_node_create(session, "Person", {{"name", str("dee")}});
  ASSERT_TRUE(again);
  // The id counter went back as well: with nodes 1 and 2 stored, both "cy" and, after the restore,
  // "dee" get id 3.
  EXPECT_EQ(again->value.id, first->value.id);
  // The session and the older handle still share one store after the restore, so a new write shows
  // through both.
  EXPECT_EQ(snapshot_shared_store(other_handle).nodes().count(again->value.id), 1u);
}
