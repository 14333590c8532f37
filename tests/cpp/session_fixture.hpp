#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backend/graph_client.hpp"
#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/inmemory/inmemory_tx.hpp"
#include "runtime/session/runtime_session.hpp"
#include "test_values.hpp"

namespace kiv::testing {

// A session holding the node models Person (id field pid; name: String required,
// age: Int) and City (id field cid; name: String), and the links Lives (Person to City,
// id field lid; since: Int, note: String) and Knows (Person to Person, no fields).
inline RuntimeSession sample_session() {
  RuntimeSession session = new_runtime_session();
  EXPECT_TRUE(define_node_model(
      session.catalog, {"Person", "pid", {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}}));
  EXPECT_TRUE(define_node_model(session.catalog, {"City", "cid", {{"name", ValueType::String, false}}}));
  EXPECT_TRUE(define_link_model(
      session.catalog,
      {"Lives", "Person", "City", "lid", {{"since", ValueType::Int, false}, {"note", ValueType::String, false}}}));
  EXPECT_TRUE(define_link_model(session.catalog, {"Knows", "Person", "Person", "kid", {}}));
  return session;
}

// Writes records straight through one committed transaction, bypassing the checks of
// the writes under test.
inline StoredNode put_node(const RuntimeSession& session, std::vector<std::string> labels, Props props = {}) {
  InMemoryTx tx = *session.backend.begin();
  StoredNode node = *tx.create_node(std::move(labels), std::move(props));
  EXPECT_TRUE(std::move(tx).commit());
  return node;
}

inline StoredRel put_rel(const RuntimeSession& session, std::string rel_type, NodeId from, NodeId to,
                         Props props = {}) {
  InMemoryTx tx = *session.backend.begin();
  StoredRel rel = *tx.create_rel(std::move(rel_type), from, to, std::move(props));
  EXPECT_TRUE(std::move(tx).commit());
  return rel;
}

// A copy of the session's store contents, taken under its lock.
inline GraphStore store_of(const RuntimeSession& session) { return snapshot_shared_store(session.backend); }

// Counters, records and the maps kept from them.
inline void expect_same_store(const GraphStore& actual, const GraphStore& expected) {
  EXPECT_EQ(actual.next_node_id(), expected.next_node_id());
  EXPECT_EQ(actual.next_rel_id(), expected.next_rel_id());
  EXPECT_EQ(actual.nodes(), expected.nodes());
  EXPECT_EQ(actual.rels(), expected.rels());
  EXPECT_EQ(actual.label_index(), expected.label_index());
  EXPECT_EQ(actual.type_index(), expected.type_index());
  EXPECT_EQ(actual.outgoing_type_entries(), expected.outgoing_type_entries());
  EXPECT_EQ(actual.incoming_type_entries(), expected.incoming_type_entries());
  EXPECT_EQ(actual.outgoing_index(), expected.outgoing_index());
  EXPECT_EQ(actual.incoming_index(), expected.incoming_index());
}

}  // namespace kiv::testing
