// A query is one call on its store: it takes the store shared or exclusive as
// its clauses need (graph/store_call.hpp).
#include "query/query.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "concurrency/interruption.hpp"
#include "graph/graph.hpp"
#include "graph/store_call.hpp"

namespace korvale {
namespace {

using std::chrono::milliseconds;

// C++ callers of the query layer get whole calls too: a writing query waits
// for a reading call, and a reading query runs beside it.
TEST(StoreCallTest, QueriesTakeTheirStoreAsTheirClausesNeedIt) {
  auto graph = std::make_shared<Graph>();
  Query reading = *Query(graph).match("(x)");
  Query writing = *Query(graph).create("(:A)");
  EXPECT_EQ(reading.access(), StoreAccess::kRead);
  EXPECT_EQ(writing.access(), StoreAccess::kWrite);
  Result<StoreCall> held = StoreCall::enter(*graph, StoreAccess::kRead);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(reading.execute().has_value());
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_TRUE(writing.execute().has_value());
    written = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(written.load());
  EXPECT_EQ(graph->node_index.size(), 0u);
  held = fail(interrupted_report());
  writer.join();
  EXPECT_EQ(graph->node_index.size(), 1u);
}

}  // namespace
}  // namespace korvale
