// The web view host in a real WebKitGTK view on a private Xvfb: the init script's window.ipc,
// the strings the page posts reaching the event queue in order, scripts run in the page, and the
// control page used with real key presses (XTEST) and measured in WebKitGTK's own layout.
#include "ui/web_view_webkitgtk.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/subprocess.h"
#include "support/x_server.h"
#include "ui/control_page.h"
#include "ui/page_scripts.h"
#include "whip/built_in_settings.h"
#include "whip/http_test_server.h"

namespace sorvan::ui {
namespace {

using namespace std::chrono_literals;

// One X server and one GTK initialisation serve all tests, while each test has its own window,
// queue and received messages. No main loop runs by itself: the view's work in this process goes
// on only while messages, pump or ask turn the GLib loop, so a test must call one of them before
// it expects an answer.
class WebViewHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = testing::XServer::start_xvfb(1024, 768);
    ASSERT_TRUE(server) << server.error();
    xvfb_ = new testing::XServer(std::move(*server));
    // Must be set before gtk_init_check, which opens the display named here; a DISPLAY from the
    // environment is overwritten.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    // Still null if the server did not start, in which case delete does nothing.
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void TearDown() override {
    // A test that destroys its window itself must set the pointer to null, or it would be
    // destroyed twice.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  WebKitPageHost* open(const std::string& html, int width = 450, int height = 580) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    auto host = WebKitPageHost::create(GTK_WINDOW(window_), proxy_, html);
    // Not an assertion, because those can only leave functions that return nothing. A failure
    // gives null instead, so tests check the host before they use it.
    EXPECT_TRUE(host) << host.error();
    gtk_widget_show_all(window_);
    return host ? *host : nullptr;
  }

  // Runs the GLib loop until `count` page messages have arrived or the time is up.
  std::vector<std::string> messages(size_t count, std::chrono::milliseconds limit = 20s) {
    // `count` is a total since received_ was last empty, not a number of new messages: after one
    // message, messages(4) waits for three more. On a time-out the shorter list is returned, and
    // the caller's comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.size() < count && std::chrono::steady_clock::now() < deadline) {
      // FALSE keeps the call from blocking, so the deadline is checked even when nothing happens;
      // the short sleep keeps the loop from spinning.
      g_main_context_iteration(nullptr, FALSE);
      for (UiEvent& e : proxy_->take_all()) {
        // Other kinds of event are taken from the queue as well and dropped.
        if (auto* m = std::get_if<PageMessage>(&e)) received_.push_back(m->text);
      }
      g_usleep(2000);
    }
    return received_;
  }

