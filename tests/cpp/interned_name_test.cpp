/*
 * Checks that names built from equal text, through different argument types or threads, lead to
 * one stored string. The address that str() returns serves as the identity of a name here, while
 * ordering and hashing are compared with the text itself. The thread test fills one list of
 * addresses per thread, joins the threads, then matches the lists against names made afterwards.
 * The last test looks at records that hold such names.
 */
#include "backend/interned_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend/node_labels.hpp"
#include "backend/storednode.hpp"

using namespace kiv;

namespace {

TEST(InternedName, EqualTextsShareOneCopy) {
  const std::string knows = "KNOWS";
  InternedName a(knows);
  InternedName b(std::string_view("KNO" "WS"));
  InternedName c("KNOWS");
  EXPECT_EQ(&a.str(), &b.str());
  EXPECT_EQ(&a.str(), &c.str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, "KNOWS");
  EXPECT_EQ(a, knows);
  EXPECT_NE(a, InternedName("KNOWS "));
  EXPECT_EQ(a.size(), 5U);
  EXPECT_EQ(std::string(a), "KNOWS");
}

TEST(InternedName, DefaultIsTheEmptyName) {
  InternedName empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, InternedName(""));
  EXPECT_EQ(&empty.str(), &InternedName(std::string()).str());
}

TEST(InternedName, OrdersAndHashesByText) {
  // A table of texts whose byte order differs from the order they were made in.
  const std::vector<std::string> texts = {"b", "a", "", "ab", "\xc3\xa9", "A", std::string("a\0b", 3)};
  for (const std::string& x : texts) {
    for (const std::string& y : texts) {
      // Bytes compare as unsigned and the length counts: "a" sorts before the three-byte text with
      // a NUL inside, that one before "ab", and the byte 0xC3 after the ASCII letters.
      EXPECT_EQ(InternedName(x) <=> InternedName(y), x <=> y) << x << " vs " << y;
      EXPECT_EQ(InternedName(x) == InternedName(y), x == y);
    }
    EXPECT_EQ(std::hash<InternedName>{}(InternedName(x)), std::hash<std::string_view>{}(x));
  }
}

TEST(InternedName, ThreadsMakingTheSameNamesGetTheSameHandles) {
  // More names than a thread remembers, so the pool itself is shared under its lock.
  constexpr int kThreads = 4;
  constexpr int kNames = 64;
  std::vector<std::vector<const std::string*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < kNames; ++i) {
          // 7 and 64 share no factor, so a round makes each of the 64 names once, in an order
          // shifted by t: thread 1 reaches name 0 at step 9, as (63 + 1) % 64 = 0.
          InternedName name("thread-name-" + std::to_string((i * 7 + t) % kNames));
          // Only the first round is kept, so seen[t] is indexed by step. Each thread appends to
          // its own inner vector and the outer one keeps its size, so no lock is needed here.
          if (round == 0) seen[t].push_back(&name.str());
        }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < kNames; ++i) {
    InternedName name("thread-name-" + std::to_string(i));
    EXPECT_EQ(name.str(), "thread-name-" + std::to_string(i));
    // Thread t made name (i * 7 + t) % kNames at its i-th step.
    for (int t = 0; t < kThreads; ++t) {
      for (int step = 0; step < kNames; ++step) {
        if ((step * 7 + t) % kNames == i) {
          EXPECT_EQ(seen[t][step], &name.str());
        }
      }
    }
  }
  std::unordered_set<const std::string*> handles;
  for (int t = 0; t < kThreads; ++t)
    for (const std::string* p : seen[t]) handles.insert(p);
  // The 4 * 64 recorded addresses must collapse to 64.
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(kNames));
}

TEST(InternedName, RecordsKeepTheirNamesAsHandles) {
  StoredRel rel{1, "KNOWS", 2, 3, {}};
  StoredRel copy = rel;
  EXPECT_EQ(&copy.rel_type.str(), &rel.rel_type.str());
  EXPECT_EQ(copy, rel);
  NodeLabels labels(std::vector<std::string>{"Person", "Admin"});
  EXPECT_EQ(labels, (std::vector<std::string>{"Person", "Admin"}));
  EXPECT_TRUE(labels.contains("Admin"));
  EXPECT_FALSE(labels.contains("admin"));
  EXPECT_LE(sizeof(StoredRel::rel_type), sizeof(void*));
}

}  // namespace
