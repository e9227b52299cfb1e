/*
 * Checks what may pass between the host and the web view: which addresses count as the control
 * page, which navigations are let through, and how text is converted both ways. Page text becomes
 * UTF-8 and is repaired or cut where broken, while a script for the page is refused whole if it
 * holds a NUL. The last test sends random text through both conversions.
 */
#include "ui/web_view_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text.h"
#include "ui/ipc_command.h"
#include "ui/page_scripts.h"

namespace sorvan::ui {
namespace {

TEST(ControlPageUri, OnlyTheFormsOfAPageHandedOverAsText) {
  struct Case {
    const char* uri;
    bool control_page;
  };
  // about:blank must match whole, without fragment or suffix. For data:text/html a prefix is
  // enough, in any letter case, but the next character has to end the type: ";" and "," pass, the
  // "x" of data:text/htmlx does not.
  const Case cases[] = {
      {"about:blank", true},
      {"data:text/html;charset=utf-8;base64,PGh0bWw+", true},
      {"data:text/html,<p>x</p>", true},
      {"DATA:TEXT/HTML;base64,AAAA", true},
      {"about:blank#x", false},
      {"about:blankx", false},
      {"about:srcdoc", false},
      {"data:text/htmlx,<p>", false},
      {"data:text/plain,hello", false},
      {"data:image/svg+xml,<svg/>", false},
      {"https://example.test/?room=room1", false},
      {"http://127.0.0.1:8080/", false},
      {"file:///C:/Windows/win.ini", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_control_page_uri(c.uri), c.control_page) << c.uri;
}

TEST(ControlPageNavigation, OnlyTheRequestedLoadPasses) {
  // One object goes through all its states here: before the page, awaiting it, and shown. The
  // expectations depend on this order of calls.
  ControlPageNavigation navigation;
  // Nothing passes before the host hands the page over, not even the page's own form.
  EXPECT_EQ(navigation.top_level("about:blank"), NavigationDecision::refuse);
  EXPECT_FALSE(navigation.accepts_message_from("about:blank"));

  navigation.expect_control_page();
  // A foreign address while the page is awaited is refused, and the page still loads after it.
  EXPECT_EQ(navigation.top_level("https://example.test/"), NavigationDecision::refuse);
  // Awaiting the page is not enough: messages count only once its load has been allowed.
  EXPECT_FALSE(navigation.accepts_message_from("about:blank"));
  EXPECT_EQ(navigation.top_level("data:text/html;charset=utf-8;base64,PGh0bWw+"),
            NavigationDecision::allow);
  // The load was allowed under its data: address, but a message that names about:blank as its
  // source is accepted as well.
  EXPECT_TRUE(navigation.accepts_message_from("about:blank"));
  EXPECT_TRUE(navigation.accepts_message_from("data:text/html;charset=utf-8;base64,PGh0bWw+"));
  EXPECT_FALSE(navigation.accepts_message_from("https://example.test/"));

  // Once shown, everything is refused: links, reloads, another string, frames, new windows.
  const char* later[] = {"https://example.test/?room=room1", "about:blank",
                         "data:text/html,<p>other</p>", "file:///C:/x.html", ""};
  for (const char* uri : later) {
    EXPECT_EQ(navigation.top_level(uri), NavigationDecision::refuse) << uri;
    EXPECT_EQ(navigation.frame(uri), NavigationDecision::refuse) << uri;
    EXPECT_EQ(navigation.new_window(uri), NavigationDecision::refuse) << uri;
  }
  // Asking a second time does not open the way again: one object lets a single load through.
  navigation.expect_control_page();
  EXPECT_EQ(navigation.top_level("about:blank"), NavigationDecision::refuse);
}

TEST(WebViewText, PageStringsBecomeTheCommandsThePageMeant) {
  // Holds both kinds of character beyond ASCII: U+623F is one UTF-16 unit and three UTF-8 bytes,
  // U+1F600 a surrogate pair and four bytes.
  const std::u16string posted = u"{\"cmd\":\"copy_text\",\"text\":\"\u623F\u95F4 \U0001F600\"}";
  const PageMessage message = page_message_from_web_view(posted);
  EXPECT_EQ(message.text,
            "{\"cmd\":\"copy_text\",\"text\":\"\xe6\x88\xbf\xe9\x97\xb4 \xf0\x9f\x98\x80\"}");
  const auto command = parse_ipc_command(message.text);
  ASSERT_TRUE(command);
  EXPECT_EQ(std::get<ipc::CopyText>(*command).text, "\xe6\x88\xbf\xe9\x97\xb4 \xf0\x9f\x98\x80");
}

TEST(WebViewText, BrokenPageTextIsRepairedOrCut) {
  // A lone surrogate (a string the page cut in half) becomes U+FFFD; the text ends at a NUL as
  // the web view's own strings do.
  const std::u16string lone = std::u16string(u"a") + char16_t{0xD83D} + u"b";
  EXPECT_EQ(page_message_from_web_view(lone).text,
            "a\xef\xbf\xbd"
            "b");
  // The length, 2 + 1 + 14 = 17, keeps the NUL and the stop command behind it; without it the
  // literal would end at "{}" and the cut would not be tested.
  const std::u16string with_nul = std::u16string(u"{}\0{\"cmd\":\"stop\"}", 17);
  EXPECT_EQ(page_message_from_web_view(with_nul).text, "{}");
  EXPECT_EQ(page_message_from_web_view(u"").text, "");
}

TEST(WebViewText, ScriptsReachThePageWholeOrNotAtAll) {
  const std::string payload = "{\"room\":\"\xe6\x88\xbf \xf0\x9f\x98\x80\",\"x\":\"\\u0000\"}";
  const std::string script = compose_page_script(PageCallback::telemetry, payload);
  const auto wide = script_for_web_view(script);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(base::utf16_to_utf8(*wide), script);
  EXPECT_EQ(wide->find(u'\0'), std::u16string::npos);

  // 12 + 1 + 12 = 25 characters. The script is refused as a whole, so its first statement does not
  // run alone.
  const auto with_nul = script_for_web_view(std::string("window.x(1);\0window.y(2);", 25));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "the script holds a NUL character");
  // Invalid UTF-8 is replaced, never passed on.
  const auto invalid = script_for_web_view(
      "a\xff"
      "b");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(*invalid, u"a\uFFFDb");
}

TEST(WebViewText, AnyUnitsAndAnyBytesCrossWithoutHarm) {
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 random(11);
  for (int i = 0; i < 5000; ++i) {
    std::u16string units(random() % 40, u' ');
    for (char16_t& u : units) {
      // Mostly the awkward ones: surrogates, NUL, ASCII.
      const unsigned pick = random() % 4;
      // 0xD800 plus at most 0x7FF covers exactly the surrogates, D800 to DFFF, which in random
      // order are mostly unpaired.
      u = pick == 0   ? static_cast<char16_t>(0xD800 + random() % 0x800)
          : pick == 1 ? static_cast<char16_t>(random() % 0x80)
                      : static_cast<char16_t>(random() % 0x10000);
    }
    const PageMessage message = page_message_from_web_view(units);
    // Sanitizing changes nothing only if the text is already valid UTF-8. The parse after it
    // merely has to return, whatever the text.
    EXPECT_EQ(base::sanitize_utf8(message.text), message.text);
    (void)parse_ipc_command(message.text);

    std::string bytes(random() % 40, ' ');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    const auto script = script_for_web_view(bytes);
    // A NUL is the only ground for refusal; other broken bytes are replaced, as the comparison
    // with sanitize_utf8 shows.
    EXPECT_EQ(script.has_value(), bytes.find('\0') == std::string::npos);
    if (script) {
      EXPECT_EQ(script->find(u'\0'), std::u16string::npos);
      EXPECT_EQ(base::utf16_to_utf8(*script), base::sanitize_utf8(bytes));
    }
  }
}

}  // namespace
}  // namespace sorvan::ui
