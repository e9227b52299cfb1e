#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video/gpu_device.h"

namespace sorvan::video {
namespace {

AdapterCandidate adapter(const char* name, uint32_t vendor, bool software = false) {
  return AdapterCandidate{name, vendor, std::string("/dev/dri/") + name, software};
}

std::vector<std::string> names(const std::vector<AdapterCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.name);
  return out;
}

TEST(AdapterRanking, VendorRanks) {
  EXPECT_EQ(vendor_rank(0x10DE), 100);
  EXPECT_EQ(vendor_rank(0x1002), 80);
  EXPECT_EQ(vendor_rank(0x8086), 60);
  EXPECT_EQ(vendor_rank(0x1AF4), 40);
  EXPECT_EQ(vendor_rank(0), 40);
}

TEST(AdapterRanking, OrderTable) {
  struct Case {
    const char* what;
    std::vector<AdapterCandidate> found;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"intel listed before nvidia",
       {adapter("intel", 0x8086), adapter("nvidia", 0x10DE)},
       {"nvidia", "intel"}},
      {"all three vendors",
       {adapter("intel", 0x8086), adapter("amd", 0x1002), adapter("nvidia", 0x10DE)},
       {"nvidia", "amd", "intel"}},
      {"equal ranks keep enumeration order",
       {adapter("virtio", 0x1AF4), adapter("other", 0x1234), adapter("intel", 0x8086)},
       {"intel", "virtio", "other"}},
      {"software adapters are left out",
       {adapter("vgem", 0, true), adapter("amd", 0x1002), adapter("vkms", 0x10DE, true)},
       {"amd"}},
      {"only software", {adapter("vgem", 0, true)}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(order_adapters(c.found)), c.want) << c.what;
  }
}

TEST(AdapterChoice, FirstNodeThatOpensWins) {
  const auto ordered = order_adapters({adapter("intel", 0x8086), adapter("nvidia", 0x10DE)});
  std::vector<std::string> tried;
  const GpuDevice d = choose_device(
      ordered,
      [&](const std::string& node) {
        tried.push_back(node);
        return node == "/dev/dri/intel";
      },
      "CPU (software)");
  EXPECT_EQ(tried, (std::vector<std::string>{"/dev/dri/nvidia", "/dev/dri/intel"}));
  EXPECT_EQ(d.adapter_name, "intel");
  EXPECT_EQ(d.vendor_id, 0x8086u);
  EXPECT_EQ(d.render_node, "/dev/dri/intel");
}

TEST(AdapterChoice, NothingOpensGivesTheSoftwareDevice) {
  const auto ordered = order_adapters({adapter("nvidia", 0x10DE)});
  const GpuDevice d = choose_device(
      ordered, [](const std::string&) { return false; }, "CPU (software)");
  EXPECT_EQ(d.adapter_name, "CPU (software)");
  EXPECT_EQ(d.vendor_id, 0u);
  EXPECT_TRUE(d.render_node.empty());
}

TEST(SoftwareAdapterName, FromCpuinfo) {
  EXPECT_EQ(software_adapter_name("processor\t: 0\nmodel name\t: AMD EPYC 7B13\nflags\t: x\n"),
            "AMD EPYC 7B13 (software)");
  EXPECT_EQ(software_adapter_name("model name\t:   \nmodel name\t: Second\n"), "Second (software)");
  EXPECT_EQ(software_adapter_name("processor\t: 0\n"), "Software (CPU)");
  EXPECT_EQ(software_adapter_name(""), "Software (CPU)");
  // Bytes that are not UTF-8 never reach a report unchanged.
  const std::string name = software_adapter_name("model name\t: X\xff\xfeY\n");
  EXPECT_NE(name.find('X'), std::string::npos);
  EXPECT_EQ(name.find('\xff'), std::string::npos);
}

// On this machine: whatever DRM offers, the device has a true name, and vendor 0 exactly when
// it is the software device.
TEST(PreferredDevice, OpensOnThisMachine) {
  auto d = open_preferred_device();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->adapter_name.empty());
  EXPECT_EQ(d->vendor_id == 0, d->render_node.empty());
  EXPECT_FALSE(d->has_output);
  auto m = open_device_for_monitor(1);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_output);
  EXPECT_EQ(m->adapter_name, d->adapter_name);
}

}  // namespace
}  // namespace sorvan::video