  // Runs the GLib loop for a while, handing on page messages.
  void pump(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      for (UiEvent& e : proxy_->take_all()) {
        // Stored like in messages, so what arrives during a pump is still there for later checks.
        if (auto* m = std::get_if<PageMessage>(&e)) received_.push_back(m->text);
      }
      g_usleep(2000);
    }
  }

  // The value of a page expression, as JSON; its answer is told from the page's own messages
  // by a prefix.
  base::Json ask(WebKitPageHost* host, const std::string& expression) {
    static constexpr std::string_view kAnswer = "answer:";
    // Only messages from this index on are searched, so an older string with the same prefix is
    // not taken for the answer.
    const size_t before = received_.size();
    // The text is pasted between the brackets of JSON.stringify, so it must be one expression with
    // a JSON value. Several statements need a function that is called on the spot, as in kFocused.
    host->run_script(
        fmt::format("window.ipc.postMessage('{}' + JSON.stringify({}));", kAnswer, expression));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      pump(5ms);
      for (size_t i = before; i < received_.size(); ++i) {
        if (!received_[i].starts_with(kAnswer)) continue;
        std::string text = received_[i].substr(kAnswer.size());
        // The answer is taken out again, so that asking does not disturb the totals that messages
        // and sent work with.
        received_.erase(received_.begin() + static_cast<std::ptrdiff_t>(i));
        return base::Json::parse(text);
      }
    }
    ADD_FAILURE() << "no answer to " << expression;
    return nullptr;
  }

  // Counts over everything received so far, so a second start in one test is expected as 2, not 1.
  size_t sent(std::string_view command) const {
    size_t n = 0;
    for (const std::string& m : received_) n += m.find(command) != std::string::npos;
    return n;
  }

  // The window gets the X input focus the way a click on it would give it, and the view the
  // toolkit's focus: key presses reach the page.
  void focus_page() {
    // Both waits below share this one deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gtk_widget_get_mapped(window_) && std::chrono::steady_clock::now() < deadline)
      pump(10ms);
    // Needs the mapped window from the wait above: before it is realized there is no GdkWindow to
    // give the X focus to.
    gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(window_)));
    gdk_window_focus(gtk_widget_get_window(window_), GDK_CURRENT_TIME);
    while (!gtk_window_is_active(GTK_WINDOW(window_)) &&
           std::chrono::steady_clock::now() < deadline)
      pump(10ms);
    // Leaves only this function on failure; the calling test goes on.
    ASSERT_TRUE(gtk_window_is_active(GTK_WINDOW(window_)));
  }

  // A real key press through the X server, then time for the page to handle it.
  void press(const std::string& key) {
    // xdotool has ended when this returns, but the key is handled only as the pump below turns the
    // loop, so a check straight after it would be too early.
    const auto result = testing::run_command({"xdotool", "key", key});
    ASSERT_EQ(result.status, 0) << key;
    pump(150ms);
  }

  // The control page with its init answered; the page is ready once it echoes a value back.
  WebKitPageHost* control_page(const sources::CaptureSources& found, int width = 450,
                               int height = 580) {
    // The page's own init request is awaited before the answer is sent, since only then is its
    // callback sure to exist.
    WebKitPageHost* host = open(control_page_html(whip::kServiceOrigin), width, height);
    if (host == nullptr) return nullptr;
    EXPECT_EQ(messages(1), std::vector<std::string>{R"({"cmd":"init"})"});
    host->run_script(compose_page_script(PageCallback::init, init_payload_json("x", found)));
    // Scripts run in order, so this answer proves that the init script has run. The count is that
    // of the monitors, so `found` needs at least one: with windows alone the page opens in window
    // mode and lists those instead.
    EXPECT_EQ(ask(host, "document.getElementById('sourceSelect').options.length"),
              found.monitors.size());
    return host;
  }

  // A picture of the window beside the build's other test pictures, when they are kept.
  void save_screenshot(const std::string& name) {
    const char* dir = std::getenv("SORVAN_ARTIFACT_DIR");
    if (dir == nullptr) return;
    pump(300ms);  // transitions end
    // The title is how xdotool finds the window, and the pump after it lets the new title reach
    // the X server.
    gtk_window_set_title(GTK_WINDOW(window_), name.c_str());
    pump(100ms);
    // The result is ignored, so a picture that cannot be taken fails no test. The name ends up
    // inside a quoted shell word and a search pattern, so it should be plain letters, digits and
    // hyphens.
    testing::run_command(
        {"sh", "-c",
         fmt::format("mkdir -p '{0}' && import -window \"$(xdotool search --onlyvisible --name "
                     "'^{1}$' | head -1)\" '{0}/{1}.png'",
                     dir, name)});
  }

  static testing::XServer* xvfb_;
  // The wake callback is empty because the tests poll the queue.
  EventProxy proxy_ = std::make_shared<UiEventQueue>([] {});
  GtkWidget* window_ = nullptr;
  std::vector<std::string> received_;
};

testing::XServer* WebViewHost::xvfb_ = nullptr;

