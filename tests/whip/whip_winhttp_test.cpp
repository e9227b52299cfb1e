#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/wine_win32.h"
#include "whip/whip_http.h"
#include "whip/whip_url.h"

// Runs against tests/whip/whip_answerer.py, started by whip_winhttp_test.sh with its origins
// and its authority in the environment.
namespace sorvan::whip {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string origin(const char* which) {
  const json origins = json::parse(env("SORVAN_TEST_ORIGINS"), nullptr, false);
  if (!origins.is_object() || !origins.contains(which)) return "";
  return origins[which].get<std::string>();
}

const HttpTestOverrides kQuick{.timeouts = HttpTimeouts{1000ms, 1000ms, 1000ms, 1000ms}};

HttpTestOverrides trusting_the_test_authority() {
  return HttpTestOverrides{.timeouts = {}, .ca_file = env("SORVAN_TEST_CA")};
}

std::string sample_offer() {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  while (sdp.size() < 3000) sdp += "a=candidate:1 1 UDP 2130706431 127.0.0.1 50000 typ host\r\n";
  return sdp;
}

// The request the answerer saw, from the body of its "echo" answers.
json seen_request(const WhipResponse& response) {
  return json::parse(response.body, nullptr, false);
}

std::string header(const json& request, std::string_view name) {
  for (const auto& h : request["headers"]) {
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  }
  return "<missing>";
}

// The certificate, not the connection, was refused: ERROR_WINHTTP_SECURE_FAILURE on Windows;
// Wine reports ERROR_WINHTTP_SECURE_CHANNEL_ERROR for the same refusal.
bool refused_for_security(const std::string& error) {
  return error.ends_with("(HRESULT 0x80072F8F)") || error.ends_with("(HRESULT 0x80072F7D)");
}

class WinHttpExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = origin("http");
    https_ = origin("https");
    other_ = origin("https_other_name");
    ASSERT_FALSE(http_.empty()) << "run through whip_winhttp_test.sh";
  }
  std::string http_, https_, other_;
};

TEST_F(WinHttpExchange, CreatedWithLocationBodyAndTheExactRequest) {
  const std::string offer = sample_offer();
  const auto response = whip_post(build_whip_url(http_, "echo"), offer);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->location, "/resource/echo");
  EXPECT_FALSE(response->redirected_origin);
  const json seen = seen_request(*response);
  ASSERT_TRUE(seen.is_object()) << response->body;
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["target"], "/obs/echo/whip");
  EXPECT_EQ(seen["version"], "HTTP/1.1");
  EXPECT_EQ(seen["body"], offer);
  EXPECT_EQ(header(seen, "Content-Type"), "application/sdp");
  EXPECT_EQ(header(seen, "Accept"), "application/sdp");
  EXPECT_EQ(header(seen, "User-Agent"), "SorvanNative/0.2");
  EXPECT_EQ(header(seen, "Content-Length"), std::to_string(offer.size()));
  // The fixed block goes out as written.
  EXPECT_NE(seen["head"].get<std::string>().find(
                "\r\nContent-Type: application/sdp\r\nAccept: application/sdp\r\n"),
            std::string::npos)
      << seen["head"];
}

TEST_F(WinHttpExchange, StatusesOutsideTwoHundredAreErrorsWithTheTrimmedBody) {
  const struct {
    std::string_view room;
    std::string error;
  } cases[] = {
      {"notfound", "WHIP POST returned HTTP 404: no such room"},
      {"error500", "WHIP POST returned HTTP 500: boom"},
  };
  for (const auto& c : cases) {
    const auto response = whip_post(build_whip_url(http_, c.room), "offer", kQuick);
    ASSERT_FALSE(response) << c.room;
    EXPECT_EQ(response.error(), c.error);
  }
  const auto no_location = whip_post(build_whip_url(http_, "noloc"), "offer", kQuick);
  ASSERT_TRUE(no_location) << no_location.error();
  EXPECT_FALSE(no_location->location);
}

