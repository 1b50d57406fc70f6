/*
 * Exercises path inference, where each node and edge of a path pattern gets a record holding a
 * type, a term and two validity flags. node_data_of and edge_data_of build the records from a
 * pattern. infer_path_data then takes the same pattern, fills both lists in place from the store's
 * constants and the row's bindings, and returns either a new match layer or a rendered report. The
 * Worklist tests fix the order in which elements are revisited. Parameterised tables give the
 * expected records and reports per pattern, and the remaining tests cover bindings, stored terms
 * and lists that disagree with the pattern.
 */
#include "graph/inference.hpp"

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "errors/report.hpp"
#include "matches/match.hpp"
#include "matches/match_element.hpp"
#include "support/creation_helpers.hpp"
#include "support/map_sharing.hpp"
#include "support/report_lines.hpp"

namespace korvale {
namespace {

using testing::arrow;
using testing::basic;
using testing::line;
using testing::path;
using testing::rendered;
using testing::store_with;
using testing::term_text;
using testing::var;
using testing::var_uid;

using Constants = std::vector<std::pair<std::string, std::string>>;

// A record as "type | term | type_valid term_valid".
std::string record_text(const ElementData& data) {
  // A missing type prints as "-", term_text prints a missing term the same way, and each flag
  // prints as 0 or 1. So a record of type A with term x0, both confirmed, reads "A | x0 | 1 1".
  return (data.type ? data.type->to_string() : std::string("-")) + " | " + term_text(data.term) +
         " | " + std::to_string(data.type_valid) + " " + std::to_string(data.term_valid);
}

// The lists of one row and the outcome of its inference.
struct Inferred {
  NodeList nodes;
  EdgeList edges;
  // Holds a valid null layer until infer overwrites it. A failed inference leaves a report here,
  // so a test must check has_value before reading the layer.
  Result<MatchPtr> layer = nullptr;

