/*
 * Tests for type values: which variable names are refused, the text form of types, structural
 * equality, identifiers derived from content, how arrows share their parts, and arrow chains
 * 100,000 deep. Types are built with the `var` and `arrow` helpers and held through `TypePtr`
 * handles, which can be shared, so one node may sit in several places of a type. The deep-chain
 * cases compare, write and release long chains, and one of them is registered through
 * `KORVALE_TEST_ON_EVERY_THREAD`.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/uid.hpp"
#include "support/on_pool_thread.hpp"
#include "support/type_builders.hpp"
#include "typing/type.hpp"

namespace korvale {
namespace {

using testing::arrow;
using testing::var;

// --- Variable::new_ -------------------------------------------------------------

struct RefusedName {
  std::string name;
  std::string report;
};

class RefusedVariableTest : public ::testing::TestWithParam<RefusedName> {};

TEST_P(RefusedVariableTest, ReportsTheNameRuleWithItsLine) {
  // Each name in the list must be refused, and the formatted report must match the expected text
  // exactly, including the location line after the arrow.
  auto variable = Variable::new_(GetParam().name);
  ASSERT_FALSE(variable.has_value());
  EXPECT_EQ(format_report(variable.error()), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedVariableTest,
    ::testing::Values(
        RefusedName{"None",
                    "Invalid Identifier 'None': 'None' is a reserved name\n \u2192 variable - new "
                    "[src/typing/types:48]"},
        RefusedName{"",
                    "Invalid Identifier '': Name must be between 1 and 255 characters\n "
                    "\u2192 variable - new [src/typing/types:48]"},
        RefusedName{"a b",
                    "Invalid Identifier 'a b': Name cannot contain whitespace\n \u2192 "
                    "variable - new [src/typing/types:48]"}));

TEST(VariableTest, KeepsTheName) {
  auto variable = Variable::new_("\xc3\x84pfel");
  ASSERT_TRUE(variable.has_value());
  EXPECT_EQ(variable->name(), "\xc3\x84pfel");
}

// --- text form ----------------------------------------------------------------

struct TextForm {
  TypePtr type;
  std::string text;
};

class TypeTextTest : public ::testing::TestWithParam<TextForm> {};

TEST_P(TypeTextTest, ParenthesisesEveryArrow) {
  // Every arrow gets its own parentheses, even where there is only one reading, so nesting stays
  // visible: arrow(arrow(A, B), C) prints "((A -> B) -> C)".
  EXPECT_EQ(GetParam().type->to_string(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Types, TypeTextTest,
    ::testing::Values(TextForm{var("A"), "A"}, TextForm{arrow(var("A"), var("B")), "(A -> B)"},
                      TextForm{arrow(var("A"), arrow(var("B"), var("C"))), "(A -> (B -> C))"},
                      TextForm{arrow(arrow(var("A"), var("B")), var("C")), "((A -> B) -> C)"},
                      TextForm{arrow(arrow(var("A"), var("B")), arrow(var("C"), var("D"))),
                               "((A -> B) -> (C -> D))"}));

// --- equality -------------------------------------------------------------------

struct Comparison {
  TypePtr a;
  TypePtr b;
  bool equal;
};

class TypeEqualityTest : public ::testing::TestWithParam<Comparison> {};

TEST_P(TypeEqualityTest, ComparesStructure) {
  // Both orders are checked, so a comparison that gives different answers depending on which side
  // it starts from fails here.
  EXPECT_EQ(*GetParam().a == *GetParam().b, GetParam().equal);
  EXPECT_EQ(*GetParam().b == *GetParam().a, GetParam().equal);
}

// One arrow node reused in several cases, to show that a shared node equals itself and equals a
// separately built arrow with the same structure.
const TypePtr kShared = arrow(var("A"), var("B"));

INSTANTIATE_TEST_SUITE_P(
    Types, TypeEqualityTest,
    ::testing::Values(
        Comparison{var("A"), var("A"), true}, Comparison{var("A"), var("B"), false},
        // Byte for byte: no case folding, no Unicode normalisation.
        Comparison{var("a"), var("A"), false},
        // Precomposed and decomposed Hangul syllable ga: equal after normalisation only.
        Comparison{var("\xea\xb0\x80"), var("\xe1\x84\x80\xe1\x85\xa1"), false},
        Comparison{var("A"), arrow(var("A"), var("A")), false},
        Comparison{arrow(var("A"), var("B")), arrow(var("A"), var("B")), true},
        Comparison{arrow(var("A"), var("B")), arrow(var("A"), var("C")), false},
        Comparison{arrow(var("A"), var("B")), arrow(var("C"), var("B")), false},
        Comparison{arrow(var("A"), var("B")), arrow(var("B"), var("A")), false},
        Comparison{arrow(arrow(var("A"), var("B")), var("C")),
                   arrow(var("A"), arrow(var("B"), var("C"))), false},
        Comparison{arrow(kShared, kShared), arrow(kShared, arrow(var("A"), var("B"))), true},
        Comparison{kShared, kShared, true}));

// --- identifiers ------------------------------------------------------------------

// Digests computed apart from this code, from the byte strings the rule
// names: "var:" + the name's UTF-8 bytes; "arr:" + the domain's 32 bytes +
// ":" + the codomain's 32 bytes.
struct KnownUid {
  const char* name;
  TypePtr type;
  const char* digest;
};

class TypeUidTest : public ::testing::TestWithParam<KnownUid> {};

TEST_P(TypeUidTest, IsTheDigestTheRuleNames) {
  // The identifier is shown as lowercase hex, so each 32-byte digest is 64 characters.
  EXPECT_EQ(uid_to_hex(GetParam().type->uid()), GetParam().digest);
}

// The last argument uses each case's `name` as the test name, so a failure shows which type's
// digest was wrong.
INSTANTIATE_TEST_SUITE_P(
    Types, TypeUidTest,
    ::testing::Values(KnownUid{"Variable", var("A"),
                               "e7f24fe3effb2e317d3e60e793fbf0cb7ee34a0d4dbcd77205e9965786e36e01"},
                      KnownUid{"Utf8Name", var("\xc3\x84"),
                               "41cc1cc4558e0fc211d8cb44a2cdd849c0220c09d0fb294e042ce79804b064a5"},
                      KnownUid{"ArrowOfOneVariable", arrow(var("A"), var("A")),
                               "4ac3ab23cc10f3401ac07649af1d6f2c891e87a859db1219cd595e9dacae00d2"},
                      KnownUid{"Arrow", arrow(var("A"), var("B")),
                               "b499c54e6091d71d82f484386eaa9a43bfe0a0337e0e4188bdcb68016a2cd84b"},
                      KnownUid{"NestedArrow", arrow(arrow(var("A"), var("B")), var("C")),
                               "743e513f985ce88a3b18a98b589c1afa864688269b03f151f36270967e855546"}),
    [](const ::testing::TestParamInfo<KnownUid>& info) { return std::string(info.param.name); });

TEST(TypeTest, ArrowSharesItsParts) {
  const TypePtr a = var("A");
  const TypePtr t = arrow(a, a);
  EXPECT_EQ(t->as_arrow()->domain, a);
  EXPECT_EQ(t->as_arrow()->codomain, a);
  // Three owners hold `a`: the local, the domain and the codomain. This shows that the arrow keeps
  // the given handle rather than a copy of the node.
  EXPECT_EQ(a.use_count(), 3);
}

// --- deep types -----------------------------------------------------------------

// Arrows nested `depth` deep, to the right ("A -> (A -> ...)") or to the left.
TypePtr deep_type(std::size_t depth, bool right, const std::string& last = "A") {
  // `last` gives the innermost variable, so a chain can be built that differs from another only at
  // its deepest point.
  TypePtr t = var(last);
  const TypePtr a = var("A");
  // With depth 2 to the right: A, then (A -> A), then (A -> (A -> A)). One shared node `a` is used
  // for the side that is not nested.
  for (std::size_t i = 0; i < depth; ++i) t = right ? arrow(a, t) : arrow(t, a);
  return t;
}

constexpr std::size_t kDeep = 100000;

// Builds the text that the nesting rule predicts. Depth 2 to the left gives "((" + "A" + " -> A)"
// twice, which is "((A -> A) -> A)".
std::string expected_text(std::size_t depth, bool right) {
  std::string text;
  if (right) {
    for (std::size_t i = 0; i < depth; ++i) text += "(A -> ";
    return text + "A" + std::string(depth, ')');
  }
  text = std::string(depth, '(') + "A";
  for (std::size_t i = 0; i < depth; ++i) text += " -> A)";
  return text;
}

// Compares long texts without printing 100,000 parentheses on failure.
::testing::AssertionResult same_text(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  // `at` ends at the first byte that differs, or at the length of the shorter text when one is a
  // prefix of the other.
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "texts of " << got.size() << " and " << expected.size() << " bytes differ at byte "
         << at << ": got \"" << got.substr(at, 40) << "\", expected \"" << expected.substr(at, 40)
         << "\"";
}

void exercise_deep_types() {
  for (const bool right : {true, false}) {
    // At this depth, any comparison, printing or release that follows the nesting one call per
    // level would need a great deal of stack.
    TypePtr a = deep_type(kDeep, right);
    TypePtr b = deep_type(kDeep, right);  // equal, but no part shared with `a`
    // Equal to `a` except at the innermost variable, so equality must walk the whole chain before
    // it can report false.
    TypePtr c = deep_type(kDeep, right, "B");
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
    EXPECT_TRUE(same_text(a->to_string(), expected_text(kDeep, right)));
    // Releasing the last handles takes the chains apart.
    a.reset();
    b.reset();
    c.reset();
  }
}

KORVALE_TEST_ON_EVERY_THREAD(DeepTypeOnThreadTest, CompareWriteAndRelease, exercise_deep_types);

TEST(DeepTypeTest, ReleasingAnInnerPartOfAReleasedChainLeavesTheRestIntact) {
  TypePtr outer = deep_type(kDeep, true);
  TypePtr middle = outer;
  // Follows codomains halfway down, so `middle` holds a chain of kDeep / 2 arrows inside the full
  // one.
  for (std::size_t i = 0; i < kDeep / 2; ++i) middle = middle->as_arrow()->codomain;
  outer.reset();  // the outer half goes; the inner half is still held
  // After the outer half is released, the inner half must still print fully and compare equal to a
  // freshly built chain of the same depth.
  EXPECT_TRUE(same_text(middle->to_string(), expected_text(kDeep / 2, true)));
  EXPECT_TRUE(*middle == *deep_type(kDeep / 2, true));
}

}  // namespace
}  // namespace korvale
