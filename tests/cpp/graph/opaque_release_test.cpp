/*
 * These tests check let_go_of_opaque_values on a Graph. It should replace every opaque reference
 * held in node and edge property maps with a null value and send the referenced addresses to the
 * release queue. Nodes, edges and other values stay as they were. The fixture drains the release
 * queue before and after each test, so every queue read inside a test sees only what that test
 * released. A store without references should keep its maps shared rather than rebuilt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/opaque_release.hpp"
#include "properties/opaque.hpp"
#include "support/map_sharing.hpp"
#include "support/report_lines.hpp"
#include "support/store_fixtures.hpp"

namespace korvale {
namespace {

using testing::arrow;
using testing::basic;
using testing::props;
using testing::rendered;
using testing::text_of;
using testing::uid_of;
using testing::var;

// Distinct addresses standing in for Python objects; the core only queues them.
int object_a = 0;
int object_b = 0;
int object_c = 0;

// Wraps the address of a test int as an opaque property value, so the test can tell later which
// object was queued.
Dynamic held(int& object) {
  return Dynamic::opaque(PyOpaque::adopt(&object));
}

// Sorted because the test checks which addresses were released, not the order the store visits its
// maps.
std::vector<void*> released_sorted() {
  std::vector<void*> released = take_released_opaques();
  std::sort(released.begin(), released.end());
  return released;
}

std::vector<void*> sorted(std::vector<void*> objects) {
  std::sort(objects.begin(), objects.end());
  return objects;
}

// --- a store letting go of what it holds ---------------------------------------------

class OpaqueReleaseTest : public ::testing::Test {
 protected:
  // Taking from the queue here throws away releases left by earlier tests, so the empty and exact
  // checks below hold.
  void SetUp() override { take_released_opaques(); }
  void TearDown() override { take_released_opaques(); }

  Graph graph;
  TypePtr a = var("A");
  TypePtr b = var("B");
};

TEST_F(OpaqueReleaseTest, EveryHeldReferenceIsQueuedAndOnlyOpaqueValuesChange) {
  // References sit both at the top of a map and inside a list, to show that nested ones are found
  // too.
  Dynamic::Dict node_entries{{"f", held(object_a)},
                             {"l", Dynamic::list({held(object_b), Dynamic::integer(2)})},
                             {"n", Dynamic::integer(1)}};
  ASSERT_TRUE(graph.add_node(a, nullptr, PropertyMap::from_dict(std::move(node_entries))));
  ASSERT_TRUE(graph.add_node(b, nullptr, props({{"n", 2}})));
  Dynamic::Dict edge_entries{{"g", held(object_c)}};
  Result<EdgeUid> edge =
      graph.add_edge(basic("f", arrow(a, b)), PropertyMap::from_dict(std::move(edge_entries)));
  ASSERT_TRUE(edge) << rendered(edge);
  // The given maps were copied and have gone: the store holds the only copies.
  ASSERT_TRUE(take_released_opaques().empty());

  // The test expects one call to reach all three references: two in node a's map and one in the
  // edge's map.
  ASSERT_TRUE(let_go_of_opaque_values(graph));

  EXPECT_EQ(released_sorted(), sorted({&object_a, &object_b, &object_c}));
  // Each reference now prints as (), the list keeps its integer, and n is untouched.
  EXPECT_EQ(text_of(*graph.node_properties(uid_of(*a))), "{f: (), l: [(), 2], n: 1}");
  EXPECT_EQ(text_of(*graph.node_properties(uid_of(*b))), "{n: 2}");
  EXPECT_EQ(text_of(*graph.edge_properties(*edge)), "{g: ()}");
  EXPECT_EQ(graph.node_index.size(), 2u);
  EXPECT_EQ(graph.edge_index.size(), 1u);
  // The node's summary still lets filters through that its map satisfies.
  Result<bool> matches = graph.check_node_matches_properties(uid_of(*a), props({{"n", 1}}));
  ASSERT_TRUE(matches) << rendered(matches);
  EXPECT_TRUE(*matches);
  // The store stays usable and lets go again of what it is given later.
  Dynamic::Dict later{{"h", held(object_a)}};
  // The final false argument keeps the existing g entry, since the map afterwards holds both g and
  // h.
  ASSERT_TRUE(graph.set_edge_properties(*edge, PropertyMap::from_dict(std::move(later)), false));
  ASSERT_TRUE(let_go_of_opaque_values(graph));
  // Only object_a comes back, because g was already null and queues nothing a second time.
  EXPECT_EQ(take_released_opaques(), std::vector<void*>{&object_a});
  EXPECT_EQ(text_of(*graph.edge_properties(*edge)), "{g: (), h: ()}");
}

TEST_F(OpaqueReleaseTest, AStoreWithoutReferencesIsLeftAsItIs) {
  ASSERT_TRUE(graph.add_node(a, nullptr, props({{"n", 1}})));
  // This copy keeps the original map, so share_map below can tell whether the store built a new
  // one.
  const PropertyMap before = *graph.node_properties(uid_of(*a));
  ASSERT_TRUE(let_go_of_opaque_values(graph));
  EXPECT_TRUE(take_released_opaques().empty());
  EXPECT_EQ(text_of(*graph.node_properties(uid_of(*a))), "{n: 1}");
  EXPECT_TRUE(testing::share_map(*graph.node_properties(uid_of(*a)), before));
}

}  // namespace
}  // namespace korvale