TEST_F(WebViewHost, IpcIsFrozenAndReadOnlyAndForwardsStringsInOrder) {
  // The page tries to replace, gut and delete the bridge before its first post; errors are
  // swallowed because `kept` reports what counts. It posts seven values and five must arrive. As
  // order is kept, the arrival of "last" shows that the number and the object were dropped and not
  // just late. The text with trailing blanks has to come through unchanged.
  ASSERT_NE(
      open(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>T</title></head><body><script>
const r = {};
r.frozen = Object.isFrozen(window.ipc);
const d = Object.getOwnPropertyDescriptor(window, 'ipc');
r.writable = d.writable;
r.configurable = d.configurable;
try { window.ipc = null; } catch (e) {}
try { window.ipc.postMessage = null; } catch (e) {}
try { delete window.ipc; } catch (e) {}
r.kept = typeof window.ipc.postMessage === 'function';
window.ipc.postMessage('first');
window.ipc.postMessage(JSON.stringify(r));
window.ipc.postMessage(42);
window.ipc.postMessage({cmd: 'init'});
window.ipc.postMessage('{"cmd":"init"}  \n');
window.ipc.postMessage('游戏 🎮');
window.ipc.postMessage('last');
</script></body></html>)"),
      nullptr);
  // Only strings are commands: the number and the object never reach the queue.
  EXPECT_EQ(messages(5), (std::vector<std::string>{
                             "first",
                             R"({"frozen":true,"writable":false,"configurable":false,"kept":true})",
                             "{\"cmd\":\"init\"}  \n",
                             "游戏 🎮",
                             "last",
                         }));
}

TEST_F(WebViewHost, ScriptsRunInThePageInTheirOrder) {
  WebKitPageHost* host = open(
      "<!DOCTYPE html><html><head><title>T</title></head><body><script>"
      "window.ipc.postMessage('loaded');</script></body></html>");
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(messages(1), std::vector<std::string>{"loaded"});
  host->run_script("window.ipc.postMessage('one ' + document.title);");
  // A script that throws must not keep the ones after it from running.
  host->run_script("throw new Error('ignored');");
  host->run_script("window.__onInit && window.__onInit({});");  // undefined: harmless
  host->run_script("window.ipc.postMessage('two');");
  EXPECT_EQ(messages(3), (std::vector<std::string>{"loaded", "one T", "two"}));
}

TEST_F(WebViewHost, ControlPageAsksForInitAndRendersTheAnswer) {
  WebKitPageHost* host = open(control_page_html(whip::kServiceOrigin));
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(messages(1), std::vector<std::string>{R"({"cmd":"init"})"});

  GdkRGBA background{};
  // Asks the view for its own background, which is separate from the colours the page sets.
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_))),
                                       &background);
  // GdkRGBA runs from 0 to 1, so the value is scaled to the usual 0 to 255; the tolerance only
  // takes up rounding.
  EXPECT_NEAR(background.red * 255, 11, 1e-6);
  EXPECT_NEAR(background.green * 255, 14, 1e-6);
  EXPECT_NEAR(background.blue * 255, 20, 1e-6);
  EXPECT_EQ(background.alpha, 1.0);

  sources::CaptureSources found;
  // The title has 35 characters, one more than the label below keeps: 34 and an ellipsis. With no
  // monitor in the list the page must open in window mode.
  found.windows.push_back({.handle = 77,
                           .pid = 4242,
                           .title = std::string(35, 'x'),
                           .process_name = "game",
                           .width = 800,
                           .height = 600});
  host->run_script(compose_page_script(PageCallback::init, init_payload_json("libx264", found)));
  host->run_script(
      "window.ipc.postMessage(JSON.stringify([document.querySelector('#modeWindow').className,"
      " Array.from(document.getElementById('sourceSelect').options, o => o.value + '|' +"
      " o.textContent)]));");
  // The click posts the copy command before the toast is read, so the two messages arrive in this
  // order.
  host->run_script(
      "document.getElementById('copyBtn').click();"
      "window.ipc.postMessage(document.getElementById('toast').textContent);");
  const std::string label = std::string(34, 'x') + "…";
  const std::string link = std::string(whip::kServiceOrigin) + "/?room=room1";
  EXPECT_EQ(messages(4), (std::vector<std::string>{
                             R"({"cmd":"init"})",
                             R"js(["active",["77|[game] )js" + label + R"js( (800×600)"]])js",
                             R"({"cmd":"copy_text","text":")" + link + R"("})",
                             "已复制观战链接：" + link,
                         }));
}

