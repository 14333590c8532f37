/*
 * Checks that DurableOperation's alternatives keep fixed variant indexes and that nested batches
 * copy and compare by value.
 */
#include "runtime/catalog/durable_operation.hpp"

#include <gtest/gtest.h>

using namespace kiv;

TEST(DurableOperation, KindsKeepTheirOrder) {
  using Op = DurableOperation;
  const Op ops[] = {
      Op::RegisterNodeModel{}, Op::RegisterRelModel{}, Op::UpsertNode{}, Op::DeleteNode{3},
      Op::UpsertRel{},         Op::DeleteRel{4},       Op::Batch{},
  };
  // A position in the array is the expected variant index, so swapping two alternatives fails
  // here.
  for (std::size_t i = 0; i < std::size(ops); ++i) EXPECT_EQ(ops[i].op.index(), i);
}

TEST(DurableOperation, BatchesNestAndCopyDeeply) {
  using Op = DurableOperation;
  StoredNode node{7, {"Person"}, {{"name", GraphValue::string("Ann")}}};
  Op inner = Op::Batch{{Op::UpsertNode{node}, Op::DeleteRel{2}}};
  Op outer = Op::Batch{{Op::DeleteNode{1}, inner}};
  Op copy = outer;
  EXPECT_EQ(copy, outer);

  auto& nested = std::get<Op::Batch>(std::get<Op::Batch>(copy.op).ops[1].op);
  // Changes the copy two batches down; outer would change with it if batches shared their
  // operations.
  std::get<Op::UpsertNode>(nested.ops[0].op).node.props["name"] = GraphValue::string("Bob");
  EXPECT_NE(copy, outer);
  EXPECT_EQ(std::get<Op::UpsertNode>(std::get<Op::Batch>(std::get<Op::Batch>(outer.op).ops[1].op).ops[0].op).node,
            node);
}
