// The portal's requests answer with a Response signal on a request object whose path we know in
// advance (from our unique name and a token), so each signal is subscribed before its call.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <fmt/core.h>

#include <utility>

#include "base/clock.h"
#include "sources/gio_handles_gdbus.h"
#include "video/screencast_portal.h"

namespace sorvan::video {

using sources::DBusConnectionPtr;
using sources::ErrorPtr;
using sources::message_of;
using sources::VariantPtr;

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Bounds the method reply alone. The user's choice in the dialog comes later as a Response signal,
// so a chooser left open for minutes does not run into this limit; wait_until_settled takes its
// own.
constexpr int kCallTimeoutMs = 10000;

// Makes the session's context the thread's default while GDBus records where to deliver.
class ContextScope {
 public:
  // GDBus delivers a reply or signal to the context that was the thread's default when the call or
  // subscription was made. Push and pop must pair up in reverse order on one thread, hence a scope
  // object that cannot be copied.
  explicit ContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace

// One object serves the whole session and is the user data of the callbacks below. Control runs as
// a chain: create_session, select_sources and start each send one call, handle_response uses
// `step` to send the next, and open_remote's reply brings the socket. No lock guards the fields,
// so the owner has to drive the context and read the results from one thread.
struct ScreenCastSession::State {
  enum class Step { create, select, start, remote, done };

  // Declared first so that it is destroyed last, after the bus connection whose replies it
  // delivers.
  sources::MainContextPtr context{g_main_context_new()};
  DBusConnectionPtr bus;
  std::unique_ptr<GCancellable, sources::GObjectUnref> cancel{g_cancellable_new()};
  sources::ScreenCastOffer offer;
  PortalSelection selection;
  std::string sender;  // our unique name as the portal writes it in request paths
  std::string session_path;
  Step step = Step::create;
  Phase phase = Phase::starting;
  std::string error;
  PortalStream stream;
  bool stream_taken = false;
  guint response_subscription = 0;
  guint closed_subscription = 0;
  // Calls whose completion callback has not run yet; each of them holds a raw pointer to this
  // State.
  int pending_calls = 0;
  uint32_t next_token = 0;

  ~State() {
    // Cancelling comes first, or the loop below could wait up to kCallTimeoutMs for a portal that
    // does not answer.
    g_cancellable_cancel(cancel.get());
    if (bus) {
      ContextScope scope(context.get());
      if (response_subscription)
        g_dbus_connection_signal_unsubscribe(bus.get(), response_subscription);
      if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), closed_subscription);
      if (!session_path.empty()) {
        g_dbus_connection_call(bus.get(), kPortal, session_path.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
      }
      g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
      // Cancelled calls still report back once; they must find this state alive.
      while (pending_calls > 0) g_main_context_iteration(context.get(), TRUE);
      g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    }
    // A session that started but was never asked for its stream still owns the socket.
    if (!stream_taken && stream.pipewire_fd >= 0) close(stream.pipewire_fd);
  }

  // A call in phase failed or closed changes nothing, so the first reason is kept. From starting
  // the session becomes failed, from started it becomes closed, and `step` goes to done so that
  // handle_response ignores a late success.
  void fail(std::string why) {
    if (phase != Phase::starting && phase != Phase::started) return;
    phase = phase == Phase::started ? Phase::closed : Phase::failed;
    error = std::move(why);
    step = Step::done;
  }

  // With process id 4242 the first request gets sorvan4242_0, the session handle sorvan4242_1 and
  // SelectSources sorvan4242_2, so no two requests of a session share a path.
  std::string new_token() { return fmt::format("sorvan{}_{}", getpid(), next_token++); }

  // Must equal the path the portal builds on its side: sender 1_42 and token sorvan4242_0 give
  // /org/freedesktop/portal/desktop/request/1_42/sorvan4242_0.
  std::string request_path(const std::string& token) const {
    return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);
  }

  // Listens for the answer on the request object named by `token`.
  void expect_response(const std::string& token) {
    if (response_subscription)
      g_dbus_connection_signal_unsubscribe(bus.get(), response_subscription);
    response_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortal, "org.freedesktop.portal.Request", "Response",
        request_path(token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_response, this,
        nullptr);
  }