// The X clipboard is served by this process: xclip asks while the GLib loop runs here.
TEST_F(WebViewHost, CopiedTextIsOnTheClipboardWithCharactersBeyondTheBmp) {
  WebKitPageHost* host = open("<!DOCTYPE html><html><body></body></html>");
  ASSERT_NE(host, nullptr);
  const std::string text = "https://live.example/?room=房间 🎮\u00e9";
  host->copy_text(text);
  testing::CommandResult pasted;
  std::atomic<bool> done = false;
  // The paste cannot run on this thread: it would wait for xclip, xclip for the clipboard's owner,
  // and the owner is this process, which answers only while the loop below turns.
  std::thread paste([&] {
    pasted = testing::run_command({"timeout", "10", "xclip", "-o", "-selection", "clipboard"});
    done = true;
  });
  // Outlasts the 10 seconds that xclip is given, so the join below does not wait long even if the
  // paste hangs.
  const auto deadline = std::chrono::steady_clock::now() + 12s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  // `pasted` is a plain variable and may be read only after the thread has ended.
  paste.join();
  EXPECT_EQ(pasted.status, 0);
  EXPECT_EQ(pasted.out, text);
}

// The monitor makes the page open in monitor mode even when windows are passed, which is what
// control_page expects.
sources::CaptureSources one_monitor_and(std::vector<sources::WindowEntry> windows) {
  sources::CaptureSources found;
  found.monitors.push_back({.index = 0,
                            .handle = 411,
                            .name = "screen",
                            .adapter_name = "",
                            .width = 1920,
                            .height = 1080,
                            .is_primary = true});
  found.windows = std::move(windows);
  return found;
}

// The focused control's name and whether it is disabled; "body" when focus is on no control.
constexpr const char* kFocused =
    "(() => { const e = document.activeElement;"
    " if (!e || e === document.body || e === document.documentElement) return ['body', false];"
    " return [e.id || 'preset ' + e.dataset.mbps, e.disabled === true]; })()";

// Same shape as the value of kFocused, so one comparison checks both the control's name and that
// it is enabled.
base::Json focused(const char* name) {
  return base::Json::array({name, false});
}

TEST_F(WebViewHost, TheKeyboardAloneStartsStopsAndStartsAgainWithFocusOnAnEnabledControl) {
  WebKitPageHost* host = control_page(one_monitor_and({}));
  ASSERT_NE(host, nullptr);
  focus_page();
  std::vector<std::string> path;
  // The bound ends the search if the button is never reached; `path` is tested for emptiness first
  // because back() needs an element.
  for (int i = 0; i < 30 && (path.empty() || path.back() != "startBtn"); ++i) {
    press("Tab");
    path.push_back(ask(host, kFocused)[0].get<std::string>());
  }
  ASSERT_EQ(path.back(), "startBtn") << base::Json(path).dump();

  press("Return");
  EXPECT_EQ(sent(R"("cmd":"start")"), 1u);
  EXPECT_EQ(ask(host, "document.getElementById('startBtn').disabled"), true);
  // The button just pressed is now disabled, so the focus has to have moved to a control that
  // still works.
  EXPECT_EQ(ask(host, kFocused), focused("copyBtn")) << "connecting";
  save_screenshot("web-view-keyboard-connecting");
  // Tab goes on from there at once, and never onto a disabled control.
  for (int i = 0; i < 3; ++i) {
    press("Tab");
    EXPECT_EQ(ask(host, kFocused)[1], false) << "Tab " << i + 1 << " while connecting";
  }
  // Back to where connecting had left the focus, so that the next step starts from the page's own
  // choice.
  host->run_script("document.getElementById('copyBtn').focus();");

  // No session runs in this test; its states are played to the page as telemetry.
  host->run_script(R"(window.__onTelemetry({"state":"live","room":"room1"});)");
  EXPECT_EQ(ask(host, kFocused), focused("startBtn")) << "live";
  save_screenshot("web-view-keyboard-live");
  press("space");
  EXPECT_EQ(sent(R"({"cmd":"stop"})"), 1u);
  EXPECT_EQ(ask(host, kFocused), focused("copyBtn")) << "stopping";

  host->run_script(R"(window.__onTelemetry({"state":"stopped","room":"room1"});)");
  EXPECT_EQ(ask(host, kFocused), focused("startBtn")) << "stopped";
  press("Return");
  EXPECT_EQ(sent(R"("cmd":"start")"), 2u) << "started again";
  // The name is left open this time: what matters is that the control is enabled.
  EXPECT_EQ(ask(host, kFocused)[1], false) << "connecting again";

  host->run_script(R"(window.__onTelemetry({"state":"error","last_error":"no route"});)");
  EXPECT_EQ(ask(host, kFocused), focused("startBtn")) << "error";
  press("shift+Tab");
  EXPECT_EQ(ask(host, kFocused), focused("audioSourceSelect")) << "Shift+Tab after the error";
}

