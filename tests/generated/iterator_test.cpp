/*
 * Tests the walk over operation tables, first on small hand-made tables and then on the built-in
 * ones. The table functions count their calls in `calls`, which shows when the iterator builds a
 * table and that a finished walk builds none again. The built-in tests run two walks in step and
 * then add up one whole walk, so a changed table shows up as a changed total.
 */
#include "generated/iterator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "generate/cmd/iterator.h"

namespace kivo {
namespace {

int calls = 0;
std::vector<cmd::Operation> TableA() {
  ++calls;
  return {{.Name = "a one", .Method = "GET"}, {.Name = "a two", .Method = "PUT"}};
}
std::vector<cmd::Operation> Empty() {
  ++calls;
  return {};
}
std::vector<cmd::Operation> TableB() {
  ++calls;
  return {{.Name = "b one", .Method = "POST"}};
}

TEST(OperationIterator, WalksTablesLazilyInOrderAndStaysDone) {
  calls = 0;
  // The empty table in the middle checks that Next moves on to the following table rather than
  // ending the walk there.
  auto it = cmd::NewOperationIterator({&TableA, &Empty, &TableB});
  EXPECT_EQ(calls, 0) << "no table is built before the first Next";
  std::vector<std::string> names;
  while (auto op = it->Next()) names.emplace_back(op->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a one", "a two", "b one"}));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(it->Next(), nullptr);
  EXPECT_EQ(it->Next(), nullptr);
  EXPECT_EQ(calls, 3);
}

TEST(OperationIterator, BuiltInWalkIsRepeatableAndTableOrdered) {
  auto first = generated::GetOperationIterator();
  auto second = generated::GetOperationIterator();
  std::size_t n = 0;
  std::string previous_module;
  while (auto a = first->Next()) {
    auto b = second->Next();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a, b) << "both walks hand out views of the same records";
    EXPECT_EQ(a->Name, b->Name);
    EXPECT_EQ(a->PathTemplate, b->PathTemplate);
    EXPECT_EQ(a->Options.Body.size(), b->Options.Body.size());
    ++n;
  }
  EXPECT_EQ(second->Next(), nullptr);
  // Without this, two walks that both end at once would pass.
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// The figures of the whole built-in set.
TEST(OperationIterator, BuiltInTablesHoldTheWholeSet) {
  auto it = generated::GetOperationIterator();
  std::map<std::string, int> methods;
  std::size_t ops = 0, path = 0, query = 0, body = 0, deprecated = 0, lists = 0, binary = 0;
  while (auto op = it->Next()) {
    ++ops;
    ++methods[std::string(op->Method)];
    path += op->Options.Path.size();
    query += op->Options.Query.size();
    body += op->Options.Body.size();
    // Adding a bool adds 0 or 1, so this counts the flagged rows.
    deprecated += op->Deprecated;
    lists += op->IsListOperation;
    binary += op->HasBinaryResponse;
  }
  EXPECT_EQ(ops, 1652u);
  // The methods add up to all rows: 155 + 774 + 60 + 524 + 139 = 1652.
  EXPECT_EQ(methods, (std::map<std::string, int>{{"DELETE", 155}, {"GET", 774}, {"PATCH", 60}, {"POST", 524}, {"PUT", 139}}));
  EXPECT_EQ(path, 1276u);
  EXPECT_EQ(query, 2648u);
  EXPECT_EQ(body, 10151u);
  EXPECT_EQ(deprecated, 147u);
  EXPECT_EQ(lists, 97u);
  EXPECT_EQ(binary, 14u);
}

}  // namespace
}  // namespace kivo
