#include "audio/process_loopback_params.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace sorvan::audio {
namespace {

TEST(ProcessLoopbackParams, LayoutIsTheSystemsTwelveBytes) {
  EXPECT_EQ(sizeof(AUDIOCLIENT_ACTIVATION_PARAMS), 12u);
  EXPECT_EQ(sizeof(AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS), 8u);
  EXPECT_EQ(sizeof(AUDIOCLIENT_ACTIVATION_TYPE), 4u);
  EXPECT_EQ(sizeof(PROCESS_LOOPBACK_MODE), 4u);
  EXPECT_EQ(offsetof(AUDIOCLIENT_ACTIVATION_PARAMS, ActivationType), 0u);
  EXPECT_EQ(offsetof(AUDIOCLIENT_ACTIVATION_PARAMS, ProcessLoopbackParams), 4u);
  EXPECT_EQ(offsetof(AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS, TargetProcessId), 0u);
  EXPECT_EQ(offsetof(AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS, ProcessLoopbackMode), 4u);
  EXPECT_EQ(AUDIOCLIENT_ACTIVATION_TYPE_DEFAULT, 0);
  EXPECT_EQ(AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK, 1);
  EXPECT_EQ(PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE, 0);
  EXPECT_EQ(PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE, 1);
  EXPECT_EQ(std::wstring(kProcessLoopbackDevicePath), L"VAD\\Process_Loopback");
}

struct BlobCase {
  uint32_t pid;
  std::array<uint8_t, 12> bytes;
};

class ProcessLoopbackBlob : public ::testing::TestWithParam<BlobCase> {};

// Little-endian: the process-loopback type, the pid, then "include the tree" as zero.
TEST_P(ProcessLoopbackBlob, CarriesTypePidAndTreeMode) {
  const BlobCase c = GetParam();
  const AUDIOCLIENT_ACTIVATION_PARAMS params = process_tree_loopback_params(c.pid);
  EXPECT_EQ(params.ActivationType, AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK);
  EXPECT_EQ(params.ProcessLoopbackParams.TargetProcessId, c.pid);
  EXPECT_EQ(params.ProcessLoopbackParams.ProcessLoopbackMode,
            PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE);
  EXPECT_EQ(activation_blob_bytes(params), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Pids, ProcessLoopbackBlob,
    ::testing::Values(BlobCase{0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      BlobCase{4321, {1, 0, 0, 0, 0xE1, 0x10, 0, 0, 0, 0, 0, 0}},
                      BlobCase{0x12345678, {1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
                      BlobCase{0xFFFFFFFF, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}));

}  // namespace
}  // namespace sorvan::audio
