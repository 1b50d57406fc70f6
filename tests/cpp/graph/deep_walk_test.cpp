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

using testing::DeepCase;
using testing::DeepWalkTest;
using testing::repeat;
using testing::status_of;
using testing::Walk;

std::string arrows(std::size_t depth) {
  return repeat("A -> ", depth) + "A";
}

// A store holding one arrow type `depth` arrows deep (with a term of it) and
// compiled patterns as deep; the walks match and convert them.
struct DeepStore {
  explicit DeepStore(std::size_t depth)
      : graph(std::make_shared<Graph>()),
        type_schema(*TypeSchema::new_(arrows(depth))),
        term_schema(*TermSchema::new_("p" + repeat(" q", depth))) {
    term_uid = testing::store(*graph, *testing::function_chain(depth).term);
    type_uid = graph->insert_type(**graph->type_schema_to_type(type_schema, nullptr));
  }
  std::shared_ptr<Graph> graph;
  TypeSchema type_schema;
  TermSchema term_schema;
  Uid term_uid{};  // (((f a1) a2) ... an), stored under its type
  Uid type_uid{};
};

const DeepCase kDeepCases[] = {
    {"TypeMatching",
     [](std::size_t d) -> Walk {
       auto store = std::make_shared<DeepStore>(d);
       return [store] {
         return status_of(store->graph->check_type_matches(
             store->type_uid, *store->type_schema.compiled, Match::new_()));
       };
     },
     "Type schema nested too deeply for the thread's stack",
     testing::line("graph - check type matches [src/graph/matches/type_schema:94]")},
    {"TermMatching",
     [](std::size_t d) -> Walk {
       auto store = std::make_shared<DeepStore>(d);
       return [store] {
         return status_of(store->graph->check_term_matches(
             store->term_uid, *store->term_schema.compiled, Match::new_()));
       };
     },
     "Term schema nested too deeply for the thread's stack",
     testing::line("graph - match term pattern [src/graph/matches/term_schema:88]")},
    {"SchemaToType",
     [](std::size_t d) -> Walk {
       auto store = std::make_shared<DeepStore>(d);
       return [store] {
         return status_of(store->graph->type_schema_to_type(store->type_schema, nullptr));
       };
     },
     "Type schema nested too deeply for the thread's stack",
     testing::line("graph - type schema to type [src/graph/base:389]") +
         testing::line("graph - pattern to type recursive [src/graph/base:409]")},
    // A schema's term converts over no bindings, so the shallow one ends at
    // its first name.
    {"SchemaToTerm",
     [](std::size_t d) -> Walk {
       auto store = std::make_shared<DeepStore>(d);
       return [store] {
         return status_of(store->graph->term_schema_to_term(store->term_schema, nullptr));
       };
     },
     "Term schema nested too deeply for the thread's stack",
     testing::line("graph - term schema to term [src/graph/base:511]") +
         testing::line("graph - pattern to term recursive [src/graph/base:528]"),
     "Variable not found: 'p' (patter"},
};

INSTANTIATE_TEST_SUITE_P(Walks, DeepWalkTest, testing::deep_walk_cases(kDeepCases),
                         testing::deep_walk_name);

}  // namespace
}  // namespace korvale
