// Checks that every operation table must pass, shared by the table tests.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generate/cmd/operation.h"

namespace kivo::testing {

struct TableFigures {
  std::string_view function;  // for messages
  std::vector<cmd::Operation> (*table)();
  std::size_t rows;
  std::size_t path_options;
  std::size_t query_options;
  std::size_t body_options;
  std::string_view module;       // every row's module name
  std::string_view path_prefix;  // every row's path template begins with it
};

struct OptionCounts {
  std::size_t path = 0, query = 0, body = 0;
};

inline OptionCounts CountOptions(const std::vector<cmd::Operation>& ops) {
  OptionCounts c;
  for (const auto& op : ops) {
    c.path += op.Options.Path.size();
    c.query += op.Options.Query.size();
    c.body += op.Options.Body.size();
  }
  return c;
}

// Rows sorted by path template, then method, both byte by byte.
inline bool SortedByPathThenMethod(const cmd::Operation& a, const cmd::Operation& b) {
  if (a.PathTemplate != b.PathTemplate) return a.PathTemplate < b.PathTemplate;
  return a.Method < b.Method;
}

inline void CheckTable(const TableFigures& t) {
  SCOPED_TRACE(std::string(t.function));
  auto ops = t.table();
  ASSERT_EQ(ops.size(), t.rows);
  auto counts = CountOptions(ops);
  EXPECT_EQ(counts.path, t.path_options);
  EXPECT_EQ(counts.query, t.query_options);
  EXPECT_EQ(counts.body, t.body_options);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& op = ops[i];
    SCOPED_TRACE(std::string(op.Name));
    EXPECT_EQ(op.ModuleName, t.module);
    EXPECT_TRUE(op.PathTemplate.starts_with(t.path_prefix)) << op.PathTemplate;
    EXPECT_TRUE(names.insert(op.Name).second) << "duplicate command name";
    if (i > 0) {
      EXPECT_TRUE(SortedByPathThenMethod(ops[i - 1], op))
          << ops[i - 1].PathTemplate << " " << ops[i - 1].Method << " before " << op.PathTemplate << " "
          << op.Method;
    }
    int arguments = 0;
    for (const auto& o : op.Options.Path) arguments += o.AsArgument;
    for (const auto& o : op.Options.Query) arguments += o.AsArgument;
    for (const auto& o : op.Options.Body) arguments += o.AsArgument;
    EXPECT_LE(arguments, 1);
    // A body goes with a content type; the one exception (a POST with a content type and no
    // body options) is allowed the other way round only.
    if (op.Options.HasBody() && !op.Options.Body.empty()) {
      EXPECT_FALSE(op.ContentType.empty());
    }
    EXPECT_TRUE(op.Method == "GET" || op.Method == "POST" || op.Method == "PUT" || op.Method == "PATCH" ||
                op.Method == "DELETE")
        << op.Method;
    EXPECT_TRUE(op.Replacements.empty());
    EXPECT_TRUE(op.ExternalFilePath.empty());
    EXPECT_TRUE(op.UseInstead.empty());
  }
}

}  // namespace kivo::testing
