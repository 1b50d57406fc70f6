// The example in query.hpp's header comment, compiled and run, so that it
// cannot go stale: scripts/check-header-examples holds the code between the
// markers identical to the comment's.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/uid.hpp"
#include "constants/constant.hpp"
#include "errors/report.hpp"
#include "graph/graph.hpp"
#include "query/query.hpp"

namespace korvale {
namespace {

// Example of query/query.hpp:
// The nodes one edge away from Nat, in their text form, after one create.
Result<std::vector<std::string>> reached_from_nat() {
  std::vector<Constant> constants = {KORVALE_PASS(Constant::new_("zero", "Nat")),
                                     KORVALE_PASS(Constant::new_("even", "Nat -> Bool"))};
  auto graph = std::make_shared<Graph>(std::move(constants));
  // Recording only parses; execute() runs the clauses. The constants give the
  // path its terms, and Bool's node derives (even zero) along the edge.
  const Query create = KORVALE_PASS(Query(graph).create("(:Nat)-[:Nat -> Bool]->(:Bool)"));
  KORVALE_PASS_STATUS(create.execute());
  const Query match = KORVALE_PASS(Query(graph).match("(x:Nat)-[e]->(y)"));
  const ResultTable rows = KORVALE_PASS(match.return_({"y"}));
  std::vector<std::string> reached;
  for (std::size_t row = 0; row < rows.row_count; ++row) {
    const Uid node = KORVALE_PASS(rows.at(row, 0).as_node("y"));
    reached.push_back(KORVALE_PASS(graph->node_to_string(node)));
  }
  return reached;  // {"Node(Bool:(even zero) {})"}
}
// End of the example.

TEST(QueryHeaderExample, FindsTheNodeDerivedAlongTheCreatedEdge) {
  const Result<std::vector<std::string>> reached = reached_from_nat();
  ASSERT_TRUE(reached.has_value()) << format_report(reached.error());
  EXPECT_EQ(*reached, std::vector<std::string>{"Node(Bool:(even zero) {})"});
}

}  // namespace
}  // namespace korvale
