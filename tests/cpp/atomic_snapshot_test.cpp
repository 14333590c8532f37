/*
 * Checks that an AtomicSnapshot with atomic set puts the session's store and catalog back when an
 * exception leaves its scope. Without atomic, after a release, and for writes made after an
 * explicit restore, the changes stay. The tests look at the records, the next id handed out and
 * the index entries.
 */
#include "runtime/batch/atomic_snapshot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "backend/inmemory/store_indexes.hpp"
#include "backend/inmemory/value_key.hpp"
#include "runtime/session/node_writes.hpp"
#include "session_fixture.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// Creates a node and defines a model, then leaves the scope by an exception.
void change_then_throw(RuntimeSession& session, bool atomic) {
  AtomicSnapshot guard(session, atomic);
  // An ASSERT that fails returns early instead of throwing, so the caller's EXPECT_THROW fails as
  // well.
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
  // Taken before the run, this handle must see the old records again too; putting them back for
  // the session's own handle alone would not do.
  const InMemoryBackend other_handle = session.backend;

  EXPECT_THROW(change_then_throw(session, true), std::runtime_error);
  expect_same_store(store_of(session), before);
  expect_same_store(snapshot_shared_store(other_handle), before);
  EXPECT_EQ(session.catalog, catalog_before);
  auto next = runtime_node_create(session, "Person", {{"name", str("new")}});
  ASSERT_TRUE(next);
  // "old" has id 1 and the undone "ann" took 2, so 2 comes again only if the id counter went back.
  EXPECT_EQ(next->value.id, 2);
}

TEST(AtomicSnapshot, WithoutAtomicOrAfterReleaseChangesStay) {
  RuntimeSession session = sample_session();
  EXPECT_THROW(change_then_throw(session, false), std::runtime_error);
  EXPECT_EQ(store_of(session).nodes().size(), 1u);
  EXPECT_TRUE(find_node_model(session.catalog, "Tag"));

  {
    AtomicSnapshot guard(session, true);
    ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("bob")}}));
    guard.release();
  }
  EXPECT_EQ(store_of(session).nodes().size(), 2u);

  // An explicit restore happens once; the guard then holds nothing.
  {
    AtomicSnapshot guard(session, true);
    ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("cy")}}));
    guard.restore();
    ASSERT_TRUE(runtime_node_create(session, "Person", {{"name", str("dee")}}));
  }
  const GraphStore store = store_of(session);
  ASSERT_EQ(store.nodes().size(), 3u);
  // ann is 1 and bob 2; cy took 3 until the restore, and dee then got the same id.
  EXPECT_EQ(store.nodes().at(3).props.at("name"), str("dee"));
}

TEST(AtomicSnapshot, AnExceptionMidwayThroughAWriteLeavesIndexesAsARebuildWould) {
  // A write stopped between its record and its index entries (running out of memory)
  // leaves entries that no undo step names; here a stray property entry stands for one.
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("old")}});
  const GraphStore before = store_of(session);
  const auto torn_write = [&session] {
    AtomicSnapshot guard(session, true);
    session.backend.shared_store->with_lock([](GraphStore& store) {
      // The regular merge changes the name of node 1 from "old" to "new"; the two entries after it
      // go straight into the indexes, and no record holds them.
      store_merge_node_props(store, 1, Props{{"name", str("new")}});
      GraphStoreTestSeam::property_value_index(store).add(std::string_view("name"), *ValueKey::of(str("stray")), 1);
      GraphStoreTestSeam::label_index(store)["Stray"].insert(1);
    });
    // Thrown after with_lock has returned, so the guard does its restore outside that call.
    throw std::runtime_error("midway");
  };
  EXPECT_THROW(torn_write(), std::runtime_error);

  GraphStore after = store_of(session);
  expect_same_store(after, before);
  EXPECT_TRUE(property_seek_ids(after, "name", str("stray")).empty());
  EXPECT_EQ(property_seek_ids(after, "name", str("old")), std::vector<NodeId>{1});
  EXPECT_TRUE(label_scan_ids(after, "Stray").empty());
}