TEST_F(WinHttpExchange, TemporaryAndPermanentRedirectsKeepMethodAndBody) {
  for (const std::string_view room : {"r307", "r308"}) {
    const auto response = whip_post(build_whip_url(http_, room), "the offer", kQuick);
    ASSERT_TRUE(response) << room << ": " << response.error();
    EXPECT_EQ(response->status, 201u);
    const json seen = seen_request(*response);
    EXPECT_EQ(seen["method"], "POST") << room;
    EXPECT_EQ(seen["body"], "the offer") << room;
    EXPECT_EQ(seen["target"], room == "r307" ? "/obs/echo307/whip" : "/obs/echo308/whip");
    EXPECT_EQ(response->redirected_origin, http_);
  }
  const auto endless = whip_post(build_whip_url(http_, "loop"), "offer", kQuick);
  ASSERT_FALSE(endless);
  EXPECT_TRUE(endless.error().starts_with("WHIP POST redirect failed: more than"))
      << endless.error();
}

TEST_F(WinHttpExchange, AnswersAreCappedAtOneMebibyte) {
  const auto at_cap = whip_post(build_whip_url(http_, "atcap"), "offer", kQuick);
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->body.size(), kMaxHttpAnswerBytes);
  for (const std::string_view room : {"overcap", "overcapunsized"}) {
    const auto over = whip_post(build_whip_url(http_, room), "offer", kQuick);
    ASSERT_FALSE(over) << room;
    EXPECT_EQ(over.error(),
              "WinHttpReadData failed: answer larger than 1048576 bytes (HRESULT 0x800700DF)")
        << room;
  }
}

TEST_F(WinHttpExchange, DeleteReachesTheResourceAndAnyStatusComesBack) {
  EXPECT_EQ(whip_delete(http_, "/resource/echo", kQuick), 204u);
  EXPECT_EQ(whip_delete(http_, "resource/teapot", kQuick), 418u);
  EXPECT_EQ(whip_delete(http_, http_ + "/resource/echo", kQuick), 204u);
  // No resource: nothing is sent.
  EXPECT_EQ(whip_delete(http_, "  ", kQuick), 0u);
}

TEST_F(WinHttpExchange, SilenceAndRefusalFailAtTheirSteps) {
  const auto silent = whip_post(build_whip_url(http_, "silent"), "offer", kQuick);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().starts_with("WinHttpReceiveResponse failed: ")) << silent.error();
  // ERROR_WINHTTP_TIMEOUT after the receive limit. Wine 8 keeps waiting until the answerer
  // hangs up, so there only the step can be checked.
  if (!test::running_under_wine()) {
    EXPECT_TRUE(silent.error().ends_with("(HRESULT 0x80072EE2)")) << silent.error();
  }
  // Nothing listens on port 1 of loopback.
  const auto refused = whip_post("http://127.0.0.1:1/obs/x/whip", "offer", kQuick);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("WinHttpSendRequest failed: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("(HRESULT 0x80072EFD)")) << "ERROR_WINHTTP_CANNOT_CONNECT";
  const auto refused_delete = whip_delete("http://127.0.0.1:1", "/resource/x", kQuick);
  ASSERT_FALSE(refused_delete);
  EXPECT_TRUE(refused_delete.error().starts_with("WinHttpSendRequest(DELETE) failed: "))
      << refused_delete.error();
}

TEST_F(WinHttpExchange, HttpsWithTheTrustedAuthorityWorks) {
  const auto response =
      whip_post(build_whip_url(https_, "echo"), "secure offer", trusting_the_test_authority());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(seen_request(*response)["body"], "secure offer");
  EXPECT_EQ(whip_delete(https_, "/resource/echo", trusting_the_test_authority()), 204u);
}

TEST_F(WinHttpExchange, UntrustedCertificateIsRefused) {
  const auto response = whip_post(build_whip_url(https_, "echo"), "offer", kQuick);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("WinHttpSendRequest failed: ")) << response.error();
  EXPECT_TRUE(refused_for_security(response.error())) << response.error();
}

TEST_F(WinHttpExchange, CertificateForAnotherNameIsRefusedEvenFromTheAuthority) {
  const auto response =
      whip_post(build_whip_url(other_, "echo"), "offer", trusting_the_test_authority());
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("WinHttpSendRequest failed: ")) << response.error();
  EXPECT_TRUE(refused_for_security(response.error())) << response.error();
}

TEST_F(WinHttpExchange, RedirectFromHttpsDownToHttpIsRefused) {
  const auto response =
      whip_post(build_whip_url(https_, "downgrade"), "offer", trusting_the_test_authority());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            "WHIP POST redirect failed: refusing to leave https for " + http_ + "/obs/echo/whip");
}

}  // namespace
}  // namespace sorvan::whip
