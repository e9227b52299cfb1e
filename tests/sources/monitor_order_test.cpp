#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sources/monitor_order.h"

namespace sorvan::sources {
namespace {

MonitorEntry monitor(uint64_t index, int64_t handle, bool primary, int32_t left = 0,
                     int32_t top = 0) {
  MonitorEntry m;
  m.index = index;
  m.handle = handle;
  m.name = "OUT" + std::to_string(handle);
  m.width = 1920;
  m.height = 1080;
  m.left = left;
  m.top = top;
  m.is_primary = primary;
  return m;
}

struct OrderCase {
  const char* what;
  std::vector<MonitorEntry> discovered;
  std::vector<int64_t> want_handles;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.what;
}

class OrderMonitors : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderMonitors, PrimaryFirstThenDiscoveryOrderRenumbered) {
  auto monitors = GetParam().discovered;
  order_monitors(monitors);
  std::vector<int64_t> handles;
  for (size_t i = 0; i < monitors.size(); ++i) {
    handles.push_back(monitors[i].handle);
    EXPECT_EQ(monitors[i].index, i);
  }
  EXPECT_EQ(handles, GetParam().want_handles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderMonitors,
    ::testing::Values(
        OrderCase{"empty", {}, {}}, OrderCase{"one", {monitor(0, 7, false)}, {7}},
        OrderCase{"primary second", {monitor(0, 78, false), monitor(1, 79, true)}, {79, 78}},
        OrderCase{"primary first stays", {monitor(0, 5, true), monitor(1, 6, false)}, {5, 6}},
        OrderCase{
            "others keep discovery order",
            {monitor(0, 1, false), monitor(1, 2, false), monitor(2, 3, true), monitor(3, 4, false)},
            {3, 1, 2, 4}},
        OrderCase{"index decides, not position",
                  {monitor(2, 30, false), monitor(0, 10, false), monitor(1, 20, false)},
                  {10, 20, 30}},
        OrderCase{"two primaries keep their order",
                  {monitor(0, 1, false), monitor(1, 2, true), monitor(2, 3, true)},
                  {2, 3, 1}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(MarkOriginPrimary, OnlyWhenNoneIsPrimary) {
  struct Case {
    std::vector<MonitorEntry> monitors;
    std::vector<bool> want;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{monitor(0, 1, false, 1920, 0), monitor(1, 2, false, 0, 0)}, {false, true}},
      {{monitor(0, 1, false, 0, 0), monitor(1, 2, true, 1920, 0)}, {false, true}},
      {{monitor(0, 1, false, 0, 0), monitor(1, 2, false, 0, 0)}, {true, false}},
      {{monitor(0, 1, false, -1920, 0), monitor(1, 2, false, 0, 1080)}, {false, false}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto monitors = cases[i].monitors;
    mark_origin_primary_if_none(monitors);
    std::vector<bool> got;
    for (const auto& m : monitors) got.push_back(m.is_primary);
    EXPECT_EQ(got, cases[i].want) << "case " << i;
  }
}

TEST(LabelAdapters, MatchingHandlesTakeTheName) {
  std::vector<MonitorEntry> monitors{monitor(0, 10, true), monitor(1, 11, false),
                                     monitor(2, 12, false)};
  label_adapters(monitors, {{"first", {10, 11, 99}}, {"second", {11}}, {"unused", {}}});
  EXPECT_EQ(monitors[0].adapter_name, "first");
  EXPECT_EQ(monitors[1].adapter_name, "second");  // a later adapter overwrites
  EXPECT_EQ(monitors[2].adapter_name, "");        // no adapter claimed it
  EXPECT_EQ(monitors.size(), 3u);                 // an unknown handle adds nothing
}

}  // namespace
}  // namespace sorvan::sources
