/*
 * Exercises Graph's content-addressed store: a type's Uid is a digest of its stored form, and each
 * insertion writes a type and all its parts into type_index under their own uids. term_index keeps
 * one term per type uid, so a later term replaces the earlier one, and applications are rebuilt
 * from whatever terms their part types hold at that moment. Damaged tables, built here by writing
 * entries directly, must give specific rendered reports rather than crashes or loops.
 * check_term_storable refuses, before anything is written, any term whose kept entries would name
 * their own type. Other tests cover edge and property lookups, the constants table, deep chains on
 * small stacks and pool threads, concurrent writers and readers, and memory per bare node.
 */
#include "graph/graph.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/parallel.hpp"
#include "support/graph_helpers.hpp"
#include "support/map_sharing.hpp"
#include "support/on_pool_thread.hpp"
#include "support/report_lines.hpp"

namespace korvale {
namespace {

using testing::app;
using testing::arrow;
using testing::basic;
using testing::line;
using testing::rendered;
using testing::var;

// Expected reports embed uids in this same hex form, so building them through uid_to_hex keeps the
// test text in step with the reports.
std::string hex(const Uid& uid) {
  return uid_to_hex(uid);
}

// --- identifiers ------------------------------------------------------------------

struct UidCase {
  // Becomes the suffix of the generated test name, e.g.
  // Graph/GraphUidRule.DigestOfStoredForm/arrow.
  const char* label;
  TypeRep rep;
  // Expected digest of the stored form, as lowercase hex.
  const char* digest;
};

class GraphUidRule : public ::testing::TestWithParam<UidCase> {};

// Digests computed independently from the byte strings "var:A", "var:Ä" and
// "arr:" + uid(A) + ":" + uid(A).
const Uid kUidA = variable_uid("A");

// Each case hashes a TypeRep built by hand, so these digests pin the stored-form encoding itself;
// any change to how a variable or an arrow is serialised changes them.
INSTANTIATE_TEST_SUITE_P(
    Graph, GraphUidRule,
    ::testing::Values(UidCase{"variable", TypeRep{TypeRep::Variable{"A"}},
                              "e7f24fe3effb2e317d3e60e793fbf0cb7ee34a0d4dbcd77205e9965786e36e01"},
                      UidCase{"utf8_name", TypeRep{TypeRep::Variable{"\xc3\x84"}},
                              "41cc1cc4558e0fc211d8cb44a2cdd849c0220c09d0fb294e042ce79804b064a5"},
                      UidCase{"arrow", TypeRep{TypeRep::Arrow{kUidA, kUidA}},
                              "4ac3ab23cc10f3401ac07649af1d6f2c891e87a859db1219cd595e9dacae00d2"}),
    [](const auto& info) { return std::string(info.param.label); });

// Compares the rendered hex, so a failure prints both digests in readable form.
TEST_P(GraphUidRule, DigestOfStoredForm) {
  EXPECT_EQ(hex(GetParam().rep.uid()), GetParam().digest);
}

// A Type's uid must equal the uid of its TypeRep, where an arrow's TypeRep holds only the uids of
// its domain and codomain, not the parts themselves.
TEST(GraphUid, TypeAndStoredFormAgree) {
  const TypePtr a = var("A");
  const TypePtr b = var("B");
  const TypePtr nested = arrow(arrow(a, b), arrow(b, a));
  EXPECT_EQ(a->uid(), (TypeRep{TypeRep::Variable{"A"}}.uid()));
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(nested->uid(), (TypeRep{TypeRep::Arrow{arrow(a, b)->uid(), arrow(b, a)->uid()}}.uid()));
  // A structurally equal type made separately has the same identifier; the
  // order of the arrow's parts matters.
  EXPECT_EQ(nested->uid(), arrow(arrow(var("A"), var("B")), arrow(var("B"), var("A")))->uid());
  // A -> B and B -> A have the same parts in swapped slots, so equal uids here would mean the
  // encoding ignores position.
  EXPECT_NE(arrow(a, b)->uid(), arrow(b, a)->uid());
  EXPECT_EQ(nested->uid(), nested->uid());  // the cached value
}

// --- insertion ------------------------------------------------------------------------

TEST(GraphInsert, TypeStoredOnceAndArrowApart) {
  Graph graph;
  // type_index is keyed by uid, so inserting an equal type again returns the same uid and adds no
  // entry.
  const Uid first = graph.insert_type(*var("A"));
  const Uid second = graph.insert_type(*var("A"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(graph.type_index.size(), 1u);
  // A is already stored, so only the arrow's own entry is new, which takes the count from 1 to 2.
  const Uid arrow_uid = graph.insert_type(*arrow(var("A"), var("A")));
  EXPECT_NE(arrow_uid, first);
  EXPECT_EQ(graph.type_index.size(), 2u);
}

// (A -> B) -> C has five distinct parts: the whole, A -> B, C, A and B, and each gets its own
// entry.
TEST(GraphInsert, TypeStoresEveryPartUnderItsOwnUid) {
  Graph graph;
  const TypePtr type = arrow(arrow(var("A"), var("B")), var("C"));
  const Uid uid = graph.insert_type(*type);
  EXPECT_EQ(uid, type->uid());
  // Stops here if the count is wrong, before the loop dereferences entries.
  ASSERT_EQ(graph.type_index.size(), 5u);
  const Arrow& outer = *type->as_arrow();
  for (const TypePtr& part : {type, outer.domain, outer.codomain, outer.domain->as_arrow()->domain,
                              outer.domain->as_arrow()->codomain}) {
    const std::optional<TypeRep> rep = graph.type_index.get(part->uid());
    ASSERT_TRUE(rep) << part->to_string();
    EXPECT_EQ(rep->uid(), part->uid());
    // Variables have no parts to check, so only arrow entries are compared part by part.
    if (const Arrow* parts = part->as_arrow()) {
      const auto* stored = rep->as_arrow();
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->domain, parts->domain->uid());
      EXPECT_EQ(stored->codomain, parts->codomain->uid());
    }
  }
  // Rebuilding follows the stored part uids down from the top entry and must give a type equal to
  // the one inserted.
  const auto rebuilt = graph.type_from_uid(uid);
  ASSERT_TRUE(rebuilt) << rendered(rebuilt);
  EXPECT_EQ(**rebuilt, *type);
}

TEST(GraphInsert, TermStoresSubtermsUnderTheirTypesReplacing) {
  Graph graph;
  const TypePtr a = var("A");
  const TypePtr b = var("B");
  const TermPtr f = basic("f", arrow(a, b));
  const TermPtr x = basic("x", a);
  // Gives A a term first, so the later store of x must replace it.
  testing::store(graph, *basic("y", a));

  // A term is stored under its type's uid, here B, the codomain of f.
  const Uid uid = testing::store(graph, *app(f, x));
  EXPECT_EQ(uid, b->uid());
  // One term each under A -> B (f), A (x) and B (f x); y is gone.
  EXPECT_EQ(graph.term_index.size(), 3u);
  EXPECT_EQ(graph.type_index.size(), 3u);  // A, B, A -> B
  const std::vector<std::pair<TypePtr, TermPtr>> expected{{arrow(a, b), f}, {a, x}};
  // Each part reads back from the entry under its own type's uid.
  for (const auto& [type, term] : expected) {
    const auto stored = graph.term_from_uid(type->uid());
    ASSERT_TRUE(stored) << rendered(stored);
    EXPECT_EQ(**stored, *term);  // x replaced y
  }
}

// An application's entry refers to its parts by type uid, so storing y : A after (f x) changes
// what the application rebuilds as: (f y).
TEST(GraphInsert, ApplicationRebuiltFromTheTermsStoredNow) {
  Graph graph;
  const TypePtr a = var("A");
  const TermPtr f = basic("f", arrow(a, var("B")));
  const Uid uid = testing::store(graph, *app(f, basic("x", a)));
  testing::store(graph, *basic("y", a));
  const auto rebuilt = graph.term_from_uid(uid);
  ASSERT_TRUE(rebuilt) << rendered(rebuilt);
  EXPECT_EQ(**rebuilt, *app(f, basic("y", a)));
  // The rebuilt application's type is the codomain B.
  EXPECT_EQ(*(*rebuilt)->type(), *var("B"));
}

TEST(GraphInsert, RebuildSharesRepeatedParts) {
  // g : A -> A -> B applied twice to the one term of A: both arguments come
  // from the same entry and are rebuilt once.
  Graph graph;
  const TypePtr a = var("A");
  const TermPtr x = basic("x", a);
  // Builds ((g x) x), so both argument slots refer to the single entry under A.
  const Uid uid = testing::store(graph, *app(app(basic("g", arrow(a, arrow(a, var("B")))), x), x));
  const auto rebuilt = graph.term_from_uid(uid);
  ASSERT_TRUE(rebuilt) << rendered(rebuilt);
  const Application& outer = *(*rebuilt)->as_application();
  // Both argument slots must hold the very same rebuilt term, not just two equal copies.
  EXPECT_EQ(outer.argument(), outer.function()->as_application()->argument());
}

// --- failures of rebuilding and lookups -------------------------------------------------

struct Store {
  // Starts empty, so each failure case writes only the entries its failure needs.
  Graph graph;
  TypePtr a = var("A");
  TypePtr b = var("B");
  TypePtr ab = arrow(a, b);
  // Computed from the types themselves, so they are valid keys even when nothing has been
  // inserted.
  Uid uid_a = a->uid();
  Uid uid_b = b->uid();
  Uid uid_ab = ab->uid();
};

struct FailureCase {
  const char* label;
  // Prepares the tables (directly, where the case needs a store the
  // operations never make) and returns the rendered outcome.
  std::function<std::string(Store&)> run;
  // Takes the Store as well because several reports embed the hex of its uids.
  std::function<std::string(Store&)> expected;
};

class GraphFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GraphFailure, RendersTheReport) {
  Store store;
  // run goes first; expected only reads the precomputed uids.
  const std::string got = GetParam().run(store);
  EXPECT_EQ(got, GetParam().expected(store));
}

// The name rule's report for the stored name, with the rebuild's own line.
std::string bad_name_report() {
  // "1bad" is a name the Variable constructor refuses, and the expected text comes from that
  // refusal, so it follows the name rule's own wording.
  auto refused = Variable::new_("1bad");
  // If the rule ever accepts the name, this text cannot match the rebuild's report, so the case
  // fails visibly.
  if (refused) return "<accepted>";
  // The rebuild attaches its own context line to the name rule's report.
  return format_report(
      Report(refused.error()).attach("graph - type from uid [src/graph/base:453]"));
}

// The same report results whether an arrow's part is missing or its stored name is refused.
const char* kTypeCorruption =
    "Index Corruption: 'type repr points to a uid that does not belong to the index!' (type "
    "from uid)";

INSTANTIATE_TEST_SUITE_P(
    Graph, GraphFailure,
    ::testing::Values(
        FailureCase{"type_never_inserted",
                    [](Store& s) { return rendered(s.graph.type_from_uid(s.uid_a)); },
                    [](Store& s) {
                      // An unknown uid gives a plain not-found report, not a corruption report.
                      return "Type with Uid: '" + hex(s.uid_a) + "' not found (type from uid)";
                    }},
        FailureCase{
            "arrow_part_missing",
            [](Store& s) {
              // Writes the arrow entry directly and then stores only A, so its codomain B has no
              // entry.
              s.graph.type_index.insert(s.uid_ab, TypeRep{TypeRep::Arrow{s.uid_a, s.uid_b}});
              s.graph.insert_type(*s.a);
              return rendered(s.graph.type_from_uid(s.uid_ab));
            },
            [](Store&) { return std::string(kTypeCorruption); }},
        FailureCase{
            "part_missing_two_levels_down",
            [](Store& s) {
              s.graph.type_index.insert(s.uid_ab, TypeRep{TypeRep::Arrow{s.uid_a, s.uid_b}});
              s.graph.insert_type(*s.a);
              // top is A -> (A -> B); the missing B sits two levels below it and is still reported
              // as corruption at the top.
              const Uid top = arrow(s.a, s.ab)->uid();
              s.graph.type_index.insert(top, TypeRep{TypeRep::Arrow{s.uid_a, s.uid_ab}});
              return rendered(s.graph.type_from_uid(top));
            },
            [](Store&) { return std::string(kTypeCorruption); }},
        FailureCase{"stored_name_refused",
                    [](Store& s) {
                      // Places a refused name directly under A's uid; at the top level the name
                      // rule's own report comes back.
                      s.graph.type_index.insert(s.uid_a, TypeRep{TypeRep::Variable{"1bad"}});
                      return rendered(s.graph.type_from_uid(s.uid_a));
                    },
                    [](Store&) { return bad_name_report(); }},
        FailureCase{"stored_name_refused_inside_arrow",
                    [](Store& s) {
                      s.graph.insert_type(*s.ab);
                      // The same bad name, reached through an arrow, turns into the corruption
                      // report instead.
                      s.graph.type_index.insert(s.uid_b, TypeRep{TypeRep::Variable{"1bad"}});
                      return rendered(s.graph.type_from_uid(s.uid_ab));
                    },
                    [](Store&) { return std::string(kTypeCorruption); }},
        FailureCase{"type_without_term",
                    [](Store& s) {
                      // A type with no term under its uid gives the term not-found report.
                      s.graph.insert_type(*s.a);
                      return rendered(s.graph.term_from_uid(s.uid_a));
                    },
                    [](Store& s) {
                      return "Term with Uid: '" + hex(s.uid_a) + "' not found (term from uid)";
                    }},
        FailureCase{"term_without_type",
                    [](Store& s) {
                      // Writes a term entry whose uid has no type entry, which the store's own
                      // insertions never produce.
                      s.graph.term_index.insert(s.uid_a, TermRep{TermRep::Basic{"x"}});
                      return rendered(s.graph.term_from_uid(s.uid_a));
                    },
                    [](Store&) {
                      return std::string(
                          "Index Corruption: 'Found a term in the TermIndex without its "
                          "corresponding type in the TypeIndex' (term from uid)");
                    }},
        FailureCase{"term_type_part_missing",
                    [](Store& s) {
                      testing::store(s.graph, *basic("f", s.ab));
                      // Erasing B leaves f's type A -> B impossible to rebuild, so the term's
                      // rebuild fails on its type.
                      s.graph.type_index.erase(s.uid_b);
                      return rendered(s.graph.term_from_uid(s.uid_ab));
                    },
                    [](Store&) { return std::string(kTypeCorruption); }},
        FailureCase{"function_part_missing",
                    [](Store& s) {
                      testing::store(s.graph, *app(basic("f", s.ab), basic("x", s.a)));
                      // The report names the uid of the missing function term (A -> B), not the B
                      // that was asked for.
                      s.graph.term_index.erase(s.uid_ab);
                      return rendered(s.graph.term_from_uid(s.uid_b));
                    },
                    [](Store& s) {
                      return "Term with Uid: '" + hex(s.uid_ab) + "' not found (term from uid)";
                    }},
        FailureCase{"stored_term_name_refused",
                    [](Store& s) {
                      s.graph.insert_type(*s.a);
                      // "None" is a name the term constructor refuses. Unlike the type case, the
                      // expected report carries no attached line.
                      s.graph.term_index.insert(s.uid_a, TermRep{TermRep::Basic{"None"}});
                      return rendered(s.graph.term_from_uid(s.uid_a));
                    },
                    [](Store& s) {
                      auto refused = BasicTerm::new_("None", s.a);
                      return refused ? "<accepted>" : format_report(refused.error());
                    }},
        FailureCase{"argument_of_another_type",
                    [](Store& s) {
                      testing::store(s.graph, *basic("f", s.ab));
                      testing::store(s.graph, *basic("c", var("C")));
                      s.graph.insert_type(*s.b);
                      // An application under B whose argument is the term under C; rebuilding
                      // checks f's domain A against c's type C.
                      s.graph.term_index.insert(
                          s.uid_b, TermRep{TermRep::Application{s.uid_ab, var("C")->uid()}});
                      return rendered(s.graph.term_from_uid(s.uid_b));
                    },
                    [](Store&) {
                      return std::string("Type Mismatch: expected A, got C (application creation)");
                    }},
        FailureCase{"edge_type_missing",
                    [](Store& s) {
                      // Nothing is inserted; the report lists the edge's start and end uids in
                      // that order.
                      return rendered(s.graph.get_edge_type(EdgeUid{s.uid_a, s.uid_b}));
                    },
                    [](Store& s) {
                      return "Edge with Uid: '(" + hex(s.uid_a) + ", " + hex(s.uid_b) +
                             ")' not found (graph - get edge type)";
                    }},
        FailureCase{"node_properties_missing",
                    [](Store& s) { return rendered(s.graph.node_properties(s.uid_a)); },
                    [](Store& s) {
                      return "Node with Uid: '" + hex(s.uid_a) + "' not found (node properties)";
                    }},
        FailureCase{"edge_properties_missing",
                    [](Store& s) {
                      return rendered(s.graph.edge_properties(EdgeUid{s.uid_b, s.uid_a}));
                    },
                    [](Store& s) {
                      return "Edge with Uid: '(" + hex(s.uid_b) + ", " + hex(s.uid_a) +
                             ")' not found (edge properties)";
                    }}),
    [](const auto& info) { return std::string(info.param.label); });

// An entry under A naming A itself as its argument (a damaged table: the
// store refuses the terms that would leave one) fails to rebuild instead of
// looping.
TEST(GraphSelfReference, RebuildFailsInsteadOfLooping) {
  Graph graph;
  const TypePtr a = var("A");
  // The entry is written by a helper because insert_term refuses the terms that would leave one.
  const Uid uid = testing::write_self_naming_entry(graph, basic("f", arrow(a, a)));
  // The report names the uid of the entry that refers to itself.
  EXPECT_EQ(rendered(graph.term_from_uid(uid)),
            "Index Corruption: 'term repr refers to itself through the term of type " + hex(uid) +
                "' (term from uid)");
  // The function's own term is still fine.
  const auto f = graph.term_from_uid(arrow(a, a)->uid());
  ASSERT_TRUE(f) << rendered(f);
  // Only the self-naming entry fails; the entry under A -> A still rebuilds unchanged.
  EXPECT_EQ(**f, *basic("f", arrow(a, a)));
}

// --- terms the store refuses ------------------------------------------------------

// A term whose stored entries would name their own type is refused before
// anything is written; parts of one type that only replace each other are not.
struct StorableCase {
  // Becomes the suffix of the generated test name.
  const char* label;
  // Prepares the graph and gives the term to store.
  std::function<TermPtr(Graph&)> setup;
  // The refusal's rendered text, or empty when the term is stored; then
  // `stored` is the text it reads back as.
  std::string refusal;
  std::string stored;
};

// Each case checks check_term_storable against insert_term on the same term and graph.
class GraphStorableTerm : public ::testing::TestWithParam<StorableCase> {};

// loop is the type whose kept term would name that type again, which may differ from the type of
// the whole term.
std::string refused(const std::string& term, const std::string& type, const std::string& loop) {
  return "Invalid Term: 'the term '" + term + "' of type '" + type +
         "' cannot be stored: the store keeps one term per type, and the term it would keep for "
         "type '" +
         loop + "' would name that type through its own parts'";
}

INSTANTIATE_TEST_SUITE_P(
    Graph, GraphStorableTerm,
    ::testing::Values(
        StorableCase{"part_of_its_own_type",
                     [](Graph&) {
                       // succ zero and its argument zero are both of type Nat, so Nat's kept term
                       // would refer to Nat itself.
                       return app(basic("succ", arrow(var("Nat"), var("Nat"))),
                                  basic("zero", var("Nat")));
                     },
                     refused("(succ zero)", "Nat", "Nat"), ""},
        // f (g a0): A names B, whose term g a0 names A.
        StorableCase{"through_another_type",
                     [](Graph&) {
                       const TypePtr a = var("A");
                       const TypePtr b = var("B");
                       return app(basic("f", arrow(b, a)),
                                  app(basic("g", arrow(a, b)), basic("a0", a)));
                     },
                     refused("(f (g a0))", "A", "A"), ""},
        // zero' replaces succ zero's zero and then succ zero itself.
        StorableCase{"replaced_part",
                     [](Graph&) {
                       const TypePtr nat = var("Nat");
                       const TermPtr pair = basic("pair", arrow(nat, arrow(nat, var("P"))));
                       // zero2 is stored after succ zero and replaces it as Nat's term, so no kept
                       // entry names Nat. Both pair arguments then read as zero2.
                       return app(
                           app(pair, app(basic("succ", arrow(nat, nat)), basic("zero", nat))),
                           basic("zero2", nat));
                     },
                     "", "((pair zero2) zero2)"},
        // r (pair s w) c of type T holds s of type T, but the whole replaces
        // s as T's term, and c replaces pair s w, the part that led to T.
        StorableCase{"part_of_its_own_type_replaced",
                     [](Graph&) {
                       const TypePtr t = var("T");
                       const TypePtr q = var("Q");
                       const TypePtr w = var("W");
                       const TermPtr pair = app(
                           app(basic("pair", arrow(t, arrow(w, q))), basic("s", t)), basic("w", w));
                       // Both Q arguments read back as c, the last term stored under Q.
                       return app(app(basic("r", arrow(q, arrow(q, t))), pair), basic("c", q));
                     },
                     "", "((r c) c)"},
        // pair (k (f (g a0))) z0: A leads back to itself through B, but z0
        // replaces k (...), the only part that leads there from P. The search
        // goes on from A, the first type of the loop that the insertion
        // writes, and names A in every process.
        StorableCase{"loop_the_root_no_longer_reaches",
                     [](Graph&) {
                       const TypePtr a = var("A");
                       const TypePtr b = var("B");
                       const TypePtr z = var("Z");
                       const TermPtr loop = app(basic("f", arrow(b, a)),
                                                app(basic("g", arrow(a, b)), basic("a0", a)));
                       const TermPtr pair = basic("pair", arrow(z, arrow(z, var("P"))));
                       // Only z0 breaks the path from P to A, yet the refusal still names A as the
                       // loop's type.
                       return app(app(pair, app(basic("k", arrow(a, z)), loop)), basic("z0", z));
                     },
                     refused("((pair (k (f (g a0)))) z0)", "P", "A"), ""},
        // h (f x), with f x and x the terms the store has rebuilt for B and
        // A: the part is stored already, but the whole rewrites A beneath it.
        StorableCase{"cached_part_beneath_a_rewritten_type",
                     [](Graph& graph) {
                       const TypePtr a = var("A");
                       const TypePtr b = var("B");
                       testing::store(graph, *app(basic("f", arrow(a, b)), basic("x", a)));
                       // The term the store rebuilds for B, (f x), is reused as the argument.
                       Result<TermPtr> cached = graph.term_from_uid(b->uid());
                       EXPECT_TRUE(cached) << rendered(cached);
                       // Falls back to a fresh term of B so the case still returns a term; the
                       // EXPECT above already records the failure.
                       return app(basic("h", arrow(b, a)), cached ? *cached : basic("y", b));
                     },
                     refused("(h (f x))", "A", "A"), ""},
        // f x with both parts the store's own: what every derivation stores.
        StorableCase{"cached_parts_of_new_type",
                     [](Graph& graph) {
                       const TypePtr a = var("A");
                       testing::store(graph, *basic("f", arrow(a, var("B"))));
                       testing::store(graph, *basic("x", a));
                       Result<TermPtr> f = graph.term_from_uid(arrow(a, var("B"))->uid());
                       Result<TermPtr> x = graph.term_from_uid(a->uid());
                       EXPECT_TRUE(f && x);
                       // f x goes under B and neither part names B, so it is accepted.
                       return app(*f, *x);
                     },
                     "", "(f x)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Sizes are taken after setup, because setup may store terms of its own.
TEST_P(GraphStorableTerm, RefusedBeforeAnythingIsWritten) {
  Graph graph;
  const TermPtr term = GetParam().setup(graph);
  const std::size_t types = graph.type_index.size();
  const std::size_t terms = graph.term_index.size();
  // An accepted check renders as "<no error>".
  EXPECT_EQ(rendered(graph.check_term_storable(*term)),
            GetParam().refusal.empty() ? "<no error>" : GetParam().refusal);
  Result<Uid> stored = graph.insert_term(*term);
  if (!GetParam().refusal.empty()) {
    EXPECT_EQ(rendered(stored), GetParam().refusal);
    // A refusal must leave both tables exactly as they were.
    EXPECT_EQ(graph.type_index.size(), types);
    EXPECT_EQ(graph.term_index.size(), terms);
    return;
  }
  ASSERT_TRUE(stored) << rendered(stored);
  // Checks the stored state twice, through the store's own text and through a rebuild, and both
  // must match.
  Result<std::string> text = graph.term_to_string(*stored);
  ASSERT_TRUE(text) << rendered(text);
  EXPECT_EQ(*text, GetParam().stored);
  Result<TermPtr> rebuilt = graph.term_from_uid(*stored);
  ASSERT_TRUE(rebuilt) << rendered(rebuilt);
  EXPECT_EQ((*rebuilt)->to_string(), GetParam().stored);
}

// A refused term adds no node, and the type then takes a term it can hold.
TEST(GraphStorableTerm, AddNodeRefusesAndTheTypeStaysFree) {
  Graph graph;
  const TypePtr nat = var("Nat");
  const TermPtr succ_zero = app(basic("succ", arrow(nat, nat)), basic("zero", nat));
  // add_node runs the same refusal as insert_term.
  EXPECT_EQ(rendered(graph.add_node(nat, succ_zero, PropertyMap())),
            refused("(succ zero)", "Nat", "Nat"));
  EXPECT_EQ(graph.node_index.size(), 0u);
  // Not even the type Nat is written when the term is refused.
  EXPECT_EQ(graph.type_index.size(), 0u);
  const Result<Uid> added = graph.add_node(nat, basic("zero", nat), PropertyMap());
  ASSERT_TRUE(added) << rendered(added);
  Result<std::string> text = graph.node_to_string(*added);
  ASSERT_TRUE(text) << rendered(text);
  // A node renders as its type, its term and its property map, here empty.
  EXPECT_EQ(*text, "Node(Nat:zero {})");
}

// --- lookups ----------------------------------------------------------------------------

TEST(GraphLookup, EdgeTypeIsACopyOfTheIndexEntry) {
  Graph graph;
  const Uid t = graph.insert_type(*arrow(var("A"), var("B")));
  const EdgeUid edge{var("A")->uid(), var("B")->uid()};
  // Writes the edge entry directly; the index maps an ordered pair of node uids to a type uid.
  graph.edge_to_type_index.insert(edge, t);
  const auto got = graph.get_edge_type(edge);
  ASSERT_TRUE(got) << rendered(got);
  EXPECT_EQ(*got, t);
  // The reversed pair is another edge.
  EXPECT_FALSE(graph.get_edge_type(EdgeUid{edge.end, edge.start}));
}

// The node and edge indexes are separate maps, even when keyed by the same uid.
TEST(GraphLookup, PropertiesAreTheStoredMapsThemselves) {
  Graph graph;
  const Uid node = graph.insert_type(*var("A"));
  const EdgeUid edge{node, node};
  graph.node_index.insert(node, PropertyMap());
  graph.edge_index.insert(edge, PropertyMap());

  const auto through_node = graph.node_properties(node);
  ASSERT_TRUE(through_node) << rendered(through_node);
  // A merge changes the stored map in place.
  ASSERT_TRUE(graph.set_node_properties(
      node, PropertyMap::from_dict(Dynamic::Dict{{"k", Dynamic::integer(1)}}),
      /*overwrite=*/false));
  const auto node_again = graph.node_properties(node);
  ASSERT_TRUE(node_again) << rendered(node_again);
  EXPECT_TRUE(testing::share_map(*node_again, *through_node));
  const auto value = node_again->get("k");
  // The lookup must succeed and hold a value for "k".
  ASSERT_TRUE(value && *value);

  const auto edge_map = graph.edge_properties(edge);
  ASSERT_TRUE(edge_map) << rendered(edge_map);
  // The edge's map is a separate map, even though the edge's endpoints are the node's uid.
  EXPECT_FALSE(testing::share_map(*edge_map, *through_node));
  const auto edge_again = graph.edge_properties(edge);
  ASSERT_TRUE(edge_again);
  EXPECT_TRUE(testing::share_map(*edge_again, *edge_map));
}

// Constants are indexed by name; find returns null for names not in the table.
TEST(GraphConstants, TableFilledOnceByName) {
  auto id = Constant::new_("Id", "(x) -> (x)");
  auto pick = Constant::new_("Pick", "(x) -> (y) -> (x)");
  ASSERT_TRUE(id && pick);
  const Graph graph({*id, *pick});
  ASSERT_EQ(graph.constants.size(), 2u);
  ASSERT_NE(graph.constants.find("Pick"), nullptr);
  ASSERT_NE(graph.constants.find("Id"), nullptr);
  EXPECT_EQ(graph.constants.find("Pick")->free_variables, pick->free_variables);
  EXPECT_EQ(graph.constants.find("Id")->type_schema.pattern, id->type_schema.pattern);
  EXPECT_EQ(graph.constants.find("Other"), nullptr);
  // A default-built Graph has an empty constants table.
  EXPECT_TRUE(Graph().constants.empty());
}

// --- deep terms ----------------------------------------------------------------------------

constexpr std::size_t kDeep = testing::kDeepChain;

// The parameter chooses which side of each application the chain deepens along.
class GraphDeep : public ::testing::TestWithParam<testing::Side> {};

INSTANTIATE_TEST_SUITE_P(Graph, GraphDeep,
                         ::testing::Values(testing::Side::Function, testing::Side::Argument),
                         [](const auto& info) {
                           return info.param == testing::Side::Function ? "Function" : "Argument";
                         });

// Inserts the chain and checks that it rebuilds; returns a description of the
// first problem, or the empty text.
std::string insert_and_rebuild(Graph& graph, const testing::Chain& chain) {
  // The returned uid must be that of the chain term's type, since terms are stored under their
  // types.
  const Uid uid = testing::store(graph, *chain.term);
  if (uid != chain.term->type()->uid()) return "insert_term returned another uid";
  auto term = graph.term_from_uid(uid);
  if (!term) return rendered(term);
  if (!(**term == *chain.term)) return "rebuilt term differs";
  // Rebuilding the deepest type walks the whole type chain as well as the term chain.
  const TypePtr& deepest = chain.levels.front();
  auto type = graph.type_from_uid(deepest->uid());
  if (!type) return rendered(type);
  if (!(**type == *deepest)) return "rebuilt type differs";
  return "";
}

TEST_P(GraphDeep, InsertAndRebuildOnASmallStack) {
  const testing::Chain chain = testing::chain(GetParam(), kDeep);
  Graph graph;
  // Starts non-empty, so a body that never runs fails the check below.
  std::string problem = "not run";
  // The body runs on a thread with a small stack; walks that need more stack would fail there.
  ASSERT_TRUE(testing::run_with_small_stack([&] { problem = insert_and_rebuild(graph, chain); }));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(graph.term_index.size(), 2 * kDeep + 1);
}

TEST_P(GraphDeep, InsertAndRebuildOnPoolThreads) {
  const testing::Chain chain = testing::chain(GetParam(), kDeep);
  Graph graph;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  // All four bodies insert the same chain into one graph, so later bodies find their entries
  // already stored.
  const Status done = try_par_for(4, [&](std::size_t) -> Status {
    if (std::this_thread::get_id() != caller) ++elsewhere;
    const std::string problem = insert_and_rebuild(graph, chain);
    // Turns a problem into an error status so try_par_for reports it.
    if (!problem.empty()) return fail(kind::RuntimeError{problem, std::nullopt});
    return {};
  });
  EXPECT_TRUE(done) << rendered(done);
  // At least one body must run off the caller's thread, so the pool threads' own stacks are
  // exercised.
  EXPECT_GT(elsewhere.load(), 0);
}

// --- concurrency ------------------------------------------------------------------------------

void run_threads(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::vector<std::thread> threads;
  // Each thread gets its index; every thread is joined before the function returns.
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

TEST(GraphConcurrency, ThreadsInsertingSameAndDifferentTypesAndTerms) {
  Graph graph;
  constexpr std::size_t kThreads = 8;
  const TypePtr shared = arrow(arrow(var("A"), var("B")), var("C"));  // one object, uid cached once
  run_threads(kThreads, [&](std::size_t i) {
    const std::string own = "T" + std::to_string(i);
    for (int round = 0; round < 50; ++round) {
      graph.insert_type(*shared);
      // Each thread's Ti, and so A -> Ti, is new to the graph, while A is shared by all threads.
      graph.insert_type(*arrow(var("A"), var(own)));
      // Every thread also writes its own a-term under A, so these stores race on one entry.
      testing::store(graph,
                     *app(basic("f", arrow(var("A"), var(own))), basic("a" + own, var("A"))));
    }
  });
  // A, B, C, A -> B, the shared type, and per thread Ti and A -> Ti.
  EXPECT_EQ(graph.type_index.size(), 5 + 2 * kThreads);
  // A, and per thread A -> Ti and Ti; A holds the term of whichever thread wrote last.
  EXPECT_EQ(graph.term_index.size(), 1 + 2 * kThreads);
  // Each Ti still holds its thread's application, whatever term ended up under A.
  for (std::size_t i = 0; i < kThreads; ++i) {
    const auto term = graph.term_from_uid(var("T" + std::to_string(i))->uid());
    ASSERT_TRUE(term) << rendered(term);
  }
}

TEST(GraphConcurrency, RebuildingWhileOthersReplaceTerms) {
  Graph graph;
  const TypePtr a = var("A");
  const TermPtr f = basic("f", arrow(a, var("B")));
  const Uid uid = testing::store(graph, *app(f, basic("x0", a)));
  constexpr std::size_t kWriters = 3;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // The first kWriters threads write and the rest read; the readers stop once any writer finishes.
  run_threads(2 * kWriters, [&](std::size_t i) {
    if (i < kWriters) {
      for (int round = 0; round < 200; ++round) {
        // Replaces A's term with a rotating name while readers rebuild.
        testing::store(graph, *basic("x" + std::to_string(round % 7), a));
        // Re-stores the application under B, keeping the same function f.
        testing::store(graph, *app(f, basic("x" + std::to_string(i), a)));
      }
      stop = true;
      return;
    }
    while (!stop) {
      // A rebuild taken while terms under A are being replaced must still succeed and still have f
      // as its function.
      const auto term = graph.term_from_uid(uid);
      if (!term || (*term)->as_application() == nullptr ||
          !(*(*term)->as_application()->function() == *f)) {
        ++bad;
      }
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

TEST(GraphConcurrency, ManyThreadsAskingOneTypeForItsUid) {
  // A fresh type: every thread finds the cache empty and races to fill it.
  const testing::Chain chain = testing::function_chain(200);
  const TypePtr& type = chain.levels.front();
  // Computed from the stored form, not from type->uid(), so the expected value does not depend on
  // the cache being filled.
  const Uid expected = TypeRep{TypeRep::Arrow{var("A1")->uid(), chain.levels[1]->uid()}}.uid();
  std::vector<Uid> seen(8);
  // Each thread writes only its own slot, so the vector needs no lock.
  run_threads(seen.size(), [&](std::size_t i) { seen[i] = type->uid(); });
  for (const Uid& uid : seen) EXPECT_EQ(uid, expected);
}

// --- memory ----------------------------------------------------------------------------------

std::size_t resident_bytes() {
  // Linux-specific: the second field of statm counts resident pages, multiplied by the page size
  // below.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A stored node of a named type with no properties and no edges, inserted as
// adding a node does: its type, then its (empty) property map. The incidence
// sets are made only with a node's first edge.
TEST(GraphMemory, BareNodeOfANamedType) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Sanitizer allocators change resident memory, so the measurement would be meaningless.
  GTEST_SKIP() << "sanitizer allocators distort resident memory";
#endif
  constexpr std::size_t kNodes = 1'000'000;
  // The graph is built before the baseline is read, so only the nodes' growth is measured.
  auto graph = std::make_unique<Graph>();
  const std::size_t before = resident_bytes();
  for (std::size_t i = 0; i < kNodes; ++i) {
    // Distinct names give each node its own type entry, as adding a node writes its type first.
    const Uid uid = graph->insert_type(*var("T" + std::to_string(i)));
    graph->node_index.insert(uid, PropertyMap());
  }
  const std::size_t after = resident_bytes();
  ASSERT_EQ(graph->node_index.size(), kNodes);
  // Average growth in resident memory per node, including allocator overhead; the 600-byte bound
  // applies to this average.
  const double per_node = static_cast<double>(after - before) / kNodes;
  std::printf("[ memory   ] %.1f bytes per bare node\n", per_node);
  EXPECT_LE(per_node, 600.0);
}

}  // namespace
}  // namespace korvale
