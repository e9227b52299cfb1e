#include <gtest/gtest.h>

#include <string>

#include "whip/built_in_settings.h"
#include "whip/whip_url.h"

namespace sorvan::whip {
namespace {

TEST(SanitizeRoom, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  ab c/../d_e-f  ", "abcd_e-f"},
      {"", "sorvan"},
      {"     ", "sorvan"},
      {"!!!...%%/", "sorvan"},
      {"\xE3\x80\x80Team 7!\xC2\xA0", "Team7"},  // ideographic space and NBSP are trimmed
      {"\xE6\x88\xBF\xE9\x97\xB4"
       "1",
       "1"},  // non-ASCII letters are dropped
      {std::string("ab\0cd", 5), "abcd"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {std::string(30, '!') + std::string(60, 'y'), std::string(48, 'y')},
      {"\xFF\xFEok", "ok"},  // invalid UTF-8 is just more dropped bytes
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_room(c.in), c.out) << c.in;
  std::string alternating;
  for (int i = 0; i < 30; ++i) alternating += "a-";
  EXPECT_EQ(sanitize_room(alternating), alternating.substr(0, 48));
}

TEST(ChooseOrigin, BlankMeansServiceOriginOtherwiseTrailingSlashesGo) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", std::string(kServiceOrigin)},
      {" \t\xE3\x80\x80", std::string(kServiceOrigin)},
      {"https://example.test///", "https://example.test"},
      {"https://example.test", "https://example.test"},
      {"  https://example.test/", "  https://example.test"},  // blanks stay
      {"https://example.test/ ", "https://example.test/ "},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_origin(c.in), c.out) << c.in;
}

TEST(BuildWhipUrl, Table) {
  EXPECT_EQ(build_whip_url("https://example.test/", " Team 7! "),
            "https://example.test/obs/Team7/whip");
  EXPECT_EQ(build_whip_url("https://example.test///", "a"), "https://example.test/obs/a/whip");
  EXPECT_EQ(build_whip_url("http://127.0.0.1:8080", "  "), "http://127.0.0.1:8080/obs/sorvan/whip");
  EXPECT_EQ(build_whip_url(choose_origin(""), "r"), std::string(kServiceOrigin) + "/obs/r/whip");
  // An origin with leading blanks is kept and then fails to parse.
  const auto url = build_whip_url(choose_origin("  https://example.test"), "r");
  EXPECT_EQ(parse_url(url).error(), "Unsupported URL scheme:   https://example.test/obs/r/whip");
}

TEST(ParseUrl, Accepted) {
  const struct {
    std::string url;
    ParsedUrl parsed;
  } cases[] = {
      {"https://example.test:8443/obs/a/whip", {"example.test", 8443, "/obs/a/whip", true}},
      {"http://example.test", {"example.test", 80, "/", false}},
      {"https://example.test", {"example.test", 443, "/", true}},
      {"https://example.test:+8443/x", {"example.test", 8443, "/x", true}},
      {"https://example.test/x?y=1:2", {"example.test", 443, "/x?y=1:2", true}},
      {"https://user@example.test:8443/x", {"user@example.test", 8443, "/x", true}},
      {"https://[::1]:8443/x", {"[::1]", 8443, "/x", true}},
      {"https://:8443/x", {"", 8443, "/x", true}},
      {"https:///x", {"", 443, "/x", true}},
      {"http://h:0/", {"h", 0, "/", false}},
      {"http://h:65535", {"h", 65535, "/", false}},
      {"http://h:00080/a/b/", {"h", 80, "/a/b/", false}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.parsed) << c.url;
  }
}

TEST(ParseUrl, Rejected) {
  const char* const bad_scheme[] = {"HTTPS://example.test/x",
                                    "ftp://example.test/",
                                    "",
                                    "https:/x",
                                    " https://example.test",
                                    "https:",
                                    "httpsx://a",
                                    "//a/b"};
  for (const std::string url : bad_scheme) {
    EXPECT_EQ(parse_url(url).error(), "Unsupported URL scheme: " + url);
  }
  const char* const bad_port[] = {
      "https://example.test:/x",
      "https://example.test:99999/x",
      "https://example.test:-1/x",
      "https://example.test:+",
      "https://example.test:65536",
      "https://example.test:8443a/",
      "https://example.test:++1/",
      "https://example.test: 80/",
      "https://[::1]/x",
      "https://h:99999999999999999999999/",
      "https://user:pw@host/x",
  };
  for (const std::string url : bad_port) {
    EXPECT_EQ(parse_url(url).error(), "Invalid port in URL: " + url);
  }
}