TEST_F(WebViewHost, EveryControlReachedByTheKeyboardShowsAnAccentFocusRing) {
  WebKitPageHost* host = control_page(one_monitor_and({}));
  ASSERT_NE(host, nullptr);
  focus_page();
  // The switch's own box is invisible: its track carries the ring.
  constexpr const char* kRing =
      "(() => { const e = document.activeElement;"
      " const box = e.type === 'checkbox' ? e.nextElementSibling : e;"
      " const s = getComputedStyle(box);"
      " return [s.outlineStyle, s.outlineWidth, s.outlineColor]; })()";
  std::vector<std::string> reached;
  // More steps than the fifteen controls expected below; the round normally ends when the focus
  // leaves the controls or meets one for the second time.
  for (int i = 0; i < 20; ++i) {
    press("Tab");
    const std::string name = ask(host, kFocused)[0].get<std::string>();
    if (name == "body" || std::find(reached.begin(), reached.end(), name) != reached.end()) break;
    reached.push_back(name);
    EXPECT_EQ(ask(host, kRing), base::Json::array({"solid", "2px", "rgb(59, 130, 246)"})) << name;
    if (name == "bitrateSlider" || name == "audioToggle") save_screenshot("web-view-ring-" + name);
  }
  // Compares the Tab order as well, not just which controls were reached.
  EXPECT_EQ(reached,
            (std::vector<std::string>{"refreshBtn", "modeMonitor", "modeWindow", "sourceSelect",
                                      "roomSelect", "copyBtn", "bitrateSlider", "preset 4",
                                      "preset 6", "preset 8", "preset 12", "audioToggle",
                                      "audioSourceSelect", "startBtn", "advancedSummary"}));
}

