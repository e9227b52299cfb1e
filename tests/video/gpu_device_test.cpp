#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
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

DxgiAdapterDesc dxgi(std::u16string_view description, uint32_t vendor, uint32_t flags) {
  DxgiAdapterDesc d;
  std::copy_n(description.begin(), std::min(description.size(), d.description.size()),
              d.description.begin());
  d.vendor_id = vendor;
  d.flags = flags;
  return d;
}

// Descriptions as DXGI_ADAPTER_DESC1 holds them: the 128-unit field read up to its first NUL,
// bad UTF-16 replaced, and the software flag (bit 2) kept apart from the others.
TEST(DxgiAdapter, CandidateFromDescription) {
  DxgiAdapterDesc full = dxgi(u"", 0x10DE, 0);
  std::fill(full.description.begin(), full.description.end(), u'A');  // no NUL at all
  struct Case {
    const char* what;
    DxgiAdapterDesc desc;
    std::string name;
    bool software;
  };
  const Case cases[] = {
      {"hardware", dxgi(u"NVIDIA GeForce RTX 4070", 0x10DE, 0), "NVIDIA GeForce RTX 4070", false},
      {"text after the NUL is ignored", dxgi(std::u16string(u"Intel\0junk", 10), 0x8086, 0),
       "Intel", false},
      {"software rasteriser", dxgi(u"Microsoft Basic Render Driver", 0x1414, 2),
       "Microsoft Basic Render Driver", true},
      {"remote flag alone is hardware", dxgi(u"Remote", 0x1234, 1), "Remote", false},
      {"unpaired surrogate",
       dxgi(std::u16string(u"A\xD800"
                           u"B"),
            0x1002, 0),
       "A\xEF\xBF\xBD"
       "B",
       false},
      {"field filled to the end", full, std::string(128, 'A'), false},
  };
  for (const Case& c : cases) {
    const AdapterCandidate a = adapter_candidate(c.desc);
    EXPECT_EQ(a.name, c.name) << c.what;
    EXPECT_EQ(a.vendor_id, c.desc.vendor_id) << c.what;
    EXPECT_EQ(a.is_software, c.software) << c.what;
    EXPECT_TRUE(a.render_node.empty()) << c.what;
  }
}

// Recorded adapter lists of real machine kinds, in enumeration order, and the positions tried.
TEST(DxgiAdapter, TryOrderOfRecordedMachines) {
  struct Case {
    const char* what;
    std::vector<DxgiAdapterDesc> listed;
    std::vector<size_t> want;
  };
  const Case cases[] = {
      {"laptop: Intel first, NVIDIA second, then WARP",
       {dxgi(u"Intel(R) UHD Graphics 630", 0x8086, 0), dxgi(u"NVIDIA GeForce GTX 1650", 0x10DE, 0),
        dxgi(u"Microsoft Basic Render Driver", 0x1414, 2)},
       {1, 0}},
      {"AMD and NVIDIA", {dxgi(u"AMD Radeon", 0x1002, 0), dxgi(u"NVIDIA", 0x10DE, 0)}, {1, 0}},
      {"two unknown vendors keep their order",
       {dxgi(u"VMware SVGA 3D", 0x15AD, 0), dxgi(u"Parallels", 0x1AB8, 0)},
       {0, 1}},
      {"only WARP", {dxgi(u"Microsoft Basic Render Driver", 0x1414, 2)}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<AdapterCandidate> found;
    for (const DxgiAdapterDesc& d : c.listed) found.push_back(adapter_candidate(d));
    EXPECT_EQ(adapter_try_order(found), c.want) << c.what;
    std::vector<std::string> want_names;
    for (const size_t i : c.want) want_names.push_back(found[i].name);
    EXPECT_EQ(names(order_adapters(found)), want_names) << c.what;
  }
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