TEST(ParseUrl, AnyBytesGiveAResultOrAnError) {
  std::string url = "http://";
  for (int i = 0; i < 2000; ++i) {
    url += static_cast<char>((i * 131 + 7) % 256);
    const auto parsed = parse_url(url);
    if (parsed) {
      EXPECT_TRUE(parsed->path.starts_with('/'));
    } else {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(ResolveResourceUrl, Table) {
  const struct {
    std::string origin;
    std::string location;
    std::optional<std::string> resource;
  } cases[] = {
      {"https://example.test", "/whip/abc", "https://example.test/whip/abc"},
      {"https://example.test", "abc", "https://example.test/abc"},
      {"https://example.test", "https://other.test/r/1", "https://other.test/r/1"},
      {"https://example.test", "http://other.test/r/1", "http://other.test/r/1"},
      {"https://example.test", "   ", std::nullopt},
      {"https://example.test", "", std::nullopt},
      {"https://example.test///", "/x", "https://example.test/x"},
      {"https://example.test/", "x", "https://example.test/x"},
      {"https://example.test", " \t/x \r\n", "https://example.test/x"},
      {"https://example.test", "HTTP://other/x", "https://example.test/HTTP://other/x"},
      {"https://example.test/base", "../r", "https://example.test/base/../r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_resource_url(c.origin, c.location), c.resource)
        << c.origin << " + " << c.location;
  }
}

TEST(ResolveRedirectTarget, Table) {
  const std::string base = "http://a:1/obs/r/whip";
  const struct {
    std::string location;
    std::string target;
  } cases[] = {
      {"/x", "http://a:1/x"},
      {"x", "http://a:1/obs/r/x"},
      {"../y", "http://a:1/obs/y"},
      {"./", "http://a:1/obs/r/"},
      {"../../../../z", "http://a:1/z"},
      {"http://b:2/z", "http://b:2/z"},
      {"https://b/a/./b/../c?q", "https://b/a/c?q"},
      {"https://b", "https://b"},
      {"//b:2/z", "http://b:2/z"},
      {"?q=1", "http://a:1/obs/r/whip?q=1"},
      {"x#frag", "http://a:1/obs/r/x"},
      {"", base},
      {"  /trimmed  ", "http://a:1/trimmed"},
      {"ftp://elsewhere/x", "ftp://elsewhere/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_redirect_target(base, c.location), c.target) << c.location;
  }
  EXPECT_EQ(resolve_redirect_target("http://a/p?x", "q"), "http://a/q");
  EXPECT_EQ(resolve_redirect_target("http://a", "q"), "http://a/q");
}

TEST(UrlOrigin, SchemeAndAuthority) {
  EXPECT_EQ(url_origin("https://a:1/x/y"), "https://a:1");
  EXPECT_EQ(url_origin("http://a"), "http://a");
}

TEST(CheckOrigin, OnlySchemeHostAndPortWithoutControlsOrBlanks) {
  const struct {
    std::string origin;
    std::string error;  // a part of it; empty: accepted
  } cases[] = {
      {"http://127.0.0.1:8089", ""},
      {"https://example.test", ""},
      {"https://[::1]:8443", ""},
      {"ftp://example.test", "Unsupported URL scheme"},
      {" https://example.test", "Unsupported URL scheme"},
      {"https://example.test:99999", "Invalid port"},
      {"https://exa\rmple.test", "control characters"},
      {"https://example.test\n", "control characters"},
      {"https://exa mple.test", "blanks"},
      {"https://example.test\x1b[31m", "\\x1b[31m"},
      {"https://", "no host"},
      {"https://user@example.test", "scheme, a host and a port only"},
      {"https://example.test/path", "scheme, a host and a port only"},
      {"https://example.test?x", "scheme, a host and a port only"},
  };
  for (const auto& c : cases) {
    const auto checked = check_origin(c.origin);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.origin << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.origin;
      EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
      for (const char ch : checked.error()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
  }
}

TEST(CheckResourceLocation, Table) {
  const struct {
    std::string origin;
    std::string location;
    bool usable;
  } cases[] = {
      {"https://example.test", "/whip/abc", true},
      {"https://example.test", "https://other.test/r/1", true},
      {"http://example.test", "http://other.test/r/1", true},
      {"http://example.test", "https://other.test/r/1", true},
      {"https://example.test", "http://other.test/r/1", false},
      {"https://example.test", "/r\r\nHost: x", false},
      {"https://example.test", "/r x", false},
      {"https://example.test", "/r\nX-Injected: 1", false},
      {"https://example.test", "/r\x1b", false},
      {"https://example.test", "https://other.test:99999/r", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_resource_location(c.origin, c.location).has_value(), c.usable) << c.location;
  }
}

}  // namespace
}  // namespace sorvan::whip
