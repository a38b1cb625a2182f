/*
 * Checks expression nodes: their defaults, value buffer, deep copies and the pool that recycles
 * them. A node is held either by a TExpTree or by the parent it was attached to, so a test keeps
 * only the root. The pool is a single shared instance, so nodes freed by one test can turn up in
 * the next.
 */
#include "db/expressions/exp_token.h"

#include <gtest/gtest.h>

namespace cairn {
namespace {

TExpToken* Constant(std::int32_t v) {
  TExpToken* node = NewExpToken(ncConstant, ecNone, std::to_string(v));
  node->SetIntegerValue(v);
  return node;
}

TEST(ExpTokenTest, NewNodeHasDocumentedDefaults) {
  TExpTree node(NewExpToken());
  EXPECT_EQ(node->NodeClass, ncNone);
  EXPECT_EQ(node->EstKeyCount, -1);
  EXPECT_EQ(node->EstCost, -1);
  EXPECT_EQ(node->AndDepth, 0u);
  EXPECT_EQ(node->ColumnNo, 0);
  EXPECT_EQ(node->IsNull, 1);
  EXPECT_EQ(node->BufferSize(), 513u);
}

// Capacity is 513 plus whole steps of 128: 514 needs one step (641), and 1000 needs four, because
// three reach only 897.
TEST(ExpTokenTest, BufferGrowsInStepsOf128) {
  TExpTree node(NewExpToken());
  node->SetSize(513);
  EXPECT_EQ(node->BufferSize(), 513u);
  node->SetSize(514);
  EXPECT_EQ(node->BufferSize(), 641u);
  node->SetSize(1000);
  EXPECT_EQ(node->BufferSize(), 1025u);
  EXPECT_EQ(node->Size, 1000u);
}

TEST(ExpTokenTest, EmptyStringConstantIsNull) {
  TExpTree node(NewExpToken());
  node->SetStringValue("");
  EXPECT_EQ(node->IsNull, 1);
  EXPECT_EQ(node->DataType, dtString);
  node->SetStringValue("It's");
  EXPECT_EQ(node->IsNull, 0);
  // Size is one more than the four characters of the text.
  EXPECT_EQ(node->Size, 5u);
  EXPECT_EQ(node->StringValue(), "It's");
}

TEST(ExpTokenTest, CopyTreeIsDeepAndRelinksParents) {
  TExpTree sum(NewExpToken(ncBinary, ecAdd, "+"));
  sum->SetLeft(Constant(1));
  TExpToken* fn = NewExpToken(ncFunction, ecCoalesce, "COALESCE");
  fn->AddArg(Constant(2));
  fn->AddArg(Constant(3));
  sum->SetRight(fn);

  TExpTree copy(CopyTree(sum.get()));
  ASSERT_NE(copy.get(), sum.get());
  EXPECT_EQ(copy->Parent, nullptr);
  EXPECT_EQ(copy->Code, ecAdd);
  ASSERT_NE(copy->Left, sum->Left);
  EXPECT_EQ(copy->Left->Parent, copy.get());
  EXPECT_EQ(copy->Left->Int32Value(), 1);
  ASSERT_EQ(copy->Right->Args.size(), 2u);
  EXPECT_NE(copy->Right->Args[1], fn->Args[1]);
  EXPECT_EQ(copy->Right->Args[1]->Parent, copy->Right);
  EXPECT_EQ(copy->Right->Args[1]->Int32Value(), 3);
  EXPECT_EQ(copy->Right->Args[1]->IsNull, 0);
}

TEST(ExpTokenTest, PoolKeepsAtMost256FreeNodesAndReusesThem) {
  std::vector<TExpToken*> nodes;
  for (int i = 0; i < 300; ++i) nodes.push_back(NewExpToken());
  for (TExpToken* node : nodes) TExpTokenStack::Instance().Give(node);
  // The cap makes this count exact, however many free nodes earlier tests left.
  EXPECT_EQ(TExpTokenStack::Instance().FreeCount(), 256u);
  TExpToken* again = NewExpToken();
  EXPECT_EQ(TExpTokenStack::Instance().FreeCount(), 255u);
  // A reused node comes back reset.
  EXPECT_EQ(again->NodeClass, ncNone);
  EXPECT_TRUE(again->Text.empty());
  TExpTokenStack::Instance().Give(again);
}

TEST(ExpTokenTest, VeryDeepChainsCopyAndFreeWithoutRecursion) {
  TExpTree root(Constant(0));
  for (int i = 1; i < 20000; ++i) {
    TExpToken* add = NewExpToken(ncBinary, ecAdd, "+");
    // The old root must be released before reset, which would otherwise free the subtree just
    // attached. The tree grows one level on the left per round, too deep for a copy or free that
    // recursed per level.
    add->SetLeft(root.release());
    add->SetRight(Constant(i));
    root.reset(add);
  }
  TExpTree copy(CopyTree(root.get()));
  EXPECT_EQ(copy->Right->Int32Value(), 19999);
}

}  // namespace
}  // namespace cairn
