// The window's table of native objects handed to the page.
#include <gtest/gtest.h>

#include "bridge/resource_table.h"

namespace kalvoren::bridge {
namespace {

struct Offer : Resource {};
struct Bytes : Resource {};

TEST(ResourceTable, ATakenResourceIsHandedOverOnceAndLeavesTheTable) {
  ResourceTable table;
  const ResourceId offer = table.add(std::make_shared<Offer>());
  const ResourceId bytes = table.add(std::make_shared<Bytes>());

  // Another kind of resource is refused and stays where it is.
  EXPECT_EQ(table.take<Bytes>(offer).error(), invalid_resource_text(offer));
  EXPECT_TRUE(table.get<Offer>(offer));

  const auto taken = table.take<Bytes>(bytes);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  EXPECT_EQ(table.take<Bytes>(bytes).error(), "The resource id " + std::to_string(bytes) + " is invalid.");
  EXPECT_EQ(table.close(bytes).error(), invalid_resource_text(bytes));
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace kalvoren::bridge
