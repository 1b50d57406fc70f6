// The store's walks over deep types, terms and schemas on small stacks:
// matching and conversion end in a StackExhausted report
// (support/deep_walks.hpp), never in a crash.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "graph/graph.hpp"
#include "support/deep_walks.hpp"
#include "support/graph_helpers.hpp"
#include "support/report_lines.hpp"

namespace korvale {
namespace {

using testing::DeepWalkTest;

// A store holding one arrow type `depth` arrows deep (with a term of it) and
// compiled patterns as deep; the walks match and convert them.
struct DeepStore {
  explicit DeepStore(std::size_t depth)
      : graph(std::make_shared<Graph>()),
        type_schema(*TypeSchema::new_(testing::arrow_chain(depth))),
        term_schema(*TermSchema::new_("p" + testing::repeat(" q", depth))) {
    term_uid = testing::store(*graph, *testing::function_chain(depth).term);
    type_uid = graph->insert_type(**graph->type_schema_to_type(type_schema, nullptr));
  }
  std::shared_ptr<Graph> graph;
  TypeSchema type_schema;
  TermSchema term_schema;
  Uid term_uid{};  // (((f a1) a2) ... an), stored under its type
  Uid type_uid{};
};

// The walk that `run` makes over a DeepStore of the given depth.
template <class Run>
testing::WalkMaker on_deep_store(Run run) {
  return [run](std::size_t depth) -> testing::Walk {
    auto store = std::make_shared<DeepStore>(depth);
    return [store, run] { return testing::status_of(run(*store)); };
  };
}

const testing::DeepCase kDeepCases[] = {
    {"TypeMatching", on_deep_store([](const DeepStore& s) {
       return s.graph->check_type_matches(s.type_uid, *s.type_schema.compiled, Match::new_());
     }),
     "Type schema nested too deeply for the thread's stack",
     testing::line("graph - check type matches [src/graph/matches/type_schema:94]")},
    {"TermMatching", on_deep_store([](const DeepStore& s) {
       return s.graph->check_term_matches(s.term_uid, *s.term_schema.compiled, Match::new_());
     }),
     "Term schema nested too deeply for the thread's stack",
     testing::line("graph - match term pattern [src/graph/matches/term_schema:88]")},
    {"SchemaToType", on_deep_store([](const DeepStore& s) {
       return s.graph->type_schema_to_type(s.type_schema, nullptr);
     }),
     "Type schema nested too deeply for the thread's stack",
     testing::line("graph - type schema to type [src/graph/base:389]") +
         testing::line("graph - pattern to type recursive [src/graph/base:409]")},
    // A schema's term converts over no bindings, so the shallow one ends at
    // its first name.
    {"SchemaToTerm", on_deep_store([](const DeepStore& s) {
       return s.graph->term_schema_to_term(s.term_schema, nullptr);
     }),
     "Term schema nested too deeply for the thread's stack",
     testing::line("graph - term schema to term [src/graph/base:511]") +
         testing::line("graph - pattern to term recursive [src/graph/base:528]"),
     "Variable not found: 'p' (patter"},
};

INSTANTIATE_TEST_SUITE_P(Walks, DeepWalkTest, testing::deep_walk_cases(kDeepCases),
                         testing::deep_walk_name);

}  // namespace
}  // namespace korvale