  // The (o) reply just names the request object; the outcome comes through on_response. GDBus
  // takes over the floating `parameters`, so callers must not unref them. The count raised here
  // comes down in on_call_done.
  void call(const char* method, GVariant* parameters) {
    ++pending_calls;
    g_dbus_connection_call(bus.get(), kPortal, kPortalPath, kScreenCast, method, parameters,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancel.get(), &State::on_call_done, this);
  }

  void create_session() {
    const std::string token = new_token();
    expect_response(token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(new_token().c_str()));
    step = Step::create;
    call("CreateSession", g_variant_new("(a{sv})", &options));
  }

  void select_sources() {
    const std::string token = new_token();
    expect_response(token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types",
                          g_variant_new_uint32(selection.window ? 2u : 1u));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // An older portal, or one that does not list the wanted mode, gets no cursor_mode at all. With
    // offered modes 3 and a wanted mode of 4, 3 & 4 is 0 and the option is left out.
    if (offer.version >= 2 && (offer.cursor_modes & selection.cursor_mode) != 0) {
      g_variant_builder_add(&options, "{sv}", "cursor_mode",
                            g_variant_new_uint32(selection.cursor_mode));
    }
    if (offer.version >= 4) {
      // Kept until the user revokes it, so later shares of this source skip the dialog.
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
      if (!selection.restore_token.empty()) {
        g_variant_builder_add(&options, "{sv}", "restore_token",
                              g_variant_new_string(selection.restore_token.c_str()));
      }
    }
    step = Step::select;
    call("SelectSources", g_variant_new("(oa{sv})", session_path.c_str(), &options));
  }

  void start() {
    const std::string token = new_token();
    expect_response(token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    step = Step::start;
    call("Start", g_variant_new("(osa{sv})", session_path.c_str(), "", &options));
  }

  // Unlike the three calls before it, this one is answered by the method reply itself, so it needs
  // no token and no subscription. It cannot go through call(), which expects (o) and carries no
  // descriptors, and therefore has to raise pending_calls itself.
  void open_remote() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    step = Step::remote;
    ++pending_calls;
    g_dbus_connection_call_with_unix_fd_list(
        bus.get(), kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_path.c_str(), &options), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, cancel.get(), &State::on_remote_done,
        this);
  }

  void watch_session_closed() {
    closed_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortal, "org.freedesktop.portal.Session", "Closed", session_path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_closed, this, nullptr);
  }

  // The Start reply's streams: a(ua{sv}); the first is ours.
  bool read_streams(GVariant* results) {
    GVariant* raw = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (!raw) return false;
    const VariantPtr streams(raw);
    if (g_variant_n_children(streams.get()) == 0) return false;
    const VariantPtr first(g_variant_get_child_value(streams.get(), 0));
    guint32 node = 0;
    GVariant* props_raw = nullptr;
    g_variant_get(first.get(), "(u@a{sv})", &node, &props_raw);
    const VariantPtr props(props_raw);
    stream.node_id = node;
    gint32 w = 0;
    gint32 h = 0;
    // The size is optional. Without one, or with a zero or negative side, width and height both
    // stay 0.
    if (g_variant_lookup(props.get(), "size", "(ii)", &w, &h) && w > 0 && h > 0) {
      stream.width = w;
      stream.height = h;
    }
    return true;
  }

  void handle_response(guint32 code, GVariant* results) {
    if (code == 1) return fail("the screen-sharing dialog was cancelled");
    if (code != 0) return fail(fmt::format("the portal refused the request (response {})", code));
    switch (step) {
      case Step::create: {
        const gchar* handle = nullptr;
        // The handle arrives as a plain string, so its form is checked before later calls use it
        // as an object path. The & borrows memory from `results`, hence the copy into
        // session_path.
        if (!g_variant_lookup(results, "session_handle", "&s", &handle) || !handle ||
            !g_variant_is_object_path(handle)) {
          return fail("CreateSession gave no session handle");
        }
        session_path = handle;
        watch_session_closed();
        return select_sources();
      }
      case Step::select:
        return start();
      case Step::start: {
        if (!read_streams(results)) return fail("Start gave no stream");
        const gchar* token = nullptr;
        if (g_variant_lookup(results, "restore_token", "&s", &token) && token)
          stream.restore_token = token;
        return open_remote();
      }
      case Step::remote:
      case Step::done:
        return;
    }
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
      return self->fail("the portal answered in an unknown form");
    }
    guint32 code = 2;
    GVariant* results_raw = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results_raw);
    const VariantPtr results(results_raw);
    self->handle_response(code, results.get());
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Before the stream is open, a closed session is reported as a cancelled dialog, and fail()
    // makes it failed rather than closed.
    self->fail(self->phase == Phase::started ? "the portal closed the session"
                                             : "the screen-sharing dialog was cancelled");
  }

  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Counted down before anything else, for a cancelled call too, because the destructor waits
    // for zero.
    --self->pending_calls;
    GError* raw = nullptr;
    const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    const ErrorPtr error(raw);
    // A good reply needs no action here. Cancellation comes from ~State alone, when nobody is left
    // to read an error.
    if (!reply && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      self->fail("ScreenCast call failed: " + message_of(error.get()));
  }

  static void on_remote_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<State*>(data);
    --self->pending_calls;
    GError* raw = nullptr;
    GUnixFDList* fds_raw = nullptr;
    const VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(
        G_DBUS_CONNECTION(source), &fds_raw, result, &raw));
    const std::unique_ptr<GUnixFDList, sources::GObjectUnref> fds(fds_raw);
    const ErrorPtr error(raw);
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!reply) return self->fail("OpenPipeWireRemote failed: " + message_of(error.get()));
    gint32 index = -1;
    // The h value is an index into the descriptor list that came with the message, not a
    // descriptor.
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get()))
      return self->fail("OpenPipeWireRemote gave no socket");
    GError* fd_error = nullptr;
    // Returns a duplicate that is ours to close; the list closes its own copy when `fds` goes out
    // of scope.
    const int fd = g_unix_fd_list_get(fds.get(), index, &fd_error);
    const ErrorPtr fd_failure(fd_error);
    if (fd < 0) return self->fail("OpenPipeWireRemote: " + message_of(fd_failure.get()));
    self->stream.pipewire_fd = fd;
    self->step = Step::done;
    self->phase = Phase::started;
  }
};

