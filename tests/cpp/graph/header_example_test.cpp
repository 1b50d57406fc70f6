// The example in graph.hpp's header comment, compiled and run, so that it
// cannot go stale: scripts/check-header-examples holds the code between the
// markers identical to the comment's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/uid.hpp"
#include "constants/constant.hpp"
#include "errors/report.hpp"
#include "graph/graph.hpp"
#include "properties/property_map.hpp"
#include "typing/term.hpp"
#include "typing/type.hpp"

namespace korvale {
namespace {

// Example of graph/graph.hpp:
// A store whose constant gives Nat its term, and an edge along which the
// store derives the term of Bool.
Result<std::string> derived_term() {
  Graph graph({KORVALE_PASS(Constant::new_("zero", "Nat"))});
  const TypePtr nat = Type::variable(KORVALE_PASS(Variable::new_("Nat")));
  const TypePtr boolean = Type::variable(KORVALE_PASS(Variable::new_("Bool")));
  // The term the constants give Nat, zero; they are tried on stored types.
  const Uid nat_uid = graph.insert_type(*nat);
  const std::optional<TermPtr> zero = KORVALE_PASS(graph.infer_term(nat_uid));
  KORVALE_PASS(graph.add_node(nat, zero.value_or(nullptr), PropertyMap()));
  KORVALE_PASS(graph.add_node(boolean, nullptr, PropertyMap()));
  // An edge is a term of an arrow type between two nodes; adding it applies
  // the term to that of its start node.
  const TermPtr even =
      Term::basic(KORVALE_PASS(BasicTerm::new_("even", Type::arrow(nat, boolean))));
  KORVALE_PASS(graph.add_edge(even, PropertyMap()));
  return graph.term_to_string(boolean->uid());  // "(even zero)"
}
// End of the example.

TEST(GraphHeaderExample, DerivesTheTermOfBoolAlongTheEdge) {
  const Result<std::string> derived = derived_term();
  ASSERT_TRUE(derived.has_value()) << format_report(derived.error());
  EXPECT_EQ(*derived, "(even zero)");
}

}  // namespace
}  // namespace korvale
