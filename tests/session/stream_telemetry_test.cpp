/*
 * Pins the JSON text of the telemetry record, the behaviour of its shared holder, the defaults of
 * StreamConfig and the copying of video statistics into a record. The JSON tests start from
 * initial_telemetry() or filled_record() and mostly compare exact text, so a change in member
 * order, number form or escaping fails them. The holder tests change the record through update()
 * and replace() and look at it through snapshot() and read(), once with a writer thread running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "session/stream_config.h"
#include "session/stream_telemetry.h"

namespace sorvan::session {
namespace {

// Floating-point members print as 0.0 and integers as 0. The last error, candidate type and relay
// transport start as null, while the other texts start as empty strings or a state name.
constexpr const char* kInitialCompact =
    R"({"state":"idle","room":"","whip_status_code":0,"whip_location":"","ice_state":"new",)"
    R"("connected":false,"capture_backend":"","encoder_name":"","adapter_name":"","width":0,)"
    R"("height":0,"fps":0.0,"avg_encode_ms":0.0,"bitrate_mbps":0.0,"video_frames_sent":0,)"
    R"("audio_packets_sent":0,"duration_seconds":0.0,"bwe_enabled":false,"bwe_target_bps":0,)"
    R"("bwe_updates":0,"last_error":null,"capture_to_encoded_ms_mean":0.0,)"
    R"("capture_to_encoded_ms_p95":0.0,"encoded_to_sent_ms_mean":0.0,"encoded_to_sent_ms_p95":0.0,)"
    R"("candidate_type":null,"relay_transport":null})";

TEST(StreamTelemetry, InitialRecordCompact) {
  EXPECT_EQ(telemetry_compact_json(initial_telemetry()), kInitialCompact);
  EXPECT_EQ(make_shared_telemetry()->snapshot(), initial_telemetry());
}

// Gives each of the 27 members a value different from its initial one, so a member that the JSON
// code drops or leaves at its default shows up.
StreamTelemetry filled_record() {
  StreamTelemetry r;
  r.state = "error";
  r.room = "Team7";
  r.whip_status_code = 201;
  r.whip_location = "/whip/abc";
  r.ice_state = "disconnected";
  r.connected = true;
  r.capture_backend = "SYNTHETIC";
  r.encoder_name = "libx264";
  r.adapter_name = "Software \"renderer\"";
  r.width = 1920;
  r.height = 1080;
  r.fps = 59.94;
  // One third has no exact decimal form. The expected text, 0.3333333333333333, is short but still
  // reads back to the same double.
  r.avg_encode_ms = 1.0 / 3.0;
  r.bitrate_mbps = 4.0;
  // The largest unsigned 64-bit value: a detour through a double or a signed integer would change
  // the digits.
  r.video_frames_sent = 18'446'744'073'709'551'615ull;
  r.audio_packets_sent = 300;
  r.duration_seconds = 8.5;
  r.bwe_enabled = true;
  // The largest unsigned 32-bit value, which would turn negative in a signed 32-bit integer.
  r.bwe_target_bps = 4'294'967'295u;
  r.bwe_updates = 12;
  r.last_error = "ICE disconnected";
  r.capture_to_encoded_ms_mean = 6.25;
  r.capture_to_encoded_ms_p95 = 9.5;
  r.encoded_to_sent_ms_mean = 0.75;
  r.encoded_to_sent_ms_p95 = 2.0;
  r.candidate_type = "relay";
  r.relay_transport = "udp";
  return r;
}

// Two spaces of indent, one member per line and no newline after the closing brace.
TEST(StreamTelemetry, PrettyFormAllMembersInOrder) {
  EXPECT_EQ(telemetry_pretty_json(filled_record()),
            "{\n"
            "  \"state\": \"error\",\n"
            "  \"room\": \"Team7\",\n"
            "  \"whip_status_code\": 201,\n"
            "  \"whip_location\": \"/whip/abc\",\n"
            "  \"ice_state\": \"disconnected\",\n"
            "  \"connected\": true,\n"
            "  \"capture_backend\": \"SYNTHETIC\",\n"
            "  \"encoder_name\": \"libx264\",\n"
            "  \"adapter_name\": \"Software \\\"renderer\\\"\",\n"
            "  \"width\": 1920,\n"
            "  \"height\": 1080,\n"
            "  \"fps\": 59.94,\n"
            "  \"avg_encode_ms\": 0.3333333333333333,\n"
            "  \"bitrate_mbps\": 4.0,\n"
            "  \"video_frames_sent\": 18446744073709551615,\n"
            "  \"audio_packets_sent\": 300,\n"
            "  \"duration_seconds\": 8.5,\n"
            "  \"bwe_enabled\": true,\n"
            "  \"bwe_target_bps\": 4294967295,\n"
            "  \"bwe_updates\": 12,\n"
            "  \"last_error\": \"ICE disconnected\",\n"
            "  \"capture_to_encoded_ms_mean\": 6.25,\n"
            "  \"capture_to_encoded_ms_p95\": 9.5,\n"
            "  \"encoded_to_sent_ms_mean\": 0.75,\n"
            "  \"encoded_to_sent_ms_p95\": 2.0,\n"
            "  \"candidate_type\": \"relay\",\n"
            "  \"relay_transport\": \"udp\"\n"
            "}");
}

TEST(StreamTelemetry, CompactAndPrettyReadBackEqual) {
  const auto r = filled_record();
  const auto compact = nlohmann::ordered_json::parse(telemetry_compact_json(r));
  const auto pretty = nlohmann::ordered_json::parse(telemetry_pretty_json(r));
  EXPECT_EQ(compact, pretty);
  EXPECT_EQ(compact.size(), 27u);
  // Exact equality is intended: the printed digits must restore the double bit for bit, not just
  // come close.
  EXPECT_EQ(compact["avg_encode_ms"].get<double>(), r.avg_encode_ms);
  // "Software" has eight letters, so adding 8 to its position gives the space right after it. If
  // that is the first space or newline in the whole text, no separator before it carries any
  // padding.
  EXPECT_EQ(telemetry_compact_json(r).find_first_of(" \n"),
            telemetry_compact_json(r).find("Software") + 8);  // only the space inside a text
}

TEST(StreamTelemetry, FloatForms) {
  // Whole numbers keep a ".0" so that they still read as floating point, and negative zero keeps
  // its sign. JSON has no notation for infinity or NaN, so these become null.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {59.94, "59.94"},
      {5e-324, "5e-324"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    auto r = initial_telemetry();
    r.fps = c.value;
    r.avg_encode_ms = c.value;
    r.bitrate_mbps = c.value;
    r.duration_seconds = c.value;
    const auto doc = nlohmann::ordered_json::parse(telemetry_compact_json(r));
    for (const char* member : {"fps", "avg_encode_ms", "bitrate_mbps", "duration_seconds"}) {
      // The closing comma is part of the search, so "fps":1.0 cannot match the start of a longer
      // number such as 1.05.
      const auto key = std::string("\"") + member + "\":" + c.text + ",";
      EXPECT_NE(telemetry_compact_json(r).find(key), std::string::npos) << key;
      // A null cannot be read back as a double, so the non-finite cases stop at the text. Since
      // -0.0 equals 0.0 here, the sign of negative zero is covered by the text check alone.
      if (std::isfinite(c.value)) {
        EXPECT_EQ(doc[member].get<double>(), c.value) << member;
      }
    }
  }
}

TEST(StreamTelemetry, TextsEscapedAndInvalidUtf8Replaced) {
  auto r = initial_telemetry();
  r.room = "a\"b\\c\n\x01";
  r.last_error = "bad \xFF byte";
  const auto json = telemetry_compact_json(r);
  EXPECT_NE(json.find(R"("room":"a\"b\\c\n\u0001")"), std::string::npos) << json;
  // The bytes EF BF BD are U+FFFD in UTF-8. They replace the 0xFF, which can't occur in valid
  // UTF-8, and the text around it stays.
  EXPECT_NE(json.find("\"last_error\":\"bad \xEF\xBF\xBD byte\","), std::string::npos) << json;
  EXPECT_TRUE(nlohmann::json::accept(json));
}

TEST(StreamTelemetry, SnapshotIsIndependentCopy) {
  auto shared = make_shared_telemetry();
  auto snap = shared->snapshot();
  shared->update([](StreamTelemetry& r) { r.state = "live"; });
  EXPECT_EQ(snap.state, "idle");
  EXPECT_EQ(shared->snapshot().state, "live");
  // The other direction: writing to the copy must not reach the shared record.
  snap.room = "x";
  EXPECT_EQ(shared->snapshot().room, "");
  shared->replace(initial_telemetry());
  EXPECT_EQ(shared->snapshot(), initial_telemetry());
}

// Readers under a writer that keeps two members in step never see them apart.
TEST(StreamTelemetry, SnapshotsAreConsistentUnderConcurrentWrites) {
  auto shared = make_shared_telemetry();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint64_t i = 1; !stop.load(); ++i) {
      // All four members change inside one update() call. Splitting it in two would let a reader
      // see the new frame count beside the old packet count.
      shared->update([i](StreamTelemetry& r) {
        r.video_frames_sent = i;
        r.audio_packets_sent = i;
        // The length runs from 0 to 63 and starts over, so i = 65 gives a one-letter room and
        // bwe_updates = 1. A string copied halfway through a write would break that match.
        r.room = std::string(i % 64, 'r');
        r.bwe_updates = r.room.size();
      });
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const auto s = shared->snapshot();
    ASSERT_EQ(s.video_frames_sent, s.audio_packets_sent);
    ASSERT_EQ(s.bwe_updates, s.room.size());
    const auto json =
        shared->read([](const StreamTelemetry& r) { return telemetry_compact_json(r); });
    ASSERT_FALSE(json.empty());
  }
  // The writer uses stop and shared by reference, so it has to finish before they go out of scope.
  stop = true;
  writer.join();
}

TEST(StreamConfig, DefaultsAreTheCallersUsualValues) {
  const StreamConfig c;
  EXPECT_EQ(c.target, media::CaptureTarget::synthetic());
  EXPECT_TRUE(c.room.empty());
  EXPECT_TRUE(c.origin.empty());
  // No time limit is an empty optional, which keeps it distinct from a limit of zero seconds.
  EXPECT_FALSE(c.max_seconds.has_value());
  EXPECT_EQ(c.width, 1920u);
  EXPECT_EQ(c.height, 1080u);
  EXPECT_EQ(c.fps, 60u);
  EXPECT_EQ(c.bitrate, 4'000'000u);
  EXPECT_EQ(c.pid, 0u);
  EXPECT_TRUE(c.audio);
}

TEST(StreamTelemetry, VideoStatsFillTheVideoMembersOnly) {
  StreamTelemetry record = initial_telemetry();
  // The room and the frame count are set beforehand to show that the copy leaves them alone.
  record.room = "demo";
  record.video_frames_sent = 7;
  // The values are matched to the fields by position, so reordering VideoStats changes what this
  // line means.
  const media::VideoStats video{"XSHM", "libx264", "Software (CPU)", 59.5, 3.25, 4.5, 1280, 720};
  copy_video_stats(record, video);
  StreamTelemetry want = initial_telemetry();
  want.room = "demo";
  want.video_frames_sent = 7;
  want.capture_backend = "XSHM";
  want.encoder_name = "libx264";
  want.adapter_name = "Software (CPU)";
  want.fps = 59.5;
  want.avg_encode_ms = 3.25;
  want.bitrate_mbps = 4.5;
  want.width = 1280;
  want.height = 720;
  // Comparing whole records also catches a write to a member outside the eight set above.
  EXPECT_EQ(record, want);
}

}  // namespace
}  // namespace sorvan::session
