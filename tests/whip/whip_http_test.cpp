/*
 * Exercises whip_post() and whip_delete() over real loopback sockets against HttpTestServer, then
 * compares both the result the caller gets and the requests the server recorded. Where a test
 * plays a whole session, a handler scripts the answer, a POST goes to the URL from whip_url_of(),
 * and the Location it returns is handed to whip_delete() with an origin. The handlers run on the
 * server's thread, so whatever they capture by reference has to outlive the server. The https
 * tests add a certificate from make_tls_identity(), and the last tests cover the bearer token.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "whip/http_test_server.h"
#include "whip/test_tls_identity.h"
#include "whip/whip_http.h"
#include "whip/whip_url.h"

namespace sorvan::whip {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::RecordedRequest;
using test::Reply;

// Short limits so that a silent server costs a second, not fifteen.
const HttpTestOverrides kQuick{.timeouts = HttpTimeouts{1000ms, 1000ms, 500ms, 500ms}};

// An offer larger than curl's threshold for "Expect: 100-continue".
std::string sample_offer() {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  while (sdp.size() < 3000) sdp += "a=candidate:1 1 UDP 2130706431 127.0.0.1 50000 typ host\r\n";
  return sdp;
}

Reply answer(int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// With the default room the path is /obs/room1/whip, which the redirect handlers compare against
// literally.
std::string whip_url_of(const HttpTestServer& server, std::string_view room = "room1") {
  return build_whip_url(server.origin(), room);
}

// A port on loopback that nothing listens on.
uint16_t closed_port() {
  // Port 0 lets the system pick a free port. Closing the socket without ever listening leaves that
  // number unused, so a connection to it is refused unless some other process takes it meanwhile.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(WhipPost, CreatedWithBodyAndLocationAndExactRequest) {
  HttpTestServer server([](const RecordedRequest&) {
    return answer(201, "v=0\r\nanswer\r\n",
                  {{"Content-Type", "application/sdp"}, {"Location", "/whip/resource/1"}});
  });
  const auto offer = sample_offer();
  // Blanks and the exclamation mark drop out of the room name, so " Team 7! " is requested as
  // /obs/Team7/whip.
  const auto response = whip_post(whip_url_of(server, " Team 7! "), offer);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->location, "/whip/resource/1");
  EXPECT_EQ(response->body, "v=0\r\nanswer\r\n");
  // Nothing redirected the POST, so resource_origin() falls back to the origin it was given.
  EXPECT_FALSE(response->redirected_origin);
  EXPECT_EQ(resource_origin(*response, server.origin()), server.origin());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/obs/Team7/whip");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.body, offer);
  EXPECT_EQ(r.header("Content-Type"), "application/sdp");
  EXPECT_EQ(r.header("Accept"), "application/sdp");
  EXPECT_EQ(r.header("User-Agent"), "SorvanNative/0.2");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(offer.size()));
  EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // The fixed block goes out exactly as written, once each, and nothing else is added.
  EXPECT_NE(r.head.find("\r\nContent-Type: application/sdp\r\nAccept: application/sdp\r\n"),
            std::string::npos)
      << r.head;
  // A multiset keeps duplicates, so a header sent twice fails the comparison just as an unexpected
  // one such as Expect would.
  std::multiset<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(name);
  EXPECT_EQ(names, (std::multiset<std::string>{"Host", "User-Agent", "Content-Type", "Accept",
                                               "Content-Length"}));
}

// Success covers the 2xx range, with 299 and 300 testing its upper edge. In an error the body is
// shown with surrounding white space removed. A 307 without a Location, or with a blank one, has
// nowhere to go and is reported like other errors, and 301, 302 and 303 are reported even when
// they name a target.
TEST(WhipPost, StatusRules) {
  const struct {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;  // empty: accepted
  } cases[] = {
      {404, "no such room", {}, "WHIP POST returned HTTP 404: no such room"},
      {404, "  \r\n no such room \n", {}, "WHIP POST returned HTTP 404: no such room"},
      {500, "", {}, "WHIP POST returned HTTP 500: "},
      {302, "moved", {{"Location", "/elsewhere"}}, "WHIP POST returned HTTP 302: moved"},
      {301, "moved", {{"Location", "/elsewhere"}}, "WHIP POST returned HTTP 301: moved"},
      {303, "see", {{"Location", "/elsewhere"}}, "WHIP POST returned HTTP 303: see"},
      {307, "nowhere", {}, "WHIP POST returned HTTP 307: nowhere"},
      {307, "blank", {{"Location", "  "}}, "WHIP POST returned HTTP 307: blank"},
      {200, "ok", {}, ""},
      {204, "", {}, ""},
      {299, "edge", {}, ""},
      {300, "edge", {}, "WHIP POST returned HTTP 300: edge"},
  };
  for (const auto& c : cases) {
    // A new server for each row makes the request count at the end belong to that row alone.
    HttpTestServer server(
        [&](const RecordedRequest&) { return answer(c.status, c.body, c.headers); });
    const auto response = whip_post(whip_url_of(server), "offer");
    if (c.error.empty()) {
      ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error();
      EXPECT_EQ(response->status, static_cast<uint32_t>(c.status));
      EXPECT_EQ(response->body, c.body);
    } else {
      ASSERT_FALSE(response.has_value()) << c.status;
      EXPECT_EQ(response.error(), c.error);
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.status;  // nothing but 307/308 is followed
  }
}

// The Location as the answer carries it, and where the DELETE then goes.
TEST(WhipPostAndDelete, LocationForms) {
  // Shared by all rows, so its request list grows; the check at the end compares it with the count
  // taken before the DELETE.
  HttpTestServer other([](const RecordedRequest&) { return answer(200, ""); });
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> location;
    const HttpTestServer* delete_server;  // null: no DELETE is sent
    // A row with a target and a null delete_server expects the DELETE at the server that answered
    // the POST; a row with a location but no target checks only the decoded Location.
    std::string delete_target;
  } cases[] = {
      {{{"Location", "/whip/abc"}}, "/whip/abc", nullptr, "/whip/abc"},
      {{{"Location", "abc"}}, "abc", nullptr, "/abc"},
      {{{"location", "  \t/whip/x  "}}, "/whip/x", nullptr, "/whip/x"},
      {{{"Location", other.origin() + "/r/1"}}, other.origin() + "/r/1", &other, "/r/1"},
      {{{"Location", "/first"}, {"Location", "/second"}}, "/first", nullptr, "/first"},
      {{{"Location", "   "}}, std::nullopt, nullptr, ""},
      {{}, std::nullopt, nullptr, ""},
      {{{"Location", "/caf\xC3\xA9/\xFF"}}, "/caf\xC3\xA9/\xEF\xBF\xBD", nullptr, ""},
  };
  // The rows expect that white space around the value is trimmed, the first of two Location
  // headers wins, the header name matches in any case, a blank value counts as absent, and the
  // lone byte FF becomes U+FFFD while valid UTF-8 stays.
  for (const auto& c : cases) {
    HttpTestServer server([&](const RecordedRequest& r) {
      return r.method == "POST" ? answer(201, "v=0\r\n", c.headers) : answer(204, "");
    });
    const auto response = whip_post(whip_url_of(server), "offer");
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->location, c.location);
    if (!c.location) {
      // The session sends no DELETE then; asked anyway, nothing goes out.
      EXPECT_EQ(whip_delete(server.origin(), "  ").value(), 0u);
      EXPECT_EQ(server.requests().size(), 1u);
      continue;
    }
    if (c.delete_target.empty()) continue;
    const auto before_other = other.requests().size();
    // The extra slash must not double up: origin plus "/" with "/whip/abc" still has to arrive as
    // /whip/abc, and the relative "abc" as /abc.
    const auto status = whip_delete(server.origin() + "/", *c.location);
    ASSERT_TRUE(status.has_value()) << status.error();
    const auto& target_server = c.delete_server != nullptr ? *c.delete_server : server;
    const auto requests = target_server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().target, c.delete_target);
    // The two servers answer DELETE with different codes, 200 from other and 204 from the row's
    // own, so the status also tells which one was reached.
    EXPECT_EQ(*status, c.delete_server != nullptr ? 200u : 204u);
    if (c.delete_server == nullptr) {
      EXPECT_EQ(other.requests().size(), before_other);
    }
  }
}

// whip_delete() hands back the status that arrived, so 404 and 500 are values here and not errors.
TEST(WhipDelete, ExactRequestAndAnyStatusCounts) {
  for (const int status : {200, 204, 404, 500}) {
    HttpTestServer server([&](const RecordedRequest&) { return answer(status, "ignored body"); });
    const auto result = whip_delete(server.origin(), "/whip/abc?x=1");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, static_cast<uint32_t>(status));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.target, "/whip/abc?x=1");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.header("User-Agent"), "SorvanNative/0.2");
    std::multiset<std::string> names;
    for (const auto& [name, value] : r.headers) names.insert(name);
    // No Content-Length or Content-Type may appear, since the DELETE has no body.
    EXPECT_EQ(names, (std::multiset<std::string>{"Host", "User-Agent"}));
  }
}

// The body of the DELETE's answer is never read: an answer whose body never comes still
// gives its status at once.
TEST(WhipDelete, DoesNotWaitForTheBody) {
  // This body has no length and no end, so reading it would run until some limit; the status 202
  // has to come from the headers alone.
  HttpTestServer server([](const RecordedRequest&) {
    Reply r;
    r.kind = Reply::Kind::endless_body;
    r.status = 202;
    return r;
  });
  EXPECT_EQ(whip_delete(server.origin(), "/r", kQuick).value(), 202u);
  // Five bytes arrive where 1000 were announced, which would be a transfer error for a client that
  // read the body; here the 200 still counts.
  HttpTestServer truncated([](const RecordedRequest&) {
    Reply r;
    r.kind = Reply::Kind::raw;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort";
    return r;
  });
  EXPECT_EQ(whip_delete(truncated.origin(), "/r", kQuick).value(), 200u);
}

TEST(WhipHttp, SilentServerTimesOut) {
  // The request is read in full and then met with silence, so the connect and send stages pass and
  // the 500 ms receive limit is the one that must fire and be named.
  HttpTestServer server([](const RecordedRequest&) {
    Reply r;
    r.kind = Reply::Kind::never_answer;
    return r;
  });
  const auto post = whip_post(whip_url_of(server), sample_offer(), kQuick);
  ASSERT_FALSE(post.has_value());
  EXPECT_EQ(post.error(), "curl POST response failed: no data received for 500 ms (curl 28)");
  const auto del = whip_delete(server.origin(), "/r", kQuick);
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error(), "curl DELETE response failed: no data received for 500 ms (curl 28)");
}

// Fixes the default limit of each stage, so changing one means changing this test too. Each DELETE
// limit is below its POST counterpart.
TEST(WhipHttp, FixedTimeouts) {
  EXPECT_EQ(kWhipPostTimeouts.resolve, 5000ms);
  EXPECT_EQ(kWhipPostTimeouts.connect, 6000ms);
  EXPECT_EQ(kWhipPostTimeouts.send, 10000ms);
  EXPECT_EQ(kWhipPostTimeouts.receive, 15000ms);
  EXPECT_EQ(kWhipDeleteTimeouts.resolve, 3000ms);
  EXPECT_EQ(kWhipDeleteTimeouts.connect, 3000ms);
  EXPECT_EQ(kWhipDeleteTimeouts.send, 5000ms);
  EXPECT_EQ(kWhipDeleteTimeouts.receive, 5000ms);
}

TEST(WhipHttp, RefusedConnection) {
  const auto origin = "http://127.0.0.1:" + std::to_string(closed_port());
  const auto post = whip_post(origin + "/obs/r/whip", "offer");
  ASSERT_FALSE(post.has_value());
  // curl 7 is CURLE_COULDNT_CONNECT. The text says "POST failed", not "POST response failed" as it
  // does when the request went out but no answer came.
  EXPECT_TRUE(post.error().starts_with("curl POST failed: ")) << post.error();
  EXPECT_TRUE(post.error().ends_with("(curl 7)")) << post.error();
  const auto del = whip_delete(origin, "/r");
  ASSERT_FALSE(del.has_value());
  EXPECT_TRUE(del.error().starts_with("curl DELETE failed: ")) << del.error();
}

// The scheme is compared as written, so upper-case HTTPS is unsupported, and 99999 exceeds the
// largest port, 65535. The DELETE message shows the URL after origin and location were joined. In
// a POST, a host with a blank in it, or no host at all, is reported through the failing
// curl_url_set call.
TEST(WhipHttp, UrlErrorsComeBackAsTheyAre) {
  EXPECT_EQ(whip_post("HTTPS://example.test/x", "o").error(),
            "Unsupported URL scheme: HTTPS://example.test/x");
  EXPECT_EQ(whip_post("http://example.test:99999/x", "o").error(),
            "Invalid port in URL: http://example.test:99999/x");
  EXPECT_EQ(whip_delete("ftp://example.test", "/a").error(),
            "Unsupported URL scheme: ftp://example.test/a");
  EXPECT_EQ(whip_post("http://bad host:80/x", "o").error(), "curl_url_set failed for bad host:80");
  EXPECT_EQ(whip_post("http://:80/x", "o").error(), "curl_url_set failed for :80");
  // A blank in the resolved URL stops the DELETE before curl sees it.
  EXPECT_EQ(whip_delete("http://bad host", "/x").error(),
            "DELETE refused: the URL it gives holds control characters or blanks");
}

// The chain has three POSTs: /obs/room1/whip on first, the relative "next" resolved to
// /obs/room1/next on first, then the absolute /landing on final_server. Each must repeat the
// method and the whole offer.
TEST(WhipPost, FollowsTemporaryAndPermanentRedirectsWithMethodAndBody) {
  HttpTestServer final_server([](const RecordedRequest& r) {
    return r.target == "/landing" ? answer(201, "v=0\r\nfinal\r\n", {{"Location", "/res/9"}})
                                  : answer(404, "lost");
  });
  const auto offer = sample_offer();
  for (const int status : {307, 308}) {
    HttpTestServer first([&](const RecordedRequest& r) {
      if (r.target == "/obs/room1/whip") return answer(status, "go", {{"Location", "next"}});
      return answer(status, "go", {{"Location", final_server.origin() + "/landing"}});
    });
    const auto response = whip_post(whip_url_of(first), offer);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 201u);
    EXPECT_EQ(response->body, "v=0\r\nfinal\r\n");
    EXPECT_EQ(response->location, "/res/9");
    // /res/9 came from the last server, so it must be resolved against that origin and not the one
    // the POST began with.
    EXPECT_EQ(response->redirected_origin, final_server.origin());
    EXPECT_EQ(resource_origin(*response, first.origin()), final_server.origin());

    const auto hops = first.requests();
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[1].target, "/obs/room1/next");  // relative to the URL that answered
    for (const auto& r : hops) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.body, offer);
      EXPECT_EQ(r.header("Content-Type"), "application/sdp");
    }
    // final_server lives through both rounds of the loop, so its newest request is the one to look
    // at.
    const auto landed = final_server.requests().back();
    EXPECT_EQ(landed.method, "POST");
    EXPECT_EQ(landed.body, offer);
    EXPECT_EQ(landed.header("Accept"), "application/sdp");

    // The DELETE then goes to the final origin.
    ASSERT_TRUE(whip_delete(resource_origin(*response, first.origin()), *response->location));
    // This server knows only /landing and answers the DELETE with 404, yet the call above succeeds
    // because the status does not matter to it.
    EXPECT_EQ(final_server.requests().back().method, "DELETE");
    EXPECT_EQ(final_server.requests().back().target, "/res/9");
    EXPECT_EQ(first.requests().size(), 2u);
  }
}

TEST(WhipPost, RedirectLimits) {
  // Redirects to itself forever: the sixth redirect is refused.
  HttpTestServer loop([](const RecordedRequest&) {
    return answer(307, "again", {{"Location", "/obs/room1/whip"}});
  });
  auto response = whip_post(whip_url_of(loop), "offer");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "WHIP POST redirect failed: more than 5 redirects");
  // The first POST plus five followed redirects make six requests; the sixth answer is the
  // redirect that is refused.
  EXPECT_EQ(loop.requests().size(), 6u);

  // Touched only by the handler, hence only by the server thread, so a plain int will do. Requests
  // 1 to 5 are sent on to /hop1 through /hop5 and the sixth gets 201, which is exactly the
  // permitted maximum.
  int count = 0;
  HttpTestServer five([&](const RecordedRequest&) {
    return ++count <= 5 ? answer(308, "", {{"Location", "/hop" + std::to_string(count)}})
                        : answer(201, "v=0\r\n");
  });
  response = whip_post(whip_url_of(five), "offer");
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(five.requests().back().target, "/hop5");

  HttpTestServer odd([](const RecordedRequest&) {
    return answer(307, "", {{"Location", "ftp://127.0.0.1/x"}});
  });
  response = whip_post(whip_url_of(odd), "offer");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(),
            "WHIP POST redirect failed: Unsupported URL scheme: ftp://127.0.0.1/x");
}

// The limit is inclusive: 1048576 bytes pass and 1048577 fail. curl 63 is CURLE_FILESIZE_EXCEEDED.
TEST(WhipPost, AnswerSizeIsCapped) {
  const size_t cap = kMaxHttpAnswerBytes;
  const std::string too_large_error =
      "curl POST body read failed: answer larger than 1048576 bytes (curl 63)";
  {
    HttpTestServer server(
        [&](const RecordedRequest&) { return answer(201, std::string(cap, 'a')); });
    const auto response = whip_post(whip_url_of(server), "offer");
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->body.size(), cap);
  }
  {
    HttpTestServer server(
        [&](const RecordedRequest&) { return answer(201, std::string(cap + 1, 'a')); });
    EXPECT_EQ(whip_post(whip_url_of(server), "offer").error(), too_large_error);
  }
  {
    // No length is announced, so the cap must act on the bytes as they arrive, and it applies to
    // an error status as well.
    HttpTestServer server([](const RecordedRequest&) {
      Reply r;
      r.kind = Reply::Kind::endless_body;
      r.status = 404;
      return r;
    });
    EXPECT_EQ(whip_post(whip_url_of(server), "offer").error(), too_large_error);
  }
  {
    // Only three body bytes are really sent, so this error can come only from the announced
    // length.
    HttpTestServer server([](const RecordedRequest&) {
      Reply r;
      r.kind = Reply::Kind::raw;
      r.raw = "HTTP/1.1 201 Created\r\nContent-Length: 99999999999\r\n\r\nabc";
      return r;
    });
    EXPECT_EQ(whip_post(whip_url_of(server), "offer").error(), too_large_error);
  }
}

// The wording "response failed" stands for trouble before the headers are complete, "body read
// failed" for trouble after them. Oversized headers are tried both as one 2 MiB line and as more
// than 3 MiB in many lines of about 1 KB each.
TEST(WhipPost, MalformedAnswersFailClearly) {
  const struct {
    std::string raw;
    std::string error_prefix;
  } cases[] = {
      {"", "curl POST response failed: "},
      {"garbage\r\n\r\n", "curl POST response failed: "},
      {"HTTP/1.1 201 Created\r\nX-Big: " + std::string(2 << 20, 'h') + "\r\n\r\n",
       "curl POST response failed: "},
      {"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\nshort", "curl POST body read failed: "},
      {"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "curl POST body read failed: "},
  };
  std::string many_headers = "HTTP/1.1 201 Created\r\n";
  while (many_headers.size() < (3u << 20))
    many_headers += "X-H: " + std::string(1000, 'v') + "\r\n";
  for (const auto& [raw, prefix] :
       {std::pair{many_headers + "\r\n", std::string("curl POST response failed: ")}}) {
    HttpTestServer server([&](const RecordedRequest&) {
      Reply r;
      r.kind = Reply::Kind::raw;
      r.raw = raw;
      return r;
    });
    const auto response = whip_post(whip_url_of(server), "offer");
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().starts_with(prefix)) << response.error();
  }
  for (const auto& c : cases) {
    HttpTestServer server([&](const RecordedRequest&) {
      Reply r;
      r.kind = Reply::Kind::raw;
      r.raw = c.raw;
      return r;
    });
    const auto response = whip_post(whip_url_of(server), "offer");
    ASSERT_FALSE(response.has_value()) << c.raw.substr(0, 40);
    EXPECT_TRUE(response.error().starts_with(c.error_prefix)) << response.error().substr(0, 200);
    EXPECT_TRUE(response.error().ends_with(")")) << response.error().substr(0, 200);
  }
}

// Lengths are given explicitly because the text holds a NUL that would otherwise end it. Of the 10
// bytes, the invalid FF grows into the three bytes of U+FFFD, which makes 12; the NUL passes
// through unchanged.
TEST(WhipPost, BodyBytesDecodedWithReplacement) {
  HttpTestServer server(
      [](const RecordedRequest&) { return answer(201, std::string("v=0\r\n\xFF\0end", 10)); });
  const auto response = whip_post(whip_url_of(server), "offer");
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->body, std::string("v=0\r\n\xEF\xBF\xBD\0end", 12));
}

TEST(WhipHttp, ProxySettingsOfTheEnvironmentAreIgnored) {
  HttpTestServer server([](const RecordedRequest&) { return answer(201, "v=0\r\n"); });
  // Nothing listens on the proxy's port, so a POST that went through it would fail.
  const auto proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("HTTPS_PROXY", proxy.c_str(), 1);
  setenv("ALL_PROXY", proxy.c_str(), 1);
  const auto response = whip_post(whip_url_of(server), "offer");
  // Cleared before the assertions, because ASSERT_TRUE returns at once on failure and would leave
  // the variables set for later tests.
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(server.requests().size(), 1u);
}

// Six sessions run at once in the client, while the server takes their connections one by one and
// the others wait in its backlog. Each room gets its own Location, such as /r/obs/room3/whip, and
// six POSTs plus six DELETEs give the 12 requests.
TEST(WhipHttp, ConcurrentSessionsFromManyThreads) {
  HttpTestServer server([](const RecordedRequest& r) {
    return r.method == "POST" ? answer(201, "v=0\r\n", {{"Location", "/r" + r.target}})
                              : answer(200, "");
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      const auto response = whip_post(whip_url_of(server, "room" + std::to_string(i)), "offer");
      // A failed DELETE turns into 0 here and is not counted, so ok reaches 6 only if each session
      // completes.
      if (response && response->location &&
          whip_delete(server.origin(), *response->location).value_or(0) == 200) {
        ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(server.requests().size(), 12u);
}

// Supplies a handler that answers every request alike, so a DELETE gets the same 201 as a POST.
class WhipHttps : public ::testing::Test {
 protected:
  static Reply created(const RecordedRequest&) {
    return answer(201, "v=0\r\n", {{"Location", "/whip/tls"}});
  }
};

TEST_F(WhipHttps, TrustedCertificateForTheHostWorks) {
  // Declared before the server, which keeps only a raw pointer to the context; destruction in
  // reverse order then frees the context after the server thread has ended.
  const auto identity = test::make_tls_identity("IP:127.0.0.1");
  HttpTestServer server(created, identity.server_context.get());
  const HttpTestOverrides trust{.ca_file = identity.ca_file};
  const auto response = whip_post(whip_url_of(server), "offer", trust);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(whip_delete(server.origin(), "/whip/tls", trust).value(), 201u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[1].method, "DELETE");
}

TEST_F(WhipHttps, UntrustedCertificateIsRefused) {
  const auto identity = test::make_tls_identity("IP:127.0.0.1");
  HttpTestServer server(created, identity.server_context.get());
  const auto response = whip_post(whip_url_of(server), "offer");
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().starts_with("curl POST failed: SSL certificate problem: "))
      << response.error();
  // curl 60 is CURLE_PEER_FAILED_VERIFICATION. Without ca_file the client does not know the
  // authority and breaks off before any HTTP is sent, hence the empty request list.
  EXPECT_TRUE(response.error().ends_with("(curl 60)")) << response.error();
  EXPECT_FALSE(whip_delete(server.origin(), "/whip/tls").has_value());
  EXPECT_TRUE(server.requests().empty());
}

// The authority is trusted this time, so the name is the only mismatch: the certificate is for
// other.test and the URL asks for 127.0.0.1.
TEST_F(WhipHttps, CertificateForAnotherNameIsRefused) {
  const auto identity = test::make_tls_identity("DNS:other.test");
  HttpTestServer server(created, identity.server_context.get());
  const auto response = whip_post(whip_url_of(server), "offer", {.ca_file = identity.ca_file});
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().starts_with("curl POST failed: ")) << response.error();
  EXPECT_NE(response.error().find("127.0.0.1"), std::string::npos) << response.error();
  EXPECT_TRUE(response.error().ends_with("(curl 60)")) << response.error();
  EXPECT_TRUE(server.requests().empty());
}

// The 307 would be followed but for the change of scheme, and the empty list of plain shows that
// the offer was never sent unencrypted.
TEST_F(WhipHttps, RedirectFromHttpsToHttpIsRefused) {
  HttpTestServer plain([](const RecordedRequest&) { return answer(201, "v=0\r\n"); });
  const auto identity = test::make_tls_identity("IP:127.0.0.1");
  HttpTestServer secure(
      [&](const RecordedRequest&) {
        return answer(307, "", {{"Location", plain.origin() + "/obs/room1/whip"}});
      },
      identity.server_context.get());
  const auto response = whip_post(whip_url_of(secure), "offer", {.ca_file = identity.ca_file});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "WHIP POST redirect failed: refusing to leave https for " +
                                  plain.origin() + "/obs/room1/whip");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(secure.requests().size(), 1u);
}

// The answer's Location as raw header bytes; a hostile one is refused with a warning and never
// reaches a DELETE request line.
TEST(WhipPostAndDelete, HostileLocationsNeverReachTheRequestLine) {
  // The C1 row is U+0085 in UTF-8, a control character outside ASCII. Blanks and tabs inside the
  // value are refused too, as a blank would split the request line: "/r q HTTP/1.0" could pass for
  // a target followed by a version.
  const struct {
    const char* name;
    std::string location;  // raw bytes between "Location: " and CR LF
    bool refused;
  } cases[] = {
      {"bare CR", "/r?q\rHost: evil.test", true},
      {"escape", "/r\x1b]0;title\x07", true},
      {"DEL", "/r\x7f", true},
      {"C1", "/r\xc2\x85x", true},
      {"space", "/r q HTTP/1.0", true},
      {"tab inside", "/r\tq", true},
      {"plain", "/obs/room1/whip/ok", false},
  };
  for (const auto& c : cases) {
    HttpTestServer server([&](const RecordedRequest& r) {
      if (r.method != "POST") return answer(204, "");
      Reply reply;
      reply.kind = Reply::Kind::raw;
      reply.raw =
          "HTTP/1.1 201 Created\r\nContent-Type: application/sdp\r\nLocation: " + c.location +
          "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nv=0\r\n";
      return reply;
    });
    const auto response = whip_post(whip_url_of(server), "offer");
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error();
    if (c.refused) {
      // A refused Location does not spoil the POST; it is dropped, and location_warning says why.
      EXPECT_EQ(response->location, std::nullopt) << c.name;
      EXPECT_NE(response->location_warning.find("is refused"), std::string::npos) << c.name;
      // The warning is one printable line.
      for (const char ch : response->location_warning) {
        EXPECT_FALSE((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f) << c.name;
      }
      // Even a caller that kept the raw text sends nothing.
      const auto deleted = whip_delete(server.origin(), c.location);
      EXPECT_FALSE(deleted.has_value()) << c.name;
    } else {
      ASSERT_EQ(response->location, c.location);
      EXPECT_EQ(response->location_warning, "");
      ASSERT_TRUE(whip_delete(server.origin(), *response->location).has_value());
    }
    const auto requests = server.requests();
    // Refused rows show the POST alone, so neither the dropped Location nor the raw text produced
    // a request.
    ASSERT_EQ(requests.size(), c.refused ? 1u : 2u) << c.name;
    if (!c.refused) {
      const std::string& head = requests[1].head;
      EXPECT_EQ(head.substr(0, head.find("\r\n")), "DELETE /obs/room1/whip/ok HTTP/1.1");
    }
  }
}

// An https session must not end with a DELETE in the clear. The POST succeeds without its
// Location, and handing the http URL to whip_delete() directly is refused as well, so plain sees
// nothing and the https server sees just the POST.
TEST_F(WhipHttps, ALocationThatLeadsDownToHttpIsRefused) {
  const auto identity = test::make_tls_identity("IP:127.0.0.1");
  HttpTestServer plain([](const RecordedRequest&) { return answer(200, ""); });
  const std::string downgrade = "http://127.0.0.1:" + std::to_string(plain.port()) + "/whip/tls";
  HttpTestServer server(
      [&](const RecordedRequest&) {
        return answer(201, "v=0\r\n", {{"Location", downgrade}});
      },
      identity.server_context.get());
  const HttpTestOverrides trust{.ca_file = identity.ca_file};
  const auto response = whip_post(whip_url_of(server), "offer", trust);
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->location, std::nullopt);
  EXPECT_NE(response->location_warning.find("https down to http"), std::string::npos)
      << response->location_warning;
  EXPECT_FALSE(whip_delete(server.origin(), downgrade, trust).has_value());
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

// An error body full of terminal escapes and a megabyte long becomes one short printable line.
TEST(WhipPost, HostileErrorBodyGivesAShortEscapedLine) {
  // In the expected text ASCII control characters appear as hex escapes, CR and LF included,
  // U+009B appears as a Unicode escape and the invalid FF as U+FFFD, while the tab stays as it is.
  std::string body = "\x1b]0;owned\x07\x1b[2J\r\nbad \xff\xc2\x9b room\x7f\t!";
  // 900 KiB is 921600 bytes, below the 1048576 cap on answers, so it is the error text that gets
  // cut and not the transfer that fails.
  body += std::string(900 * 1024, 'A');
  HttpTestServer server([&](const RecordedRequest&) { return answer(500, body); });
  const auto response = whip_post(whip_url_of(server), "offer");
  ASSERT_FALSE(response.has_value());
  const std::string& e = response.error();
  EXPECT_TRUE(
      e.starts_with("WHIP POST returned HTTP 500: \\x1b]0;owned\\x07\\x1b[2J\\x0d\\x0abad "
                    "\xef\xbf\xbd\\u009b room\\x7f\t!AAA"))
      << e;
  EXPECT_TRUE(e.ends_with("A\xe2\x80\xa6")) << e.substr(e.size() - 10);
  EXPECT_LT(e.size(), 500u);
  for (const char ch : e) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\t');
}

}  // namespace
}  // namespace sorvan::whip

namespace sorvan::whip {
namespace {

TEST(WhipToken, BearerOnPostAndDeleteAndNeverInAnError) {
  const std::string token = "tok-3f9a.Zq_~+/";
  // A request without the exact header gets 401, so each success below also shows that the token
  // was sent.
  HttpTestServer server([&](const RecordedRequest& r) {
    if (r.header("Authorization").value_or("") != "Bearer " + token) return answer(401, "no");
    if (r.method == "DELETE") return answer(200, "");
    // A careless service that echoes the request in its error still never shows the token.
    if (r.target == "/echo") return answer(500, "got " + r.header("Authorization").value_or(""));
    return answer(201, "v=0\r\n",
                  {{"Location", "/res/1"},
                   {"Link",
                    "<turn:127.0.0.1:3478>; rel=\"ice-server\"; username=\"u\"; "
                    "credential=\"c\""},
                   {"Link", "<stun:127.0.0.1>; rel=\"ice-server\""}});
  });
  const auto created = whip_post(whip_url_of(server), "v=0\r\n", kQuick, token);
  ASSERT_TRUE(created) << created.error();
  // Both Link headers are handed on as separate values, the stun one included.
  ASSERT_EQ(created->links.size(), 2u);
  EXPECT_NE(created->links[0].find("turn:127.0.0.1:3478"), std::string::npos);
  ASSERT_TRUE(whip_delete(server.origin(), *created->location, kQuick, token));
  EXPECT_EQ(server.requests().back().method, "DELETE");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + token);

  // The server puts the header it received into its error body, so the token has to be replaced by
  // "[token]" before the text is shown.
  const auto echoed = whip_post(server.origin() + "/echo", "v=0\r\n", kQuick, token);
  ASSERT_FALSE(echoed);
  EXPECT_EQ(echoed.error().find(token), std::string::npos) << echoed.error();
  EXPECT_NE(echoed.error().find("[token]"), std::string::npos) << echoed.error();

  // For a 401 with a token sent, a fixed phrase stands in place of the server's body "no"; without
  // a token the message asks for one instead.
  const auto refused = whip_post(whip_url_of(server), "v=0\r\n", kQuick, "wrong-token");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WHIP POST returned HTTP 401: the service refused the token");
  const auto missing = whip_post(whip_url_of(server), "v=0\r\n", kQuick);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("wants an access token"), std::string::npos) << missing.error();
  // Without a token nothing of the header goes out.
  EXPECT_FALSE(server.requests().back().header("Authorization"));
}

TEST(WhipToken, StaysWithItsOriginAcrossRedirects) {
  HttpTestServer elsewhere([](const RecordedRequest&) { return answer(201, "v=0\r\n"); });
  HttpTestServer first([&](const RecordedRequest& r) {
    if (r.target == "/obs/room1/whip") return answer(307, "", {{"Location", "/obs/room1/next"}});
    return answer(307, "", {{"Location", elsewhere.origin() + "/landing"}});
  });
  ASSERT_TRUE(whip_post(whip_url_of(first), "v=0\r\n", kQuick, "tok"));
  for (const auto& r : first.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(elsewhere.requests().back().header("Authorization"));
}

// The second value would add a header of its own after the CR LF, and the third is built with
// length 3 so that its NUL counts. The error must not quote the refused value.
TEST(WhipToken, CharactersAHeaderCannotCarryAreRefusedBeforeSending) {
  const std::vector<std::string> bads = {"a b", "a\r\nX-Evil: 1", std::string("a\0b", 3),
                                         "caf\xC3\xA9"};
  for (const std::string& bad : bads) {
    const auto header = bearer_header(bad);
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().find(bad), std::string::npos);
  }
  // The result is a complete header line, name and CR LF included.
  EXPECT_EQ(*bearer_header("abc.DEF-123"), "Authorization: Bearer abc.DEF-123\r\n");
  EXPECT_EQ(*bearer_header(""), "");
}

}  // namespace
}  // namespace sorvan::whip
