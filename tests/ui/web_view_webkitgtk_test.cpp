// The web view host in a real WebKitGTK view on a private Xvfb: the init script's window.ipc,
// the strings the page posts reaching the event queue in order, scripts run in the page.
#include "ui/web_view_webkitgtk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/x_server.h"
#include "ui/control_page.h"
#include "ui/page_scripts.h"
#include "whip/built_in_settings.h"
#include "whip/http_test_server.h"

namespace sorvan::ui {
namespace {

using namespace std::chrono_literals;

class WebViewHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = testing::XServer::start_xvfb(1024, 768);
    ASSERT_TRUE(server) << server.error();
    xvfb_ = new testing::XServer(std::move(*server));
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  WebKitPageHost* open(const std::string& html) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 450, 580);
    auto host = WebKitPageHost::create(GTK_WINDOW(window_), proxy_, html);
    EXPECT_TRUE(host) << host.error();
    gtk_widget_show_all(window_);
    return host ? *host : nullptr;
  }

  // Runs the GLib loop until `count` page messages have arrived or the time is up.
  std::vector<std::string> messages(size_t count, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.size() < count && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      for (UiEvent& e : proxy_->take_all()) {
        if (auto* m = std::get_if<PageMessage>(&e)) received_.push_back(m->text);
      }
      g_usleep(2000);
    }
    return received_;
  }

  static testing::XServer* xvfb_;
  EventProxy proxy_ = std::make_shared<UiEventQueue>([] {});
  GtkWidget* window_ = nullptr;
  std::vector<std::string> received_;
};

testing::XServer* WebViewHost::xvfb_ = nullptr;

TEST_F(WebViewHost, IpcIsFrozenAndReadOnlyAndForwardsStringsInOrder) {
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
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window_))),
                                       &background);
  EXPECT_NEAR(background.red * 255, 11, 1e-6);
  EXPECT_NEAR(background.green * 255, 14, 1e-6);
  EXPECT_NEAR(background.blue * 255, 20, 1e-6);
  EXPECT_EQ(background.alpha, 1.0);

  sources::CaptureSources found;
  found.windows.push_back({.hwnd = 77,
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
  std::thread paste([&] {
    pasted = testing::run_command({"timeout", "10", "xclip", "-o", "-selection", "clipboard"});
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 12s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  paste.join();
  EXPECT_EQ(pasted.status, 0);
  EXPECT_EQ(pasted.out, text);
}

// A page the control page could be led to: with the bridge it could start a share into any
// room. Every way out of the control page is refused; the server never sees a request.
TEST_F(WebViewHost, NavigationsAndNewWindowsAwayFromTheControlPageAreRefused) {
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
    received_.clear();
    WebKitPageHost* host = open(
        "<!DOCTYPE html><html><body><script>window.ipc.postMessage('ready');</script>"
        "</body></html>");
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(messages(1), std::vector<std::string>{"ready"});
    host->run_script(c.script);
    // Time for a navigation to load and its page to post.
    EXPECT_EQ(messages(2, 3s), std::vector<std::string>{"ready"});
    host->run_script("window.ipc.postMessage('still ' + location.href);");
    EXPECT_EQ(messages(2), (std::vector<std::string>{"ready", "still about:blank"}));
    EXPECT_TRUE(elsewhere.requests().empty());
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
}

}  // namespace
}  // namespace sorvan::ui