ScreenCastSession::ScreenCastSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenCastSession::~ScreenCastSession() = default;

std::expected<std::unique_ptr<ScreenCastSession>, std::string> ScreenCastSession::begin(
    const sources::ScreenCastOffer& offer, PortalSelection selection) {
  auto state = std::make_unique<State>();
  state->offer = offer;
  state->selection = std::move(selection);
  // Covers connecting and the first call, so their deliveries go to our context. Being declared
  // after `state`, it is popped before an early return destroys the state.
  ContextScope scope(state->context.get());
  std::string error;
  state->bus = sources::connect_session_bus(error);
  if (!state->bus) return std::unexpected("no session bus: " + error);
  const char* unique = g_dbus_connection_get_unique_name(state->bus.get());
  if (!unique) return std::unexpected("the session bus gave no name");
  // An object path element can hold neither a colon nor a dot, so :1.42 becomes 1_42.
  for (const char* c = unique[0] == ':' ? unique + 1 : unique; *c; ++c)
    state->sender.push_back(*c == '.' ? '_' : *c);
  state->create_session();
  return std::unique_ptr<ScreenCastSession>(new ScreenCastSession(std::move(state)));
}

void ScreenCastSession::dispatch() {
  // Handlers run from here send the next call, so the context must be the thread's default now as
  // well; otherwise those replies would go to a context that nobody here iterates.
  ContextScope scope(state_->context.get());
  while (g_main_context_iteration(state_->context.get(), FALSE)) {
  }
}

void ScreenCastSession::wait_until_settled(std::chrono::milliseconds limit,
                                           const std::function<bool()>& stop) {
  ContextScope scope(state_->context.get());
  const base::Instant deadline = base::monotonic_now() + limit;
  while (state_->phase == Phase::starting && base::monotonic_now() < deadline && !stop()) {
    // Wakes at least every 50 ms to look at the deadline.
    GSource* timer = g_timeout_source_new(50);
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, state_->context.get());
    // Blocks until the bus or the timer has something. The timer is made fresh for each turn and
    // destroyed after it, as the bus may have woken us first.
    g_main_context_iteration(state_->context.get(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

ScreenCastSession::Phase ScreenCastSession::phase() const {
  return state_->phase;
}
const std::string& ScreenCastSession::error() const {
  return state_->error;
}

std::optional<PortalStream> ScreenCastSession::take_stream() {
  if (state_->phase != Phase::started || state_->stream_taken) return std::nullopt;
  state_->stream_taken = true;
  PortalStream s = state_->stream;
  return s;
}

}  // namespace sorvan::video
