#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "backend/neo4j/neo4j_backend.hpp"

namespace kiv::testing {

// A backend on the Neo4j server that scripts/test.sh starts and names through
// KIV_NEO4J_URI, KIV_NEO4J_USER and KIV_NEO4J_PASSWORD; none when no server is named. A
// named server that cannot be reached fails the test.
inline std::optional<Neo4jBackend> neo4j_test_server() {
  const char* uri = std::getenv("KIV_NEO4J_URI");
  const char* password = std::getenv("KIV_NEO4J_PASSWORD");
  if (!uri || !password) return std::nullopt;
  const char* user = std::getenv("KIV_NEO4J_USER");
  auto backend = neo4j_connect(uri, user ? user : "neo4j", password);
  EXPECT_TRUE(backend);
  return backend ? std::optional<Neo4jBackend>(std::move(*backend)) : std::nullopt;
}

}  // namespace kiv::testing