TEST_F(WebViewHost, AtTheMinimumWidthALongChoiceIsCutToTheListAndListsKeepOneHeight) {
  WebKitPageHost* host = control_page(
      one_monitor_and({{.handle = 31,
                        .pid = 51,
                        .title = std::string(40, 'W'),
                        .process_name = "wide-process-name",
                        .width = 1280,
                        .height = 720},
                       {.handle = 32,
                        .pid = 52,
                        .title = "这是一个很长的中文窗口标题，用来检查截断是否正确工作",
                        .process_name = "播放器",
                        .width = 1280,
                        .height = 720},
                       {.handle = 33,
                        .pid = 53,
                        .title = "b",
                        .process_name = "a",
                        .width = 100,
                        .height = 100}}),
      420, 520);
  ASSERT_NE(host, nullptr);
  // control_page leaves the page in monitor mode, where the windows given above are not listed.
  host->run_script("document.getElementById('modeWindow').click();");
  // [cut, label inside the list left of its arrow, list height, main button's top]
  const auto choose = [&](const char* hwnd) {
    // Setting the value from a script fires no change event, so it is dispatched by hand. Doubled
    // braces are fmt's way to write a single one.
    host->run_script(
        fmt::format("(() => {{ const s = document.getElementById('sourceSelect'); s.value = '{}';"
                    " s.dispatchEvent(new Event('change')); }})();",
                    hwnd));
    return ask(host,
               "(() => { const s = document.getElementById('sourceSelect');"
               " const l = s.parentElement.querySelector('.pick-label');"
               " const a = s.getBoundingClientRect(), b = l.getBoundingClientRect();"
               " return [l.scrollWidth > l.clientWidth,"
               " b.left >= a.left + 10 && b.right <= a.right - 20 && l.textContent ==="
               " s.selectedOptions[0].textContent,"
               " a.height, document.getElementById('startBtn').getBoundingClientRect().top]; })()");
  };
  // Makes sure the page is really laid out at 420 pixels; at another width the checks for cut
  // labels would say nothing.
  EXPECT_EQ(ask(host, "innerWidth"), 420);
  const base::Json latin = choose("31");
  const base::Json chinese = choose("32");
  const base::Json shorter = choose("33");
  // The first value tells whether the label's text is wider than its box: so for both long titles,
  // not for the short one.
  EXPECT_EQ(latin[0], true);
  EXPECT_EQ(chinese[0], true);
  EXPECT_EQ(shorter[0], false);
  for (const base::Json& row : {latin, chinese, shorter}) EXPECT_EQ(row[1], true) << row.dump();
  // The same box whatever the script of the label: nothing below moves.
  EXPECT_EQ(latin[2], 34);
  EXPECT_EQ(chinese[2], latin[2]);
  // The fourth value is the main button's top edge, which moves if anything above it changes
  // height.
  EXPECT_EQ(chinese[3], latin[3]);
  EXPECT_EQ(shorter[3], latin[3]);
  // Chosen again only for the picture, since the short title was selected last.
  choose("32");
  save_screenshot("web-view-long-label-420");
}

// A page the control page could be led to: with the bridge it could start a share into any
// room. Every way out of the control page is refused; the server never sees a request.
TEST_F(WebViewHost, NavigationsAndNewWindowsAwayFromTheControlPageAreRefused) {
  // Were this page ever shown with the bridge, it would post a start command. A navigation that
  // got through would thus show up twice, as a request here and as a second message.
  test::HttpTestServer elsewhere([](const test::RecordedRequest&) {
    test::Reply r;
    r.headers = {{"Content-Type", "text/html"}};
    r.body =
        "<!DOCTYPE html><html><body><script>window.ipc && window.ipc.postMessage("
        "'{\"cmd\":\"start\",\"room\":\"theirs\"}');</script></body></html>";
    return r;
  });
  const std::string target = elsewhere.origin() + "/room";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"link", "const a = document.createElement('a'); a.href = '" + target +
                   "'; document.body.appendChild(a); a.click();"},
      {"link to a new window",
       "const a = document.createElement('a'); a.href = '" + target +
           "'; a.target = '_blank'; document.body.appendChild(a); a.click();"},
      {"window.location", "window.location = '" + target + "';"},
      {"location.replace", "location.replace('" + target + "');"},
      {"window.open", "window.open('" + target + "');"},
      {"form", "const f = document.createElement('form'); f.action = '" + target +
                   "'; f.method = 'post'; document.body.appendChild(f); f.submit();"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Message totals count from an empty list, so each case starts anew.
    received_.clear();
    WebKitPageHost* host = open(
        "<!DOCTYPE html><html><body><script>window.ipc.postMessage('ready');</script>"
        "</body></html>");
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(messages(1), std::vector<std::string>{"ready"});
    host->run_script(c.script);
    // Time for a navigation to load and its page to post.
    EXPECT_EQ(messages(2, 3s), std::vector<std::string>{"ready"});
    // The refusal must leave the page alive: its scripts still run and its address is unchanged.
    host->run_script("window.ipc.postMessage('still ' + location.href);");
    EXPECT_EQ(messages(2), (std::vector<std::string>{"ready", "still about:blank"}));
    // One server serves all cases, so a request from one case would also fail those after it.
    EXPECT_TRUE(elsewhere.requests().empty());
    gtk_widget_destroy(window_);
    // Keeps TearDown from destroying the window again.
    window_ = nullptr;
  }
}

}  // namespace
}  // namespace sorvan::ui
