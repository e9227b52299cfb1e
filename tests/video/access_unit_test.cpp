/*
 * Checks how H.264 packets with Annex B start codes are repackaged and how their NAL units are
 * counted. Packets are joined from start codes and short units, then passed to
 * package_access_unit, which returns the bytes and a keyframe flag. An AccessUnitPackager carries
 * the last SPS and PPS from one call to the next, so the order of calls within a test matters and
 * each test starts with a fresh one. The counting tests add packets to a NalStats and compare the
 * totals or their JSON text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "video/access_unit_packager.h"
#include "video/nal_stats.h"

namespace sorvan::video {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order with nothing between them: k4 and kIdr give 4 + 5 = 9 bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes k4{0, 0, 0, 1};
const Bytes k3{0, 0, 1};
// The low five bits of the first byte give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x65
// is 5 (IDR), 0x41 is 1 (other slice) and 0x06 is 6 (SEI). No payload here contains 0, 0, 1, which
// would split the unit.
const Bytes kSps{0x67, 0x64, 0x00, 0x28, 0xAC};
const Bytes kPps{0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr{0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice{0x41, 0x9A, 0x02, 0x04};
const Bytes kSei{0x06, 0x05, 0x01, 0x80};

TEST(PackageAccessUnit, IdrWithoutParameterSetsGetsTheLastOnes) {
  AccessUnitPackager packager;
  // Carries its own sets, so it comes back unchanged, and the packager remembers both for the next
  // call.
  const Bytes first = cat({k4, kSps, k4, kPps, k4, kIdr});
  const PackagedAccessUnit a = package_access_unit(packager, first);
  EXPECT_EQ(a.data, first);
  EXPECT_TRUE(a.is_keyframe);

  const Bytes idr_only = cat({k4, kIdr});
  const PackagedAccessUnit b = package_access_unit(packager, idr_only);
  EXPECT_EQ(b.data, cat({k4, kSps, k4, kPps, k4, kIdr}));
  EXPECT_TRUE(b.is_keyframe);
}

TEST(PackageAccessUnit, OnlyTheMissingSetIsAdded) {
  AccessUnitPackager packager;
  (void)package_access_unit(packager, cat({k4, kSps, k4, kPps, k4, kIdr}));
  // Differs from kSps, so the last check can tell a replaced SPS from the one stored first.
  const Bytes new_sps{0x67, 0x42, 0x00, 0x1F};
  const Bytes with_sps = cat({k4, new_sps, k4, kIdr});
  // The PPS goes in front of the whole packet, not next to the IDR, so here it even precedes the
  // SPS.
  EXPECT_EQ(package_access_unit(packager, with_sps).data, cat({k4, kPps, with_sps}));
  // The SPS just seen is now the last one.
  EXPECT_EQ(package_access_unit(packager, cat({k3, kIdr})).data,
            cat({k4, new_sps, k4, kPps, k3, kIdr}));
}

TEST(PackageAccessUnit, IdrBeforeAnyParameterSetIsUnchanged) {
  AccessUnitPackager packager;
  // With nothing remembered there is nothing to insert, yet the IDR unit alone is enough for the
  // keyframe flag.
  const Bytes idr = cat({k4, kIdr});
  const PackagedAccessUnit a = package_access_unit(packager, idr);
  EXPECT_EQ(a.data, idr);
  EXPECT_TRUE(a.is_keyframe);
}

TEST(PackageAccessUnit, ThreeByteStartCodesSplitAndInsertedSetsUseFour) {
  AccessUnitPackager packager;
  // Parameter sets are remembered from a packet without an IDR too, and stored without their start
  // codes.
  const Bytes first = cat({k3, kSps, k3, kPps, k3, kSlice});
  const PackagedAccessUnit a = package_access_unit(packager, first);
  EXPECT_EQ(a.data, first);
  EXPECT_FALSE(a.is_keyframe);
  ASSERT_TRUE(packager.last_sps);
  EXPECT_EQ(*packager.last_sps, kSps);
  ASSERT_TRUE(packager.last_pps);
  EXPECT_EQ(*packager.last_pps, kPps);
  // The sets go ahead of the SEI, at the very start, and the packet's own three-byte codes stay as
  // they are.
  const Bytes idr = cat({k3, kSei, k3, kIdr});
  EXPECT_EQ(package_access_unit(packager, idr).data, cat({k4, kSps, k4, kPps, idr}));
}

TEST(PackageAccessUnit, MixedStartCodesKeepUnitBoundaries) {
  // A 4-byte code right after a unit: the unit must not swallow the leading zero.
  AccessUnitPackager packager;
  (void)package_access_unit(packager, cat({k3, kSps, k4, kPps, k3, kIdr}));
  ASSERT_TRUE(packager.last_sps && packager.last_pps);
  EXPECT_EQ(*packager.last_sps, kSps);
  EXPECT_EQ(*packager.last_pps, kPps);
}

TEST(PackageAccessUnit, PFrameIsCopiedUnchanged) {
  AccessUnitPackager packager;
  (void)package_access_unit(packager, cat({k4, kSps, k4, kPps, k4, kIdr}));
  // Both sets are remembered at this point, so the unchanged result shows that a packet without an
  // IDR gets none.
  const Bytes p = cat({k4, kSei, k4, kSlice});
  const PackagedAccessUnit a = package_access_unit(packager, p);
  EXPECT_EQ(a.data, p);
  EXPECT_FALSE(a.is_keyframe);
}

TEST(PackageAccessUnit, NoStartCodeIsPassedOn) {
  AccessUnitPackager packager;
  // 0x65 would be an IDR header after a start code; without one it is plain data and must not set
  // the flag.
  for (const Bytes& p : {Bytes{}, Bytes{0x65}, Bytes{0, 0}, Bytes{0x65, 0x88, 0x84, 0x00}}) {
    const PackagedAccessUnit a = package_access_unit(packager, p);
    EXPECT_EQ(a.data, p);
    EXPECT_FALSE(a.is_keyframe);
  }
  EXPECT_FALSE(packager.last_sps);
}

TEST(PackageAccessUnit, ArbitraryBytesNeverCrashAndKeepThePacket) {
  // The fixed seed makes a failing round repeatable. One packager serves all rounds, so sets
  // picked up from one random packet can be inserted into a later one.
  std::mt19937 rng(7);
  AccessUnitPackager packager;
  for (int round = 0; round < 2000; ++round) {
    Bytes p(rng() % 64);
    // Mostly zeros and ones, so start codes and empty units are frequent.
    for (auto& b : p) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 2);
    const PackagedAccessUnit a = package_access_unit(packager, p);
    // Sets are only ever added in front, so the input must be the tail of the output. The size is
    // asserted first because the next line steps back p.size() bytes from the end.
    ASSERT_GE(a.data.size(), p.size());
    ASSERT_TRUE(std::equal(p.begin(), p.end(), a.data.end() - static_cast<ptrdiff_t>(p.size())));
    NalStats stats;
    count_nal_units(p, stats);
    // Each unit must fall into exactly one category, whatever its header byte.
    ASSERT_EQ(stats.total_nal_units, stats.sps_count + stats.pps_count + stats.idr_count +
                                         stats.non_idr_count + stats.sei_count + stats.other_count);
  }
}

TEST(CountNalUnits, Table) {
  struct Case {
    const char* what;
    Bytes packet;
    NalStats want;
  };
  // The numbers in want are the total, then SPS, PPS, IDR, non-IDR, SEI and other. A start code
  // with no byte after it counts as no unit, while a header byte alone is enough. 0xE5 has its top
  // bits set, but 0xE5 & 0x1F is 5, an IDR.
  const Case cases[] = {
      {"sps pps idr", cat({k4, kSps, k4, kPps, k3, kIdr}), {3, 1, 1, 1, 0, 0, 0}},
      {"three bytes", {0, 0, 1}, {}},
      {"header beyond the packet", {0, 0, 0, 1}, {}},
      {"three-byte code, header last", {0, 0, 1, 0x65}, {1, 0, 0, 1, 0, 0, 0}},
      {"sei and slices", cat({k4, kSei, k4, kSlice, k3, kSlice}), {3, 0, 0, 0, 2, 1, 0}},
      {"other types",
       cat({k4, {0x09, 0x10}, k4, {0x0C, 0xFF}, k4, {0x00, 0x01}}),
       {3, 0, 0, 0, 0, 0, 3}},
      {"type is the low five bits", cat({k4, {0xE5, 0x00}}), {1, 0, 0, 1, 0, 0, 0}},
      {"no start code", {1, 2, 3, 4, 5, 6}, {}},
  };
  for (const Case& c : cases) {
    NalStats stats;
    count_nal_units(c.packet, stats);
    EXPECT_EQ(stats, c.want) << c.what;
  }
}

TEST(CountNalUnits, AccumulatesAndSerialisesInOrder) {
  NalStats stats;
  count_nal_units(cat({k4, kSps, k4, kPps, k4, kIdr}), stats);
  // The second call adds to the same counters: three units, then one more, make four.
  count_nal_units(cat({k4, kSlice}), stats);
  const std::string json = to_json(stats).dump();
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(json,
            "{\"total_nal_units\":4,\"sps_count\":1,\"pps_count\":1,\"idr_count\":1,"
            "\"non_idr_count\":1,\"sei_count\":0,\"other_count\":0}");
}

}  // namespace
}  // namespace sorvan::video
