#include "ui/page_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/control_page.h"

namespace sorvan::ui {
namespace {

sources::CaptureSources two_sources() {
  sources::CaptureSources s;
  s.monitors.push_back({.index = 0,
                        .handle = -12,
                        .name = "HDMI-1",
                        .adapter_name = "Card \"A\"",
                        .width = 1920,
                        .height = 1080,
                        .left = -1920,
                        .top = 0,
                        .is_primary = true});
  s.windows.push_back({.handle = 4194305,
                       .pid = 4242,
                       .title = "游戏 </script>\n",
                       .process_name = "game.exe",
                       .width = 800,
                       .height = 600});
  return s;
}

TEST(ComposePageScript, WrapsThePayloadInTheGuardedCall) {
  struct Case {
    PageCallback callback;
    const char* payload;
    const char* script;
  };
  const Case cases[] = {
      {PageCallback::init, "{}", "window.__onInit && window.__onInit({});"},
      {PageCallback::sources, R"({"monitors":[],"windows":[]})",
       R"(window.__onSources && window.__onSources({"monitors":[],"windows":[]});)"},
      {PageCallback::telemetry, R"({"state":"idle"})",
       R"(window.__onTelemetry && window.__onTelemetry({"state":"idle"});)"},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_page_script(c.callback, c.payload), c.script);
}

TEST(InitPayload, SortsEveryKey) {
  EXPECT_EQ(init_payload_json("libx264", two_sources()),
            R"({"encoder_name":"libx264","monitors":[{"adapter_name":"Card \"A\"","height":1080,)"
            R"("hmonitor":-12,"index":0,"is_primary":true,"left":-1920,"name":"HDMI-1","top":0,)"
            R"("width":1920}],"windows":[{"height":600,"hwnd":4194305,"pid":4242,)"
            R"("process_name":"game.exe","title":"游戏 </script>\n","width":800}]})");
}

TEST(InitPayload, EmptyListsAreEmptyArrays) {
  EXPECT_EQ(init_payload_json("Hardware H.264 encoder", {}),
            R"({"encoder_name":"Hardware H.264 encoder","monitors":[],"windows":[]})");
}

TEST(SourcesPayload, KeepsTheRecordOrder) {
  EXPECT_EQ(sources_payload_json(two_sources()),
            R"({"monitors":[{"index":0,"hmonitor":-12,"name":"HDMI-1","adapter_name":"Card \"A\"",)"
            R"("width":1920,"height":1080,"left":-1920,"top":0,"is_primary":true}],)"
            R"("windows":[{"hwnd":4194305,"pid":4242,"title":"游戏 </script>\n",)"
            R"("process_name":"game.exe","width":800,"height":600}]})");
  EXPECT_EQ(sources_payload_json({}), R"({"monitors":[],"windows":[]})");
}

TEST(ControlPage, IsEmbeddedWhole) {
  const std::string_view page = control_page_template();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string_view::npos);
  EXPECT_NE(page.find("<title>SorvanNative</title>"), std::string_view::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // Self-contained: no file or address is loaded.
  EXPECT_EQ(page.find("<link"), std::string_view::npos);
  EXPECT_EQ(page.find("src="), std::string_view::npos);
}

TEST(ControlPage, CarriesTheHostsOrigin) {
  const std::string page = control_page_html("https://live.example:8443");
  EXPECT_EQ(page.find(kServiceOriginPlaceholder), std::string::npos);
  EXPECT_NE(page.find("const SERVICE_ORIGIN = 'https://live.example:8443';"), std::string::npos);
  // The origin cannot end the script string or the script element.
  const std::string odd = control_page_html("a'b</script>\\");
  EXPECT_NE(odd.find(R"(const SERVICE_ORIGIN = 'a\x27b\x3c/script\x3e\x5c';)"), std::string::npos);
}

}  // namespace
}  // namespace sorvan::ui
