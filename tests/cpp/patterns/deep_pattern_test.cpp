// The pattern parsers on small stacks: deep schemas and property values end
// in a StackExhausted report (support/deep_walks.hpp), and on a default stack
// the depth limits stop them first.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "patterns/path.hpp"
#include "patterns/property_block.hpp"
#include "patterns/type_schema.hpp"
#include "support/deep_walks.hpp"
#include "support/report_lines.hpp"

namespace korvale {
namespace {

using testing::arrow_chain;
using testing::DeepCase;
using testing::DeepWalkTest;
using testing::repeat;
using testing::status_of;
using testing::Walk;

// Depth 3 gives "[[[1]]]": a list nested three levels around one integer.
std::string nested_list(std::size_t depth) {
  return repeat("[", depth) + "1" + repeat("]", depth);
}

// The text is captured by value, so the walk stays valid when it runs later on the thread that
// run_in_room starts.
Walk parse_type_schema(std::string text) {
  return [text] { return status_of(TypeSchema::new_(text)); };
}

// Each case gives the expected StackExhausted message and the report lines that follow it,
// outermost call first. No case sets shallow_failure, so every shallow walk must succeed.
const DeepCase kDeepCases[] = {
    {"TypeSchemaArrows", [](std::size_t d) { return parse_type_schema(arrow_chain(d)); },
     "Type schema nested too deeply for the thread's stack",
     testing::line("type schema - new [src/patterns/type_schema:38]") +
         testing::line("type schema - parse pattern [src/patterns/type_schema:48]")},
    {"TypeSchemaGroups",
     [](std::size_t d) { return parse_type_schema(repeat("(", d) + "A" + repeat(")", d)); },
     "Type schema nested too deeply for the thread's stack",
     testing::line("type schema - new [src/patterns/type_schema:38]") +
         testing::line("type schema - parse pattern [src/patterns/type_schema:48]")},
    {"TypeSchemaCaptures",
     [](std::size_t d) { return parse_type_schema(repeat("(x: ", d) + "A" + repeat(")", d)); },
     "Type schema nested too deeply for the thread's stack",
     testing::line("type schema - new [src/patterns/type_schema:38]") +
         testing::line("type schema - parse pattern [src/patterns/type_schema:48]")},
    {"PropertyList",
     [](std::size_t d) -> Walk {
       // The nesting is in the value of v, because parse_properties reads a whole property block.
       return [text = "{v: " + nested_list(d) + "}"] { return status_of(parse_properties(text)); };
     },
     "Property value nested too deeply for the thread's stack",
     testing::line("parse properties [src/patterns/parsing:295]") +
         testing::line("parse list value [src/patterns/parsing:443]")},
    {"PropertyDict",
     [](std::size_t d) -> Walk {
       // At depth 2 this is "{v: {k: {k: 1}}}", which nests dicts instead of lists.
       return [text = "{v: " + repeat("{k: ", d) + "1" + repeat("}", d) + "}"] {
         return status_of(parse_properties(text));
       };
     },
     "Property value nested too deeply for the thread's stack",
     testing::line("parse properties [src/patterns/parsing:295]") +
         testing::line("parse dict value [src/patterns/parsing:524]")},
    {"PathPatternTypeSchema",
     [](std::size_t d) -> Walk {
       // A schema inside a node pattern, so the report must show the path pattern lines above the
       // type schema ones.
       return [text = "(x:" + arrow_chain(d) + ")"] { return status_of(PathPattern::new_(text)); };
     },
     "Type schema nested too deeply for the thread's stack",
     testing::line("path pattern - new [src/patterns/path:50]") +
         testing::line("path pattern - parse [src/patterns/path:79]") +
         testing::line("parse node pattern [src/patterns/parsing:767]") +
         testing::line("type schema - new [src/patterns/type_schema:38]") +
         testing::line("type schema - parse pattern [src/patterns/type_schema:48]")},
};

// Every case runs on every size in kStackSizes, with test names such as TypeSchemaArrows followed
// by the size in KiB.
INSTANTIATE_TEST_SUITE_P(Walks, DeepWalkTest, testing::deep_walk_cases(kDeepCases),
                         testing::deep_walk_name);

// On a default stack the depth limits stop deep input first, with their own
// reports, as before.
TEST(DefaultStackTest, DepthLimitsStillComeFirst) {
  // Ten levels past the schema limit on an ordinary stack, so the depth limit fails the parse
  // before the stack runs short.
  const std::string schema = testing::rendered(TypeSchema::new_(arrow_chain(kMaxSchemaDepth + 10)));
  EXPECT_TRUE(schema.starts_with(
      "Schema Validation Failed for 'A': Pattern nested too deeply (more than 256 levels)\n"))
      << schema.substr(0, 200);
  const std::string value =
      testing::rendered(parse_property_value(nested_list(kMaxValueDepth + 10)));
  // The expected report quotes nested_list(10), the ten innermost levels that lie past the limit.
  EXPECT_TRUE(value.starts_with("Invalid Pattern; '" + nested_list(10) +
                                "': Property value is nested too deeply (more than 256 levels)\n"))
      << value.substr(0, 200);
}

}  // namespace
}  // namespace korvale
