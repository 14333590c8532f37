/*
 * Builds the small catalog and the matching in-memory graph that traversal tests run on. Both
 * functions return a fresh object by value, so a test may add models or writes without affecting
 * another. The labels, relationship types and property names written to the backend must stay in
 * step with the catalog's models.
 */
#pragma once

#include <gtest/gtest.h>

#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/inmemory/inmemory_tx.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv::test {

// Person (name, age), City (name), Lives (Person -> City), Knows (Person -> Person,
// since). Nodes: 1 Person Ann 40, 2 Person Bob 25, 3 City Oslo. Relationships:
// 1 Lives 1->3, 2 Lives 2->3, 3 Knows 1->2 (since 2010), 4 Knows 2->1 (since 2015),
// 5 Knows 1->1 (since 2000).
inline SessionModelCatalog traversal_catalog() {
  SessionModelCatalog catalog;
  EXPECT_TRUE(define_node_model(
      catalog, {"Person", "pid", {{"name", ValueType::String, false}, {"age", ValueType::Int, false}}}));
  EXPECT_TRUE(define_node_model(catalog, {"City", "cid", {{"name", ValueType::String, false}}}));
  EXPECT_TRUE(define_link_model(catalog, {"Lives", "Person", "City", "lid", {}}));
  EXPECT_TRUE(define_link_model(catalog, {"Knows", "Person", "Person", "kid", {{"since", ValueType::Int, false}}}));
  return catalog;
}

inline Props person(const char* name, std::int64_t age) {
  return {{"age", GraphValue::integer(age)}, {"name", GraphValue::string(name)}};
}

inline Props since(std::int64_t year) { return {{"since", GraphValue::integer(year)}}; }

inline InMemoryBackend traversal_backend() {
  InMemoryBackend backend;
  InMemoryTx tx = *backend.begin();
  // Tests name rows by these ids, so each is checked as it is created. Nodes and relationships are
  // counted separately, both from 1, and inserting a record earlier would shift the later ids.
  EXPECT_EQ(tx.create_node({"Person"}, person("Ann", 40))->id, 1);
  EXPECT_EQ(tx.create_node({"Person"}, person("Bob", 25))->id, 2);
  EXPECT_EQ(tx.create_node({"City"}, {{"name", GraphValue::string("Oslo")}})->id, 3);
  EXPECT_EQ(tx.create_rel("Lives", 1, 3, {})->id, 1);
  EXPECT_EQ(tx.create_rel("Lives", 2, 3, {})->id, 2);
  EXPECT_EQ(tx.create_rel("Knows", 1, 2, since(2010))->id, 3);
  EXPECT_EQ(tx.create_rel("Knows", 2, 1, since(2015))->id, 4);
  EXPECT_EQ(tx.create_rel("Knows", 1, 1, since(2000))->id, 5);
  // The records are written through the transaction, so it must be committed before the backend is
  // returned.
  EXPECT_TRUE(std::move(tx).commit());
  return backend;
}

}  // namespace kiv::test
