#include "ui/ipc_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvan::ui {
namespace {

const std::string kStart =
    R"({"cmd":"start","mode":"monitor","handle":65,"pid":0,"room":"room1","width":1920,)"
    R"("height":1080,"fps":60,"bitrate":4000000,"audio":true})";

// The start command with one member's text replaced.
std::string start_with(const std::string& from, const std::string& to) {
  std::string s = kStart;
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

struct Case {
  const char* name;
  std::string text;
  std::optional<IpcCommand> expected;
};

ipc::Start default_start() {
  return ipc::Start{"monitor", 65, 0, "room1", 1920, 1080, 60, 4'000'000, true};
}

ipc::Start start_changed(auto change) {
  ipc::Start s = default_start();
  change(s);
  return s;
}

std::vector<Case> cases() {
  return {
      {"init", R"({"cmd":"init"})", ipc::Init{}},
      {"trailing white space", "{\"cmd\":\"init\"}  \t\r\n ", ipc::Init{}},
      {"leading white space", " \n{\"cmd\":\"init\"}", ipc::Init{}},
      {"trailing text", R"({"cmd":"init"}x)", std::nullopt},
      {"trailing second value", R"({"cmd":"init"}{})", std::nullopt},
      {"trailing form feed", "{\"cmd\":\"init\"}\f", std::nullopt},
      {"trailing NUL", std::string("{\"cmd\":\"init\"}\0", 15), std::nullopt},
      {"NUL then text", std::string("{\"cmd\":\"init\"}\0x", 16), std::nullopt},
      {"NUL inside a string", std::string("{\"cmd\":\"copy_text\",\"text\":\"a\0\"}", 31),
       std::nullopt},
      {"wrong case", R"({"cmd":"Init"})", std::nullopt},
      {"unknown name", R"({"cmd":"pause"})", std::nullopt},
      {"missing cmd", R"({"text":"a"})", std::nullopt},
      {"repeated cmd", R"({"cmd":"init","cmd":"init"})", std::nullopt},
      {"repeated cmd, different", R"({"cmd":"stop","cmd":"init"})", std::nullopt},
      {"cmd not a string", R"({"cmd":1})", std::nullopt},
      {"cmd an array", R"({"cmd":["init"]})", std::nullopt},
      {"nested cmd does not count", R"({"x":{"cmd":"init"}})", std::nullopt},
      {"array form", R"(["init"])", std::nullopt},
      {"not an object", R"("init")", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", "  ", std::nullopt},
      {"truncated", R"({"cmd":"init")", std::nullopt},
      {"comment", R"({"cmd":"init"}/**/)", std::nullopt},
      {"invalid UTF-8", "{\"cmd\":\"init\",\"x\":\"\xff\"}", std::nullopt},
      {"refresh", R"({"cmd":"refresh_sources"})", ipc::RefreshSources{}},
      {"stop with an unknown member", R"({"x":1,"cmd":"stop"})", ipc::Stop{}},
      {"stop with nested unknown members", R"({"cmd":"stop","x":[1,{"cmd":2}],"y":null})",
       ipc::Stop{}},
      {"copy", R"({"cmd":"copy_text","text":"https://a/?room=room1"})",
       ipc::CopyText{"https://a/?room=room1"}},
      {"copy with kind", R"({"cmd":"copy_text","text":"t","kind":"link"})", ipc::CopyText{"t"}},
      {"copy escapes", R"({"cmd":"copy_text","text":"\ud83d\ude00\"\n"})",
       ipc::CopyText{"\xF0\x9F\x98\x80\"\n"}},
      {"copy text a number", R"({"cmd":"copy_text","text":5})", std::nullopt},
      {"copy without text", R"({"cmd":"copy_text"})", std::nullopt},
      {"copy text twice", R"({"cmd":"copy_text","text":"a","text":"b"})", std::nullopt},
      {"start", kStart, default_start()},
      {"start, members in another order",
       R"({"audio":false,"bitrate":1,"fps":0,"height":0,"width":0,"room":"","pid":7,)"
       R"("handle":-3,"mode":"window","cmd":"start"})",
       ipc::Start{"window", -3, 7, "", 0, 0, 0, 1, false}},
      {"start without audio", start_with(R"(,"audio":true)", ""), std::nullopt},
      {"start audio a number", start_with(R"("audio":true)", R"("audio":1)"), std::nullopt},
      {"start pid -1", start_with(R"("pid":0)", R"("pid":-1)"), std::nullopt},
      {"start pid -0", start_with(R"("pid":0)", R"("pid":-0)"), default_start()},
      {"start bitrate with a fraction", start_with("4000000", "4000000.5"), std::nullopt},
      {"start bitrate whole but written with a fraction", start_with("4000000", "4000000.0"),
       std::nullopt},
      {"start bitrate with an exponent", start_with("4000000", "4e6"), std::nullopt},
      {"start bitrate a string", start_with("4000000", R"("4000000")"), std::nullopt},
      {"start bitrate at the 32-bit top", start_with("4000000", "4294967295"),
       start_changed([](ipc::Start& s) { s.bitrate = 4294967295u; })},
      {"start bitrate above 32 bits", start_with("4000000", "4294967296"), std::nullopt},
      {"start width above 32 bits", start_with("1920", "99999999999999999999999"), std::nullopt},
      {"start fps null", start_with(R"("fps":60)", R"("fps":null)"), std::nullopt},
      {"start handle at the signed top", start_with("65", "9223372036854775807"),
       start_changed([](ipc::Start& s) { s.handle = 9223372036854775807LL; })},
      {"start handle above the signed top", start_with("65", "9223372036854775808"), std::nullopt},
      {"start handle at the signed bottom", start_with("65", "-9223372036854775808"),
       start_changed([](ipc::Start& s) { s.handle = INT64_MIN; })},
      {"start handle below the signed bottom", start_with("65", "-9223372036854775809"),
       std::nullopt},
      {"start handle twice", start_with(R"("handle":65)", R"("handle":65,"handle":66)"),
       std::nullopt},
      {"start mode a number", start_with(R"("mode":"monitor")", R"("mode":0)"), std::nullopt},
      {"start room missing", start_with(R"("room":"room1",)", ""), std::nullopt},
      {"start with an unknown member", start_with(R"("audio":true)", R"("audio":true,"x":{})"),
       default_start()},
      {"start small picture still accepted",
       start_with(R"("width":1920,"height":1080,"fps":60)",
                  R"("width":1280,"height":720,"fps":30)"),
       start_changed([](ipc::Start& s) {
         s.width = 1280;
         s.height = 720;
         s.fps = 30;
       })},
      {"start with the advanced settings",
       start_with(R"("audio":true)",
                  R"("audio":true,"turn":"turns:t.example","turn_user":"u","turn_pass":"p",)"
                  R"("relay_only":true,"whip_url":"https://s.example/w","token":"k")"),
       start_changed([](ipc::Start& s) {
         s.turn = "turns:t.example";
         s.turn_user = "u";
         s.turn_pass = "p";
         s.relay_only = true;
         s.whip_url = "https://s.example/w";
         s.token = "k";
       })},
      {"start turn a number", start_with(R"("audio":true)", R"("audio":true,"turn":1)"),
       std::nullopt},
      {"start token twice",
       start_with(R"("audio":true)", R"("audio":true,"token":"a","token":"b")"), std::nullopt},
      {"start relay_only a string",
       start_with(R"("audio":true)", R"("audio":true,"relay_only":"yes")"), std::nullopt},
  };
}

TEST(ParseIpcCommand, FollowsTheAcceptanceRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_ipc_command(c.text), c.expected) << c.text;
  }
}

TEST(ParseIpcCommand, TakesArbitraryBytesWithoutCrashing) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parse_ipc_command(deep));
  std::string deep_member = R"({"cmd":"stop","x":)" + std::string(100000, '[');
  EXPECT_FALSE(parse_ipc_command(deep_member));
  std::string deep_closed =
      R"({"cmd":"stop","x":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
  EXPECT_EQ(parse_ipc_command(deep_closed), IpcCommand(ipc::Stop{}));
  // Every prefix of a valid command, and every byte value in place of one of its bytes.
  for (size_t n = 0; n < kStart.size(); ++n) EXPECT_FALSE(parse_ipc_command(kStart.substr(0, n)));
  for (size_t at = 0; at < kStart.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string s = kStart;
      s[at] = static_cast<char>(b);
      (void)parse_ipc_command(s);
    }
  }
}

}  // namespace
}  // namespace sorvan::ui
