// Matching path patterns against the store: which rows come out, what they
// bind, which rows are dropped and which failures end the clause.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph/graph.hpp"
#include "support/graph_helpers.hpp"
#include "support/report_lines.hpp"
#include "support/set_rows.hpp"

namespace korvale {
namespace {

using testing::basic;
using testing::line;
using testing::rendered;
// Every store node in these tests has a type variable as its type, named by this text. So "A" here
// is the same type that the schema "(x:A)" names.
TypePtr named(const std::string& name) {
  return testing::var(name);
}

// Entries are emplaced into a dict, so a repeated key keeps its first value.
PropertyMap props(std::initializer_list<std::pair<const std::string, Dynamic>> entries) {
  Dynamic::Dict dict;
  for (const auto& [key, value] : entries) dict.emplace(key, value);
  return PropertyMap::from_dict(std::move(dict));
}

// A store whose nodes are named type variables, labelled for readable rows.
class Store {
 public:
  // Adds the node of the named type, with a term of that type when `term` is given.
  Uid node(const std::string& name, std::optional<std::string> term = std::nullopt,
           PropertyMap properties = PropertyMap()) {
    // A new type is built on each call. The node's Uid equals the Uid of its type, as the A->B
    // label taken from insert_type shows, so one label names the node, its type and its term in
    // rows.
    const TypePtr type = named(name);
    const Result<Uid> uid =
        graph.add_node(type, term ? basic(*term, type) : nullptr, std::move(properties));
    EXPECT_TRUE(uid) << rendered(uid);
    // Labels let rows print names instead of hexadecimal Uids; describe and element_text read
    // them.
    labels[*uid] = name;
    return *uid;
  }

  // Adds the edge of a term `term` of type from -> to; both nodes must exist.
  EdgeUid edge(const std::string& term, const std::string& from, const std::string& to,
               PropertyMap properties = PropertyMap()) {
    // The edge's Uid is the pair of its end nodes' Uids, which rows print as "start>end".
    const Result<EdgeUid> added =
        graph.add_edge(basic(term, Type::arrow(named(from), named(to))), std::move(properties));
    EXPECT_TRUE(added) << rendered(added);
    return *added;
  }

  // A Uid not added through node, such as a type inserted directly, falls back to its first eight
  // hexadecimal digits unless the test labels it itself.
  std::string label(const Uid& uid) const {
    const auto it = labels.find(uid);
    return it == labels.end() ? uid_to_hex(uid).substr(0, 8) : it->second;
  }

  // Searches the labels one by one. A missing name records a failure and yields a default Uid.
  Uid uid_of(const std::string& name) const {
    for (const auto& [uid, text] : labels) {
      if (text == name) return uid;
    }
    ADD_FAILURE() << "no node labelled " << name;
    return Uid{};
  }

  // Runs the clauses as match clauses, in order, from the default set.
  Result<MatchSet> run(const std::vector<std::string>& clauses,
                       MatchSet start = default_match_set()) const {
    // Each clause is parsed and matched over the rows the previous clause left. The first parse or
    // match failure is returned as it is, so later clauses never run. The default start set holds
    // one row whose layer is empty.
    MatchSet rows = std::move(start);
    for (const std::string& clause : clauses) {
      Result<PathPattern> pattern = PathPattern::new_(clause);
      EXPECT_TRUE(pattern) << rendered(pattern);
      if (!pattern) return fail(std::move(pattern.error()));
      Result<MatchSet> next = graph.match_path_pattern(*pattern, std::move(rows));
      if (!next) return next;
      rows = std::move(*next);
    }
    return rows;
  }