  // Records are rendered in pattern order, left to right as written, so a backward path lists its
  // end node first.
  std::vector<std::string> node_texts() const {
    std::vector<std::string> out;
    for (const NodeData& node : nodes) out.push_back(record_text(node));
    return out;
  }
  std::vector<std::string> edge_texts() const {
    std::vector<std::string> out;
    for (const EdgeData& edge : edges) out.push_back(record_text(edge));
    return out;
  }
};

// The records are built from the same pattern that is inferred, so their counts fit it; tests that
// feed lists of the wrong length call infer_path_data directly. The lists are filled in place,
// which is why they live in the returned struct. The default argument gives a fresh empty layer on
// each call.
Inferred infer(Graph& graph, const std::string& text, MatchPtr layer = Match::new_()) {
  const PathPattern pattern = path(text);
  Inferred out{node_data_of(pattern), edge_data_of(pattern)};
  out.layer = infer_path_data(graph, pattern, out.nodes, out.edges, std::move(layer));
  return out;
}

// A short path's worklist searches its stack, a long one's keeps marks: both
// must queue the same items.
class WorklistTest : public ::testing::TestWithParam<std::size_t> {};

// For n nodes the worklist starts as node 0, edge 0, node 1, …, edge n-2, node n-1, with the last
// node on top; for n = 3 that is five items. pop takes from the top, and push_if_absent adds an
// item only when it is not currently queued, so a popped item can come back.
TEST_P(WorklistTest, StartsWithTheLastNodeOnTopAndPushesOnlyWhatIsAbsent) {
  const std::size_t nodes = GetParam();
  const std::size_t last = nodes - 1;
  Worklist worklist(nodes);
  std::vector<WorkItem> start;
  for (std::size_t i = 0; i < last; ++i) {
    start.push_back({i, ElementKind::Node});
    start.push_back({i, ElementKind::Edge});
  }
  start.push_back({last, ElementKind::Node});
  EXPECT_EQ(std::vector<WorkItem>(worklist.items().begin(), worklist.items().end()), start);

  // Edge 0 lies at the bottom of the stack; the size staying at 2n-1 shows the lookup covers the
  // whole stack, not just its top.
  worklist.push_if_absent({0, ElementKind::Edge});  // already queued, deep in the stack
  EXPECT_EQ(worklist.items().size(), start.size());
  EXPECT_EQ(worklist.pop(), (WorkItem{last, ElementKind::Node}));
  worklist.push_if_absent({last, ElementKind::Node});  // taken off, so absent again
  // Node last-1 is still queued lower down, so this push is dropped. The next pops are the
  // re-pushed last node and then edge last-1.
  worklist.push_if_absent({last - 1, ElementKind::Node});
  EXPECT_EQ(worklist.pop(), (WorkItem{last, ElementKind::Node}));
  EXPECT_EQ(worklist.pop(), (WorkItem{last - 1, ElementKind::Edge}));
  // No start item has an edge index equal to the last node's, so this item is absent and gets
  // pushed; the worklist does not check it against the path length.
  worklist.push_if_absent({last, ElementKind::Edge});  // past the last node: never queued
  EXPECT_EQ(worklist.pop(), (WorkItem{last, ElementKind::Edge}));
  while (!worklist.empty()) worklist.pop();
  // After draining, an item that was queued at the start can be pushed again, leaving exactly one
  // item.
  worklist.push_if_absent({0, ElementKind::Node});
  EXPECT_EQ(worklist.items().size(), 1u);
}

// 3 and 40 nodes give a short and a long path, so both ways of finding queued items must run the
// same sequence.
INSTANTIATE_TEST_SUITE_P(ShortAndLongPaths, WorklistTest, ::testing::Values(3, 40));

TEST(WorklistTest, OneNodeIsOneItem) {
  Worklist single(1);
  ASSERT_EQ(single.items().size(), 1u);
  EXPECT_EQ(single.pop(), (WorkItem{0, ElementKind::Node}));
  EXPECT_TRUE(single.empty());
}

TEST(ElementDataTest, RecordsStartEmptyAndShareOnlyThePatternsOwnMaps) {
  // a has a property block, b has none, and the last node has no variable. The first edge, e,
  // points backward and has no block; the second edge has a block but no variable.
  const PathPattern pattern = path("(a {k: 1})<-[e]-(b)-[{w: 2}]->(:C)");
  const NodeList first = node_data_of(pattern);
  const NodeList second = node_data_of(pattern);
  const EdgeList edges = edge_data_of(pattern);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(edges.size(), 2u);

  EXPECT_EQ(first[0].variable, "a");
  EXPECT_EQ(first[2].variable, std::nullopt);
  EXPECT_EQ(edges[0].variable, "e");
  EXPECT_EQ(edges[0].direction, CompiledDirection::Backward);
  EXPECT_EQ(edges[1].direction, CompiledDirection::Forward);
  for (const NodeData& node : first) EXPECT_EQ(record_text(node), "- | - | 0 0");

  // A property block is one map for every row; no block means a map per record.
  EXPECT_TRUE(testing::share_map(first[0].properties, *pattern.nodes[0].properties));
  // A block written in the pattern becomes one map shared by the pattern and by records built from
  // it on every call. b has no block, so each call and each record gets a map of its own.
  EXPECT_TRUE(testing::share_map(first[0].properties, second[0].properties));
  EXPECT_FALSE(testing::share_map(first[1].properties, second[1].properties));
  EXPECT_FALSE(testing::share_map(first[1].properties, first[2].properties));
  EXPECT_TRUE(testing::share_map(edges[1].properties, *pattern.edges[1].properties));
  EXPECT_FALSE(testing::share_map(edges[0].properties, edges[1].properties));
}

struct InferenceCase {
  std::string name;
  Constants constants;
  std::string pattern;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
  friend void PrintTo(const InferenceCase& c, std::ostream* os) { *os << c.name; }
};

class InferenceRecordsTest : public ::testing::TestWithParam<InferenceCase> {};

// Each case builds a fresh store holding only its constants, so a term can come only from those
// constants, the pattern, or what the edges derive.
TEST_P(InferenceRecordsTest, FillsEveryRecord) {
  const InferenceCase& c = GetParam();
  const auto graph = store_with(c.constants);
  const Inferred inferred = infer(*graph, c.pattern);
  ASSERT_TRUE(inferred.layer.has_value()) << rendered(inferred.layer);
  EXPECT_EQ(inferred.node_texts(), c.nodes);
  EXPECT_EQ(inferred.edge_texts(), c.edges);
}

// x0 of type A and f0 of type A -> B let a forward edge derive (f0 x0) as B's term.
const Constants kX0F0{{"x0", "A"}, {"f0", "A -> B"}};

INSTANTIATE_TEST_SUITE_P(
    Paths, InferenceRecordsTest,
    ::testing::Values(
        // y's type is f's codomain; its term f applied to x's constant term.
        InferenceCase{"forward",
                      kX0F0,
                      "(x:A)-[f:A -> B]->(y)",
                      {"A | x0 | 1 1", "B | (f0 x0) | 1 1"},
                      {"(A -> B) | f0 | 1 1"}},
        InferenceCase{"backward",
                      kX0F0,
                      "(y)<-[f:A -> B]-(x:A)",
                      {"B | (f0 x0) | 1 1", "A | x0 | 1 1"},
                      {"(A -> B) | f0 | 1 1"}},
        // The edge takes its type from the two nodes and its term from the end
        // node's application; g0 also fits A -> B, so taking it shows that the
        // nodes are asked before the constants.
        InferenceCase{"function_of_application",
                      {{"x0", "A"}, {"f0", "A -> B"}, {"g0", "A -> B"}},
                      "(x:A)-[f]->(y:B:@g0() @x0())",
                      {"A | x0 | 1 1", "B | (g0 x0) | 1 1"},
                      {"(A -> B) | g0 | 1 1"}},
        // y's schema names the unbound t; its term arrives from the left edge,
        // and a later step of y checks it against the schema.
        InferenceCase{"term_confirmed_by_a_later_step",
                      {{"x0", "A"}, {"f0", "A -> B"}, {"g0", "B -> C"}},
                      "(a:A)-[f:A -> B]->(y:B:t)-[g:B -> C]->(z)",
                      {"A | x0 | 1 1", "B | (f0 x0) | 1 1", "C | (g0 (f0 x0)) | 1 1"},
                      {"(A -> B) | f0 | 1 1", "(B -> C) | g0 | 1 1"}},
        // The unbound t gives no verdict: x keeps the constant's term unconfirmed.
        InferenceCase{"term_left_unconfirmed", kX0F0, "(x:A:t)", {"A | x0 | 1 0"}, {}},
        // Without constants nothing gives the edge a term.
        InferenceCase{"no_constants",
                      {},
                      "(a:A)-[e]->(b:B)",
                      {"A | - | 1 1", "B | - | 1 1"},
                      {"(A -> B) | - | 1 1"}}),
    [](const auto& info) { return info.param.name; });

// Checking y against its schema variable t binds t in a layer made for this row, and the caller's
// row never gains t. t holds a term element keyed by B's type Uid, the key under which the checked
// term is stored.
TEST(InferenceTest, ATermCheckBindsTheSchemasVariablesInANewLayer) {
  const auto graph = store_with({{"x0", "A"}, {"f0", "A -> B"}, {"g0", "B -> C"}});
  const MatchPtr row = Match::new_();
  const Inferred inferred = infer(*graph, "(a:A)-[f:A -> B]->(y:B:t)-[g:B -> C]->(z)", row);
  ASSERT_TRUE(inferred.layer.has_value()) << rendered(inferred.layer);
  const MatchPtr& layer = *inferred.layer;
  EXPECT_NE(layer, row);
  EXPECT_EQ(layer->get("t"), MatchElement(MatchElement::Term{var_uid("B")}));
  EXPECT_FALSE(row->contains_key("t"));
}

// Only y's term was checked, so the store gains a term under B. Asking for a term of z's type C
// stores the type C but no term for it.
TEST(InferenceTest, TheTypesAskedForTermsAndTheCheckedTermsAreStored) {
  const auto graph = store_with({{"x0", "A"}, {"f0", "A -> B"}, {"g0", "B -> C"}});
  const Inferred inferred = infer(*graph, "(a:A)-[f:A -> B]->(y:B:t)-[g:B -> C]->(z)");
  ASSERT_TRUE(inferred.layer.has_value()) << rendered(inferred.layer);
  // y's term was checked, so it is stored under B; z's was only inferred.
  Result<TermPtr> stored = graph->term_from_uid(var_uid("B"));
  ASSERT_TRUE(stored.has_value()) << rendered(stored);
  EXPECT_EQ(term_text(*stored), "(f0 x0)");
  EXPECT_FALSE(graph->term_index.contains(var_uid("C")));
  EXPECT_TRUE(graph->type_index.contains(var_uid("C")));
}

// The arrow B -> A gives b its codomain A before its domain B is compared with a's type A. That
// comparison fails, and the records keep what was filled before the failure, so both nodes read A.
TEST(InferenceTest, AMismatchFailsAfterTheEndNodeTookTheEdgesCodomain) {
  const auto graph = store_with({});
  const Inferred inferred = infer(*graph, "(a:A)-[e:B -> A]->(b)");
  EXPECT_EQ(rendered(inferred.layer),
            "Invalid Type: 'inferred type of an edge does not match the actual type of the edge'");
  EXPECT_EQ(inferred.node_texts(), (std::vector<std::string>{"A | - | 1 1", "A | - | 1 1"}));
}

// n is bound to a node of type C whose term is c0. With no schema the record takes both; with
// schema D it takes D as the type but keeps the bound node's term. Match::new_(row) gives each
// inference its own layer over the row.
TEST(InferenceTest, ABoundNodeGivesItsTypeAndTermUnlessTheSchemaNamesAnother) {
  const auto graph = store_with({});
  const TypePtr c = var("C");
  const Uid c_uid = *graph->add_node(c, basic("c0", c), PropertyMap());
  const MatchPtr row = Match::new_();
  ASSERT_TRUE(row->insert("n", MatchElement::Node{c_uid}).has_value());

  const Inferred plain = infer(*graph, "(n)", Match::new_(row));
  ASSERT_TRUE(plain.layer.has_value()) << rendered(plain.layer);
  EXPECT_EQ(plain.node_texts(), std::vector<std::string>{"C | c0 | 1 1"});

  const Inferred other = infer(*graph, "(n:D)", Match::new_(row));
  ASSERT_TRUE(other.layer.has_value()) << rendered(other.layer);
  EXPECT_EQ(other.node_texts(), std::vector<std::string>{"D | c0 | 1 1"});
}

// The bound edge's arrow A -> B types p and q. Its term f0 goes only to the edge, since both nodes
// were added without terms.
TEST(InferenceTest, ABoundEdgeGivesItsTypeAndTermToTheEdgeAndItsNodes) {
  const auto graph = store_with({});
  const TypePtr a = var("A");
  const TypePtr b = var("B");
  ASSERT_TRUE(graph->add_node(a, nullptr, PropertyMap()).has_value());
  ASSERT_TRUE(graph->add_node(b, nullptr, PropertyMap()).has_value());
  const EdgeUid edge = *graph->add_edge(basic("f0", arrow(a, b)), PropertyMap());
  const MatchPtr row = Match::new_();
  ASSERT_TRUE(row->insert("e", MatchElement::Edge{edge}).has_value());

  const Inferred inferred = infer(*graph, "(p)-[e]->(q)", Match::new_(row));
  ASSERT_TRUE(inferred.layer.has_value()) << rendered(inferred.layer);
  EXPECT_EQ(inferred.node_texts(), (std::vector<std::string>{"A | - | 1 1", "B | - | 1 1"}));
  EXPECT_EQ(inferred.edge_texts(), std::vector<std::string>{"(A -> B) | f0 | 1 1"});
}

struct FailureCase {
  std::string name;
  Constants constants;
  std::string pattern;
  std::string report;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class InferenceFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The store holds only the case's constants. The rendered report must equal the expected text,
// including the trail of steps it passed through.
TEST_P(InferenceFailureTest, EndsTheRowWithTheReport) {
  const FailureCase& c = GetParam();
  const auto graph = store_with(c.constants);
  EXPECT_EQ(rendered(infer(*graph, c.pattern).layer), c.report);
}

std::string any_report(const std::string& pattern) {
  return "Invalid Pattern; '" + pattern + "': the 'any' direction is not supported yet";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InferenceFailureTest,
    ::testing::Values(
        FailureCase{"edge_type_not_an_arrow",
                    {},
                    "(a:A)-[e:A]->(b)",
                    "Invalid Type: 'edge must have an arrow type'"},
        FailureCase{"edge_type_not_an_arrow_on_the_right",
                    {},
                    "(b)-[e:A]->(a:A)",
                    "Invalid Type: 'edge must have an arrow type'"},
        FailureCase{"node_wildcard",
                    {},
                    "(x:*)",
                    "Invalid Pattern; '*': Cannot convert wildcard to type" +
                        line("graph - create path [src/graph/create:212]") +
                        line("graph - type schema to type [src/graph/base:389]")},
        FailureCase{"edge_wildcard",
                    {},
                    "(a)-[e:A -> *]->(b)",
                    "Invalid Pattern; 'A -> *': Cannot convert wildcard to type" +
                        line("graph - create path [src/graph/create:584]") +
                        line("graph - type schema to type [src/graph/base:389]") +
                        line("graph - pattern to type recursive [src/graph/base:409]")},
        FailureCase{"node_unknown_constant",
                    {},
                    "(x:A:@k0())",
                    "Constant Not Found: 'k0' (pattern to term recursive "
                    "[src/graph/base:559])" +
                        line("graph - create path [src/graph/create:264]") +
                        line("graph - term schema to term [src/graph/base:511]")},
        FailureCase{"edge_unknown_constant",
                    {},
                    "(a)-[e:A -> B:@k0()]->(b)",
                    "Constant Not Found: 'k0' (pattern to term recursive "
                    "[src/graph/base:559])" +
                        line("graph - create path [src/graph/create:629]") +
                        line("graph - term schema to term [src/graph/base:511]")},
        // Every row with an edge without arrowheads fails once a type reaches it.
        FailureCase{
            "any_between_typed_nodes", {}, "(a:A)-[e]-(b:B)", any_report("(a:A)-[e]-(b:B)")},
        FailureCase{
            "any_typed_edge_left", {}, "(a:A)-[e:A -> B]-(b)", any_report("(a:A)-[e:A -> B]-(b)")},
        FailureCase{"any_typed_edge_right",
                    {},
                    "(a)-[e:A -> B]-(b:B)",
                    any_report("(a)-[e:A -> B]-(b:B)")}),
    [](const auto& info) { return info.param.name; });

// The row binds x to a type, y to a node Uid that was never added, and e to an edge between the
// Uids of types A and B, which the empty store does not hold. The four patterns hit these bindings
// in turn: a node variable of the wrong kind, an edge variable of the wrong kind, a node whose
// type cannot be rebuilt, and an edge with no type entry.
TEST(InferenceTest, BoundElementsOfAnotherKindOrWithoutTheirEntriesFail) {
  const auto graph = store_with({});
  const MatchPtr row = Match::new_();
  ASSERT_TRUE(row->insert("x", MatchElement::Type{var_uid("A")}).has_value());
  ASSERT_TRUE(row->insert("y", MatchElement::Node{var_uid("Q")}).has_value());
  ASSERT_TRUE(row->insert("e", MatchElement::Edge{{var_uid("A"), var_uid("B")}}).has_value());

  EXPECT_EQ(rendered(infer(*graph, "(x)", Match::new_(row)).layer),
            "Context Conflict: tried to assign variable 'x' currently holding a 'type' to a "
            "'node' (create path - node data inference - node already matched)" +
                line("graph - create path [src/graph/create:137]"));
  EXPECT_EQ(rendered(infer(*graph, "(a:A)-[y]->(b:B)", Match::new_(row)).layer),
            "Context Conflict: tried to assign variable 'y' currently holding a 'node' to a "
            "'edge' (create path - edge data inference - edge already matched)" +
                line("graph - create path [src/graph/create:519]"));
  // The node was never added, so its type cannot be rebuilt.
  EXPECT_EQ(rendered(infer(*graph, "(y)", Match::new_(row)).layer),
            "Type with Uid: '" + uid_to_hex(var_uid("Q")) + "' not found (type from uid)" +
                line("graph - create path [src/graph/create:142]"));
  // e's Uid pair has no entry in the edge-type table, which is reported as corruption of the edge
  // tables rather than a missing edge.
  EXPECT_EQ(rendered(infer(*graph, "(a)-[e]->(b)", Match::new_(row)).layer),
            "Index Corruption: 'Edge exists in EdgeIndex without corresponding entry at "
            "EdgeToTypeIndex.' (create path - edge data inference - edge already matched)");
}

// The record lists drive the walk. With two node records and a one-node pattern, the second record
// asks for pattern index 1 and fails with a report.
TEST(InferenceTest, PositionsOutsideTheListsFailInsteadOfReadingPastThem) {
  const auto graph = store_with({});
  const PathPattern two = path("(a)-[e]->(b)");
  const PathPattern one = path("(a)");

  // Records for two nodes against a pattern of one.
  NodeList nodes = node_data_of(two);
  EdgeList edges = edge_data_of(two);
  EXPECT_EQ(rendered(infer_path_data(*graph, one, nodes, edges, Match::new_())),
            "Index Out of Range: tried to access index 1 from an iterable of length 1 (create "
            "path - node data inference - match pattern)");

  // Two nodes without the edge between them.
  NodeList lonely = node_data_of(two);
  // There are two node records and no edge record, so the second node's left edge, index 0, is
  // looked up in an empty list.
  EdgeList none;
  EXPECT_EQ(rendered(infer_path_data(*graph, two, lonely, none, Match::new_())),
            "Index Out of Range: tried to access index 0 from an iterable of length 0 (create "
            "path - node data inference - left edge)");
}

}  // namespace
}  // namespace korvale