  // One text per row, sorted: "var=value ..." for each requested variable
  // ("-" when unbound), then "@" and the node the row reached.
  std::vector<std::string> describe(const MatchSet& rows,
                                    const std::vector<std::string>& variables) const {
    // Sorting removes any dependence on the order in which matching returns rows. For example, a
    // row binding a to A, leaving e unbound and reaching B reads "a=node:A e=- @B".
    std::vector<std::string> out;
    for (const MatchRow& row : testing::rows_of(rows)) {
      std::string text;
      for (const std::string& variable : variables) {
        text += variable + "=" + element_text(row.match->get(variable)) + " ";
      }
      out.push_back(text + "@" + label(row.last_uid));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> matched(const std::vector<std::string>& clauses,
                                   const std::vector<std::string>& variables) const {
    // A failed run yields the single entry "<failed>", so the caller's comparison fails and shows
    // it.
    const Result<MatchSet> rows = run(clauses);
    EXPECT_TRUE(rows) << rendered(rows);
    return rows ? describe(*rows, variables) : std::vector<std::string>{"<failed>"};
  }

  // An edge prints as its end labels joined by ">", for example "A>B". A type, term or node prints
  // as its kind, a colon and its label, for example "node:A". Any alternative that is not an edge,
  // type or term prints as a node.
  std::string element_text(const std::optional<MatchElement>& element) const {
    if (!element) return "-";
    return std::visit(
        [&](const auto& value) -> std::string {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, MatchElement::Edge>) {
            return label(value.uid.start) + ">" + label(value.uid.end);
          } else {
            const char* kind = std::is_same_v<V, MatchElement::Type>   ? "type"
                               : std::is_same_v<V, MatchElement::Term> ? "term"
                                                                       : "node";
            return kind + (":" + label(value.uid));
          }
        },
        element->value());
  }

  // Public, so tests can add nodes directly and erase entries from the store's tables to make them
  // disagree.
  Graph graph;
  // Maps a Uid to a name. node fills it, and so do tests that label a type they inserted directly.
  std::map<Uid, std::string> labels;
};

// A (no term) -f-> B (no term); C (term c) -h-> D (term d); D -g-> D.
// No edge derives anything: A has no term, and C's and D's ends have terms.
class PathMatchTest : public ::testing::Test, public Store {
 protected:
  // The node Uids follow from their types, so a second Store built with the same types has the
  // same Uids as this fixture.
  void SetUp() override {
    node("A");
    node("B");
    node("C", "c");
    node("D", "d");
    edge("f", "A", "B");
    edge("h", "C", "D");
    edge("g", "D", "D");
  }
};

// The anonymous node "()" still yields one row per node and reaches it, but it binds nothing, so a
// reads "-".
TEST_F(PathMatchTest, SingleNodeGivesOneRowPerNode) {
  EXPECT_EQ(matched({"(a)"}, {"a"}),
            (std::vector<std::string>{"a=node:A @A", "a=node:B @B", "a=node:C @C", "a=node:D @D"}));
  EXPECT_EQ(matched({"()"}, {"a"}),
            (std::vector<std::string>{"a=- @A", "a=- @B", "a=- @C", "a=- @D"}));
}

// A separate store of three nodes. The input row's layer is kept so the test can check it was
// never written and then write to it.
TEST_F(PathMatchTest, SingleNodeOverThreeNodesBindsEachInItsOwnLayer) {
  Store three;
  three.node("X");
  three.node("Y");
  three.node("Z");
  MatchSet start = default_match_set();
  const MatchPtr root = start.rows()[0].match;
  const Result<MatchSet> rows = three.run({"(a)"}, start);
  ASSERT_TRUE(rows) << rendered(rows);
  EXPECT_EQ(three.describe(*rows, {"a"}),
            (std::vector<std::string>{"a=node:X @X", "a=node:Y @Y", "a=node:Z @Z"}));
  EXPECT_EQ(root->size(), 0u) << "the input row's layer is never written";
  // Each row's layer lies over the input row's: what that gains later, each row sees.
  ASSERT_TRUE(root->insert("later", MatchElement::Node{}));
  std::set<const Match*> layers;
  // Each result row has a distinct layer holding only a; size counts a layer's own entries.
  // "later" was added to the input row's layer after matching, and it still shows through every
  // row's layer.
  for (const MatchRow& row : testing::rows_of(*rows)) {
    EXPECT_NE(row.match, root);
    EXPECT_EQ(row.match->size(), 1u);
    EXPECT_TRUE(row.match->contains_key("later"));
    layers.insert(row.match.get());
  }
  EXPECT_EQ(layers.size(), 3u);
}

// A scan that binds many nodes per shard hangs most of its rows from
// layers of its own; each row must still see its own input row's bindings
// and nothing of the other input rows.
TEST(NodeScanTest, ManyRowsOverSeveralInputRowsKeepTheirInputsBindings) {
  // Three input rows each bind x to a different node of a 1500-node store. Every result row must
  // bind a to the node it reached, hold only a in its own layer, and see its own input's x. Each x
  // must reach all 1500 nodes, so no row is lost or hung under the wrong input. The input layers
  // still hold only x afterwards.
  Store store;
  constexpr int kNodes = 1500;
  for (int i = 0; i < kNodes; ++i) store.node("N" + std::to_string(i));
  MatchSet input;
  std::vector<MatchPtr> origins;
  for (int x = 0; x < 3; ++x) {
    MatchPtr layer = Match::new_();
    ASSERT_TRUE(layer->insert("x", MatchElement::Node{store.uid_of("N" + std::to_string(x))}));
    // Input rows carry a fresh id and a default Uid as the node reached, since no clause has run
    // over them.
    input.insert(MatchRow{next_match_id(), Uid{}, layer});
    origins.push_back(std::move(layer));
  }
  const Result<MatchSet> rows = store.run({"(a)"}, input);
  ASSERT_TRUE(rows) << rendered(rows);
  std::map<std::string, std::set<std::string>> reached_by_x;
  for (const MatchRow& row : testing::rows_of(*rows)) {
    EXPECT_EQ(row.match->get("a"), MatchElement(MatchElement::Node{row.last_uid}));
    EXPECT_EQ(row.match->size(), 1u);
    // Rows are grouped by the x they see, so a row attached to the wrong input would change the
    // size of two groups.
    reached_by_x[store.element_text(row.match->get("x"))].insert(store.label(row.last_uid));
  }
  ASSERT_EQ(reached_by_x.size(), 3u);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(reached_by_x["node:N" + std::to_string(x)].size(), static_cast<std::size_t>(kNodes));
  }
  for (const MatchPtr& origin : origins) EXPECT_EQ(origin->size(), 1u);
}

// In "(a)<-[e]-(b)" a is the edge's end and b its start, and the row reaches b, the last node
// written. D's loop gives the same row in both directions.
TEST_F(PathMatchTest, BothDirectionsOfAnEdge) {
  EXPECT_EQ(matched({"(a)-[e]->(b)"}, {"a", "e", "b"}),
            (std::vector<std::string>{"a=node:A e=A>B b=node:B @B", "a=node:C e=C>D b=node:D @D",
                                      "a=node:D e=D>D b=node:D @D"}));
  EXPECT_EQ(matched({"(a)<-[e]-(b)"}, {"a", "e", "b"}),
            (std::vector<std::string>{"a=node:B e=A>B b=node:A @A", "a=node:D e=C>D b=node:C @C",
                                      "a=node:D e=D>D b=node:D @D"}));
}

// The fixture store is not used here. A store with a single edge gives exactly one row per
// direction.
TEST_F(PathMatchTest, OneEdgeBetweenTwoNodesInBothDirections) {
  Store two;
  two.node("A");
  two.node("B");
  two.edge("f", "A", "B");
  EXPECT_EQ(two.matched({"(a)-[e]->(b)"}, {"a", "e", "b"}),
            (std::vector<std::string>{"a=node:A e=A>B b=node:B @B"}));
  EXPECT_EQ(two.matched({"(a)<-[e]-(b)"}, {"a", "e", "b"}),
            (std::vector<std::string>{"a=node:B e=A>B b=node:A @A"}));
}

// Meeting a again requires an edge that ends where it started, and only D's loop does that.
TEST_F(PathMatchTest, ANodeVariableMetAgainMustBeTheSameNode) {
  EXPECT_EQ(matched({"(a)-[e]->(a)"}, {"a", "e"}), (std::vector<std::string>{"a=node:D e=D>D @D"}));
  EXPECT_EQ(matched({"(a)<-[e]-(a)"}, {"a", "e"}), (std::vector<std::string>{"a=node:D e=D>D @D"}));
}

// Two-step paths start only at C or D, since A's step reaches B, which has no outgoing edge. With
// e repeated, the second edge must be the bound one and must start where the first ended. C>D ends
// at D, not C, so only the loop survives.
TEST_F(PathMatchTest, LongerPathsAndAnEdgeVariableMetAgain) {
  EXPECT_EQ(
      matched({"(a)-[e]->(b)-[e2]->(c)"}, {"a", "b", "c"}),
      (std::vector<std::string>{"a=node:C b=node:D c=node:D @D", "a=node:D b=node:D c=node:D @D"}));
  // The second "e" is bound by the first: only the loop continues from its own end.
  EXPECT_EQ(matched({"(a)-[e]->(b)-[e]->(c)"}, {"a", "e", "c"}),
            (std::vector<std::string>{"a=node:D e=D>D c=node:D @D"}));
}

TEST_F(PathMatchTest, SchemasAndFiltersOnNodesAndEdges) {
  struct Case {
    std::string pattern;
    std::vector<std::string> rows;
  };
  // "C -> *" leaves the codomain open. A colon after the type part adds a term schema, and "y::*"
  // has an empty type part, so only nodes with terms pass. The type C -> D is stored by edge h,
  // but no node has it.
  const std::vector<Case> cases = {
      {"(x:A)-[e]->(y)", {"x=node:A y=node:B @B"}},
      {"(x)-[e:C -> *]->(y)", {"x=node:C y=node:D @D"}},
      {"(x)-[e:D -> D:*]->(y)", {"x=node:D y=node:D @D"}},
      {"(x)-[e]->(y:D)", {"x=node:C y=node:D @D", "x=node:D y=node:D @D"}},
      {"(x:C)-[e]->(y::*)", {"x=node:C y=node:D @D"}},
      {"(x:C -> D)", {}},  // a stored type without a node
      {"(x:Q)", {}},       // a type never stored
      {"(x::*)", {"x=node:C y=- @C", "x=node:D y=- @D"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matched({c.pattern}, {"x", "y"}), c.rows) << c.pattern;
  }
}

// A and C have w = 1 and w = 2, B has no w, f has no properties and k has w = 2. A node filter
// needs the key present with that value, so only A passes {w: 1}. An edge filter compares only
// keys the edge has, so f passes {w: 1} and k does not.
TEST_F(PathMatchTest, NodeFilterNeedsTheKeyEdgeFilterOnlyComparesPresentKeys) {
  Store store;
  store.node("A", std::nullopt, props({{"w", Dynamic::integer(1)}}));
  store.node("B");
  store.node("C", std::nullopt, props({{"w", Dynamic::integer(2)}}));
  store.edge("f", "A", "B");
  store.edge("k", "A", "C", props({{"w", Dynamic::integer(2)}}));
  EXPECT_EQ(store.matched({"(n {w: 1})"}, {"n"}), (std::vector<std::string>{"n=node:A @A"}));
  EXPECT_EQ(store.matched({"(a)-[e {w: 1}]->(b)"}, {"e"}), (std::vector<std::string>{"e=A>B @B"}));
  EXPECT_EQ(store.matched({"(a)-[e]->(b {w: 2})"}, {"e"}), (std::vector<std::string>{"e=A>C @C"}));
}

// A and B have no terms. As the first node they are dropped, not reported, and each surviving row
// binds n in a layer of its own.
TEST_F(PathMatchTest, TermSchemasSkipNodesWithoutTermsAsFirstNode) {
  for (const std::string pattern : {"(n::*)", "(n:*:*)"}) {
    const Result<MatchSet> rows = run({pattern});
    ASSERT_TRUE(rows) << rendered(rows);
    EXPECT_EQ(describe(*rows, {"n"}), (std::vector<std::string>{"n=node:C @C", "n=node:D @D"}))
        << pattern;
    std::vector<const Match*> layers;
    for (const MatchRow& row : testing::rows_of(*rows)) {
      EXPECT_EQ(row.match->size(), 1u) << "n is bound in a layer of the row's own";
      layers.push_back(row.match.get());
    }
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_NE(layers[0], layers[1]);
  }
}

// After an edge, the same term wildcard on B, which has no term, ends the clause with a report
// instead of dropping the row.
TEST_F(PathMatchTest, TermSchemaAfterAnEdgeFailsOnANodeWithoutTerm) {
  EXPECT_EQ(rendered(run({"(m)-[e]->(n::*)"})),
            "Term with Uid: '" + uid_to_hex(uid_of("B")) + "' not found (check term matches)" +
                line("graph - match path pattern [src/graph/matches/path:96]") +
                line("graph - match path pattern [src/graph/matches/path:65]") +
                line("check node matches [src/graph/matches/node:286]"));
}

// With a already bound, a second clause keeps only paths through that node. C has no incoming
// edge, so "(a:C)" followed by "(b)-[e]->(a)" gives no row. D is entered from C and from itself,
// and those rows reach a, the path's last node.
TEST_F(PathMatchTest, SecondClauseOverBoundRows) {
  EXPECT_EQ(matched({"(a)", "(a)"}, {"a"}),
            (std::vector<std::string>{"a=node:A @A", "a=node:B @B", "a=node:C @C", "a=node:D @D"}));
  EXPECT_EQ(matched({"(a)", "(a)-[e]->(b)"}, {"a", "b"}),
            (std::vector<std::string>{"a=node:A b=node:B @B", "a=node:C b=node:D @D",
                                      "a=node:D b=node:D @D"}));
  EXPECT_EQ(matched({"(a:C)", "(b)-[e]->(a)"}, {"a", "b"}), (std::vector<std::string>{}));
  EXPECT_EQ(matched({"(a:D)", "(b)-[e]->(a)"}, {"a", "b"}),
            (std::vector<std::string>{"a=node:D b=node:C @D", "a=node:D b=node:D @D"}));
}

// B is removed from the store after a is bound to it, yet the second clause still gives the row. A
// bound first node with no schema or filter is taken from the row without a lookup.
TEST_F(PathMatchTest, ABoundFirstNodeIsNotLookedUpWithoutAFilter) {
  const Result<MatchSet> first = run({"(a:B)"});
  ASSERT_TRUE(first) << rendered(first);
  ASSERT_TRUE(graph.remove_node(uid_of("B")));
  const Result<MatchSet> again = run({"(a)"}, *first);
  ASSERT_TRUE(again) << rendered(again);
  EXPECT_EQ(describe(*again, {"a"}), (std::vector<std::string>{"a=node:B @B"}));
}

// With e bound to A>B and b to B, "(b)-[e]->(c)" needs e to start at B, so there is no row.
// "(b)<-[e]-(c)" needs e to end at B, so c is A.
TEST_F(PathMatchTest, BoundEdgeMustTouchTheRowsNodeOnThePatternsSide) {
  // b = B, e = A>B; e does not start at B, but it ends there.
  EXPECT_EQ(matched({"(a:A)-[e]->(b)", "(b)-[e]->(c)"}, {"c"}), (std::vector<std::string>{}));
  EXPECT_EQ(matched({"(a:A)-[e]->(b)", "(b)<-[e]-(c)"}, {"c"}),
            (std::vector<std::string>{"c=node:A @A"}));
  EXPECT_EQ(matched({"(a)-[e]->(b)", "(b)<-[e]-(c)"}, {"a", "c"}),
            (std::vector<std::string>{"a=node:A c=node:A @A", "a=node:C c=node:C @C",
                                      "a=node:D c=node:D @D"}));
}

// With no input rows the result is empty and valid, but a pattern whose node and edge counts
// disagree is still rejected.
TEST_F(PathMatchTest, EmptyInputSetGivesEmptyResultButIsStillValidated) {
  const Result<MatchSet> none = run({"(a)-[e]->(b)"}, MatchSet());
  ASSERT_TRUE(none) << rendered(none);
  EXPECT_TRUE(none->empty());
  Result<PathPattern> two_nodes = PathPattern::new_("(a)(b)");
  ASSERT_TRUE(two_nodes);
  EXPECT_EQ(rendered(graph.match_path_pattern(*two_nodes, MatchSet())),
            "Invalid Pattern; '(a)(b)': the number of nodes should be the number of edges plus 1" +
                line("graph - match path pattern [src/graph/matches/path:25]"));
}

// A start type that was never stored, or a start node with no outgoing edges, drops every row
// before the rest of the path is reached.
TEST_F(PathMatchTest, NoStartingNodeMeansNoRowsAlongTheWholePath) {
  EXPECT_EQ(matched({"(a:Q)-[e]->(b)-[e2]->(c)"}, {"a"}), (std::vector<std::string>{}));
  EXPECT_EQ(matched({"(a:B)-[e]->(b)"}, {"a"}), (std::vector<std::string>{}));
}

// Failures that end the clause, each with its whole rendered report.
struct FailureCase {
  std::string name;
  std::vector<std::string> clauses;
  std::string expected;  // "{X}" stands for the hexadecimal Uid of node X
};

// Lets gtest name a failing parameter by its case name.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class PathMatchFailureTest : public PathMatchTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Uids depend on the store, so expected reports write them as {A} to {D}. Each placeholder is
// replaced by the fixture node's hexadecimal Uid, as many times as it appears, before comparing.
TEST_P(PathMatchFailureTest, RendersTheWholeReport) {
  std::string expected = GetParam().expected;
  for (const std::string name : {"A", "B", "C", "D"}) {
    const std::string token = "{" + name + "}";
    for (std::size_t at; (at = expected.find(token)) != std::string::npos;) {
      expected.replace(at, token.size(), uid_to_hex(uid_of(name)));
    }
  }
  EXPECT_EQ(rendered(run(GetParam().clauses)), expected);
}

// The reason shared by both undirected-edge reports.
const std::string kAnyReason = "not yet implemented: any direction not supported yet";

INSTANTIATE_TEST_SUITE_P(
    Cases, PathMatchFailureTest,
    ::testing::Values(
        FailureCase{"FirstNodeBoundToAnEdge",
                    {"(x)-[a]->(y)", "(a)"},
                    "Context Conflict: tried to assign variable 'a' currently holding a 'edge' to "
                    "a 'node' (match node pattern)" +
                        line("graph - match path pattern [src/graph/matches/path:39]") +
                        line("graph - match node pattern [src/graph/matches/node:30]")},
        FailureCase{"BoundFirstNodeWithoutTerm",
                    {"(a:A)", "(a::*)"},
                    "Term with Uid: '{A}' not found (check term matches)" +
                        line("graph - match path pattern [src/graph/matches/path:39]") +
                        line("graph - match node pattern [src/graph/matches/node:60]")},
        FailureCase{"EdgeVariableBoundToANode",
                    {"(e:A)", "(x)-[e]->(y)"},
                    "Context Conflict: tried to assign variable 'e' currently holding a 'node' to "
                    "a 'edge'" +
                        line("graph - match path pattern [src/graph/matches/path:49]") +
                        line("graph - match edge pattern [src/graph/matches/edge:36]")},
        FailureCase{"NodeAfterEdgeBoundToAnEdge",
                    {"(a)-[e]->(e)"},
                    "Context Conflict: tried to assign variable 'e' currently holding a 'edge' to "
                    "a 'node' (get previously matched element)" +
                        line("graph - match path pattern [src/graph/matches/path:96]") +
                        line("graph - match path pattern [src/graph/matches/path:73]")},
        FailureCase{"NodeAfterEdgeBoundByItsOwnTermVariable",
                    {"(a:C)-[e]->(n::n)"},
                    "Context Conflict: tried to assign variable 'n' currently holding a 'term' to "
                    "a 'node' (get previously matched element)" +
                        line("graph - match path pattern [src/graph/matches/path:96]") +
                        line("graph - match path pattern [src/graph/matches/path:73]")},
        FailureCase{"FirstNodeBoundByItsOwnTermVariable",
                    {"(n::n)"},
                    "Variable already exists: 'n' (match insert [src/matches:163])" +
                        line("graph - match path pattern [src/graph/matches/path:39]") +
                        line("graph - match node pattern [src/graph/matches/node:208]")},
        FailureCase{"FirstNodeWithTypeSchemaBoundByItsOwnTermVariable",
                    {"(n:C:n)"},
                    "Variable already exists: 'n' (match insert [src/matches:163])" +
                        line("graph - match path pattern [src/graph/matches/path:39]") +
                        line("graph - match node pattern [src/graph/matches/node:128]")},
        FailureCase{"FirstNodeBoundByItsOwnCapture",
                    {"(n:(n: C))"},
                    "Variable already exists: 'n' (match insert [src/matches:163])" +
                        line("graph - match path pattern [src/graph/matches/path:39]") +
                        line("graph - match node pattern [src/graph/matches/node:165]")},
        FailureCase{"EdgeBoundByItsOwnTermVariable",
                    {"(x:C)-[e::e]->(y)"},
                    "Variable already exists: 'e' (match insert [src/matches:163])" +
                        line("graph - match path pattern [src/graph/matches/path:49]") +
                        line("graph - match edge pattern [src/graph/matches/edge:90]")},
        FailureCase{"TypeNameBoundToANode",
                    {"(A)", "(n:A)"},
                    "Context Conflict: tried to assign variable 'A' currently holding a 'node' to "
                    "a 'type' (check type matches)" +
                        line("graph - match path pattern [src/graph/matches/path:39]") +
                        line("graph - match node pattern [src/graph/matches/node:92]") +
                        line("graph - match type schema [src/graph/matches/type_schema:21]") +
                        line("graph - match type pattern [src/graph/matches/type_schema:50]") +
                        line("graph - match type pattern [src/graph/matches/type_schema:43]") +
                        line("graph - check type matches [src/graph/matches/type_schema:67]")},
        FailureCase{"AnyDirection",
                    {"(a:C)-[e]-(b)"},
                    "Invalid Pattern; '(a:C)-[e]-(b)': " + kAnyReason +
                        line("graph - match path pattern [src/graph/matches/path:49]")},
        FailureCase{"AnyDirectionWithABoundEdge",
                    {"(a:C)-[e]->(b)", "(a)-[e]-(b)"},
                    "Invalid Pattern; '(a)-[e]-(b)': " + kAnyReason +
                        line("graph - match path pattern [src/graph/matches/path:49]") +
                        line("graph - match edge pattern [src/graph/matches/edge:56]")}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A store whose tables disagree fails the clause instead of dropping rows.
TEST_F(PathMatchTest, InconsistentTablesAreReportedAsCorruption) {
  // Each case breaks one table of a fresh store after a is bound, then runs a one-edge path from
  // a. The clause must fail with a report naming the inconsistency, not drop the row.
  struct Case {
    std::string name;
    std::function<void(Graph&)> corrupt;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"NeitherNodeNorIncidenceSet",
       [&](Graph& g) {
         // With neither entry left, the step cannot tell a node without outgoing edges, like C
         // below, from a node that is gone.
         g.node_index.erase(uid_of("A"));
         g.start_to_edge_index.erase(uid_of("A"));
       },
       "Index Corruption: 'prev_uid should be pointing at a valid node, and it dos not have an "
       "entry in the StartToEdgeIndex' (graph - match edge pattern)" +
           line("graph - match path pattern [src/graph/matches/path:49]")},
      {"NoEdgeType",
       [&](Graph& g) {
         // The edge stays in the incidence tables but loses its type.
         g.edge_to_type_index.erase(EdgeUid{uid_of("A"), uid_of("B")});
       },
       "Index Corruption: 'missing type for edge in edge_to_type_index' (check edge matches)" +
           line("graph - match path pattern [src/graph/matches/path:49]") +
           line("graph - match edge pattern [src/graph/matches/edge:108]")},
      {"FarEndWithoutNode", [&](Graph& g) { g.node_index.erase(uid_of("B")); },
       "Index Corruption: 'previously matched node should exist in NodeIndex' (checking node "
       "matches pattern [src/graph/matches/path:59])" +
           line("graph - match path pattern [src/graph/matches/path:96]")},
  };
  // Each case builds its own store, so one corruption cannot leak into the next. The captured
  // uid_of reads the fixture's labels, which give the same Uids because the types are the same.
  for (const Case& c : cases) {
    Store store;
    store.node("A");
    store.node("B");
    store.edge("f", "A", "B");
    // a is bound before the tables are broken; the labels are those of this
    // test's store: same types, same identifiers.
    const Result<MatchSet> first = store.run({"(a:A)"});
    ASSERT_TRUE(first) << rendered(first);
    c.corrupt(store.graph);
    EXPECT_EQ(rendered(store.run({"(a)-[e]->(b)"}, *first)), c.expected) << c.name;
  }
}

// A node with more edges than one thread follows alone, and more than a row
// keeps pending on its way: the rows it fans out to go on along the path on
// other threads, each with its own bindings, and none is lost.
TEST(PathWalkTest, EveryRowOfAHubGoesOnAlongThePath) {
  // H has 100 outgoing edges, and each leads through Mi and Ti to U. The path must yield exactly
  // 100 rows, one per i, each binding its own m and t. Five runs give the scheduling several
  // chances to lose or mix a row.
  Store store;
  store.node("H");
  store.node("U");
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    const std::string m = "M" + std::to_string(i);
    const std::string t = "T" + std::to_string(i);
    store.node(m);
    store.node(t);
    store.edge("e" + std::to_string(i), "H", m);
    store.edge("f" + std::to_string(i), m, t);
    store.edge("g" + std::to_string(i), t, "U");
    expected.push_back("m=node:" + m + " t=node:" + t + " u=node:U @U");
  }
  std::sort(expected.begin(), expected.end());
  for (int run = 0; run < 5; ++run) {
    EXPECT_EQ(store.matched({"(h:H)-[e]->(m)-[f]->(t)-[g]->(u)"}, {"m", "t", "u"}), expected);
  }
}

// When several steps fail, the report is that of the earliest failing step,
// as if each step ran over all rows before the next began; here fifty start
// nodes fail at the second step and one at the first.
TEST(PathWalkTest, TheEarliestFailingStepIsReported) {
  // Fifty S nodes with k = 1 lead by e to an M and by f to an X, and each X is then erased from
  // the node table, so those rows fail at the second step. Bad also has k = 1, but its edge loses
  // its type and fails at the first step. Every one of twenty runs must report Bad's failure.
  Store store;
  for (int i = 0; i < 50; ++i) {
    const std::string s = "S" + std::to_string(i);
    const std::string m = "M" + std::to_string(i);
    const std::string x = "X" + std::to_string(i);
    store.node(s, std::nullopt, props({{"k", Dynamic::integer(1)}}));
    store.node(m);
    store.node(x);
    store.edge("e" + std::to_string(i), s, m);
    store.edge("f" + std::to_string(i), m, x);
    store.graph.node_index.erase(store.uid_of(x));
  }
  store.node("Bad", std::nullopt, props({{"k", Dynamic::integer(1)}}));
  store.node("D");
  store.edge("d", "Bad", "D");
  store.graph.edge_to_type_index.erase(EdgeUid{store.uid_of("Bad"), store.uid_of("D")});
  const std::string expected =
      "Index Corruption: 'missing type for edge in edge_to_type_index' (check edge matches)" +
      line("graph - match path pattern [src/graph/matches/path:49]") +
      line("graph - match edge pattern [src/graph/matches/edge:108]");
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(rendered(store.run({"(a {k: 1})-[e]->(b)-[f]->(c)"})), expected);
  }
  // Without the failing first step, the second step's failure is reported.
  store.graph.node_index.erase(store.uid_of("Bad"));
  // With Bad gone from the node table it no longer starts a row, so the fifty second-step failures
  // are what gets reported.
  EXPECT_EQ(rendered(store.run({"(a {k: 1})-[e]->(b)-[f]->(c)"})),
            "Index Corruption: 'previously matched node should exist in NodeIndex' (checking node "
            "matches pattern [src/graph/matches/path:59])" +
                line("graph - match path pattern [src/graph/matches/path:96]"));
}

// Incidence sets are made with a node's first edge in that direction.
TEST_F(PathMatchTest, ANodeWithoutIncidenceSetHasNoEdges) {
  // A has only an outgoing edge, B only an incoming one, and C has none. Asking a node for edges
  // in a direction it has none of gives no rows, not a corruption report.
  Store store;
  store.node("A");
  store.node("B");
  store.node("C");
  store.edge("f", "A", "B");
  EXPECT_EQ(store.matched({"(a:C)-[e]->(b)"}, {"b"}), (std::vector<std::string>{}));
  EXPECT_EQ(store.matched({"(a:C)<-[e]-(b)"}, {"b"}), (std::vector<std::string>{}));
  EXPECT_EQ(store.matched({"(a:A)<-[e]-(b)"}, {"b"}), (std::vector<std::string>{}));
  EXPECT_EQ(store.matched({"(a:B)<-[e]-(b)"}, {"b"}), (std::vector<std::string>{"b=node:A @A"}));
}

// Two failing runs leave the store able to answer a directed path. A start type that was never
// stored means no row reaches the undirected edge, so that run succeeds with no rows.
TEST_F(PathMatchTest, AnyDirectionFailsEveryStartAndLeavesTheStoreUsable) {
  EXPECT_FALSE(run({"(a)-[e]-(b)"}));
  EXPECT_FALSE(run({"(a)-[e]-(b)"}));
  EXPECT_EQ(matched({"(a:C)-[e]->(b)"}, {"b"}), (std::vector<std::string>{"b=node:D @D"}));
  // A path that drops every row before its undirected edge never meets it.
  EXPECT_EQ(matched({"(a:Q)-[e]-(b)"}, {"b"}), (std::vector<std::string>{}));
}

// Matching the edge pattern on its own, over the rows its first node gave, reports the edge's own
// text instead of the whole path.
TEST_F(PathMatchTest, EdgeStepOnItsOwnNamesTheEdgeInAnAnyDirectionFailure) {
  const Result<PathPattern> path = PathPattern::new_("(a:C)-[e:C -> D:h]-(b)");
  ASSERT_TRUE(path) << rendered(path);
  const Result<MatchSet> start = graph.match_node_pattern(path->nodes[0], default_match_set());
  ASSERT_TRUE(start) << rendered(start);
  EXPECT_EQ(rendered(graph.match_edge_pattern(path->edges[0], *start)),
            "Invalid Pattern; '-[e:C -> D:h]-': " + kAnyReason);
}

// A type schema that names one type is answered by one lookup; the rows
// must be those that testing every stored type gives. A capture around the
// same type forces the test of every stored type.
TEST_F(PathMatchTest, ConcreteTypeLookupGivesTheRowsOfTheScan) {
  // A node of type A -> B is added, and its type's Uid is labelled by hand, since only node adds
  // labels. E is added with w = 1.
  ASSERT_TRUE(graph.add_node(Type::arrow(named("A"), named("B")), nullptr, PropertyMap()));
  labels[graph.insert_type(*Type::arrow(named("A"), named("B")))] = "A->B";
  node("E", std::nullopt, props({{"w", Dynamic::integer(1)}}));
  struct Case {
    std::string concrete;
    std::string scanned;
  };
  // Each concrete schema is answered by a lookup of one type, while its capture form "(t: …)"
  // forces a test of every stored type. Both must give the same rows, including cases that give
  // none or drop nodes without a term.
  const std::vector<Case> cases = {
      {"(n:A)", "(n:(t: A))"},
      {"(n:A -> B)", "(n:(t: A -> B))"},
      {"(n:C:c)", "(n:(t: C):c)"},
      {"(n:A:*)", "(n:(t: A):*)"},  // no term: skipped, not an error
      {"(n:E {w: 1})", "(n:(t: E) {w: 1})"},
      {"(n:E {w: 2})", "(n:(t: E) {w: 2})"},
      {"(n:C -> D)", "(n:(t: C -> D))"},  // stored, but no node
      {"(n:Q -> A)", "(n:(t: Q -> A))"},  // never stored
      {"(n:C)-[e]->(m)", "(n:(t: C))-[e]->(m)"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> concrete = matched({c.concrete}, {"n", "m"});
    EXPECT_EQ(concrete, matched({c.scanned}, {"n", "m"})) << c.concrete;
  }
  // The lookup also finds the node whose type is the arrow itself.
  EXPECT_EQ(matched({"(n:A -> B)"}, {"n"}), (std::vector<std::string>{"n=node:A->B @A->B"}));
}

// The capture "(A: * -> B)" matches x against the stored A -> B and binds A to that type.
// Afterwards "(n:A)" means the bound type and finds the A -> B node, while "(n:A -> B)" names an
// arrow out of that type, which no node has.
TEST_F(PathMatchTest, ConcreteTypeWhoseNameTheRowBindsIsTestedAgainstTheBinding) {
  ASSERT_TRUE(graph.add_node(Type::arrow(named("A"), named("B")), nullptr, PropertyMap()));
  labels[graph.insert_type(*Type::arrow(named("A"), named("B")))] = "A->B";
  // A is bound to the type A -> B: the schema "A" now names that type.
  EXPECT_EQ(matched({"(x:(A: * -> B))", "(n:A)"}, {"n"}),
            (std::vector<std::string>{"n=node:A->B @A->B"}));
  EXPECT_EQ(matched({"(x:(A: * -> B))", "(n:A -> B)"}, {"n"}), (std::vector<std::string>{}));
}

// Matching on many threads at once while other threads read the store.
TEST(PathMatchConcurrencyTest, ParallelMatchesWhileOtherThreadsRead) {
  // 24 nodes have w = i % 2, with edges from each i to i + 1 and i + 5, modulo 24. In the two-step
  // pattern the middle node needs w = 0: 12 nodes, each with 2 ways in and 2 out, give 12 × 4 = 48
  // = kNodes × 2 rows. Edges into N3 come from N2 and N22, so loop_back gives 2 rows.
  Store store;
  constexpr int kNodes = 24;
  std::vector<Uid> nodes;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(
        store.node("N" + std::to_string(i), std::nullopt, props({{"w", Dynamic::integer(i % 2)}})));
  }
  for (int i = 0; i < kNodes; ++i) {
    for (const int step : {1, 5}) {
      const int to = (i + step) % kNodes;
      store.edge("e" + std::to_string(i) + "_" + std::to_string(to), "N" + std::to_string(i),
                 "N" + std::to_string(to));
    }
  }
  const Result<PathPattern> two_steps = PathPattern::new_("(a)-[e]->(b {w: 0})-[f]->(c)");
  const Result<PathPattern> loop_back = PathPattern::new_("(a:N3)<-[e]-(b)");
  ASSERT_TRUE(two_steps && loop_back);

  // Worker threads only set this shared atomic flag, which is checked once after all joins.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        const Result<MatchSet> rows =
            store.graph.match_path_pattern(*two_steps, default_match_set());
        // Half of the middle nodes pass the filter, each with two ways in and out.
        if (!rows || rows->size() != kNodes * 2) wrong = true;
        const Result<MatchSet> back =
            store.graph.match_path_pattern(*loop_back, default_match_set());
        if (!back || back->size() != 2) wrong = true;
      }
    });
  }
  // Two readers query every node's properties and type, and the size of the edge-type table, while
  // the matches run. Each node has two outgoing edges, so that table holds 48 entries.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const Uid& uid : nodes) {
          if (!store.graph.node_properties(uid) || !store.graph.type_from_uid(uid)) wrong = true;
        }
        if (store.graph.edge_to_type_index.size() != kNodes * 2) wrong = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace korvale
