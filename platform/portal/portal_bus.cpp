// The RemoteDesktop portal over GDBus: GVariant builds the a{sv} options the
// portal takes, and a main context of our own waits for the Request's
// Response signal with a time limit, without a thread or loop of ours.

#include <gio/gio.h>

#include <string>

#include "platform/portal/remote_desktop.h"

namespace chatglot::platform::portal {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// A portal started on demand by the bus may take a few seconds to answer first.
constexpr int kCallTimeoutMs = 10'000;
constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr uint32_t kPersistUntilRevoked = 2;

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() { g_clear_error(&error); }
  std::string text() const { return error ? error->message : "no answer"; }
};

class GdbusPortal final : public RemoteDesktopBus {
 public:
  explicit GdbusPortal(GDBusConnection* bus) : bus_(bus), context_(g_main_context_new()) {
    std::string sender = g_dbus_connection_get_unique_name(bus_);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    sender_ = sender;
  }

  ~GdbusPortal() override {
    closeSession();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  GdbusPortal(const GdbusPortal&) = delete;
  GdbusPortal& operator=(const GdbusPortal&) = delete;

  std::optional<uint32_t> availableDeviceTypes() override {
    ErrorText error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kRemoteDesktop, "AvailableDeviceTypes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error.error);
    // No portal, or one without RemoteDesktop, says so at once; a hung one does not.
    if (reply == nullptr)
      return g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? std::nullopt : std::optional<uint32_t>(0);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const uint32_t types = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return types;
  }

  PortalAnswer createSession() override {
    const std::string token = nextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(("chatglot" + token).c_str()));
    GVariant* results = nullptr;
    PortalAnswer answer =
        request("CreateSession", token, g_variant_new("(a{sv})", &options), kRequestLimit, {}, &results);
    if (results != nullptr) {
      const char* handle = nullptr;
      if (g_variant_lookup(results, "session_handle", "&s", &handle) && handle != nullptr) session_ = handle;
      g_variant_unref(results);
    }
    if (answer.code == kResponseSuccess && session_.empty()) {
      answer.code.reset();
      answer.error = "no session handle";
    }
    return answer;
  }

  PortalAnswer selectDevices(const std::string& restoreToken) override {
    const std::string token = nextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
    if (!restoreToken.empty())
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
    return request("SelectDevices", token, g_variant_new("(oa{sv})", session_.c_str(), &options), kRequestLimit, {},
                   nullptr);
  }

  PortalAnswer start(std::chrono::seconds limit, const std::function<void()>& waiting) override {
    const std::string token = nextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* results = nullptr;
    PortalAnswer answer =
        request("Start", token, g_variant_new("(osa{sv})", session_.c_str(), "", &options), limit, waiting, &results);
    if (results != nullptr) {
      g_variant_lookup(results, "devices", "u", &answer.devices);
      const char* restore = nullptr;
      if (g_variant_lookup(results, "restore_token", "&s", &restore) && restore != nullptr) answer.restoreToken = restore;
      g_variant_unref(results);
    }
    return answer;
  }

  bool notifyKeysym(uint32_t keysym, bool pressed) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    ErrorText error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<int32_t>(keysym), pressed ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error.error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  bool ping(std::chrono::steady_clock::time_point deadline) override {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ErrorText error;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Peer", "Ping",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(std::max<long long>(left.count(), 1)), nullptr,
                                                  &error.error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  void closeSession() noexcept override {
    if (session_.empty()) return;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    session_.clear();
  }

 private:
  struct Pending {
    bool answered = false;
    uint32_t code = 0;
    GVariant* results = nullptr;
  };

  static void onResponse(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                         gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    g_variant_get(parameters, "(u@a{sv})", &pending->code, &pending->results);
    pending->answered = true;
  }

  static gboolean onTimeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }

  std::string nextToken() { return "chatglot" + std::to_string(++tokens_); }

  // Calls |method|, whose answer comes as the Response of the Request named
  // by |token|, and waits for it until |limit|.
  PortalAnswer request(const char* method, const std::string& token, GVariant* parameters, std::chrono::seconds limit,
                       const std::function<void()>& waiting, GVariant** results) {
    PortalAnswer answer;
    const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
    Pending pending;
    // Subscribed before the call, so that a quick Response is not missed; its
    // callbacks run in our context, only while we wait below.
    g_main_context_push_thread_default(context_);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &pending, nullptr);
    ErrorText error;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kRemoteDesktop, method, parameters,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error.error);
    if (reply == nullptr) {
      answer.error = error.text();
    } else {
      g_variant_unref(reply);
      bool timedOut = false, longWait = false;
      GSource* timeout = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(limit).count()));
      g_source_set_callback(timeout, onTimeout, &timedOut, nullptr);
      g_source_attach(timeout, context_);
      GSource* second = g_timeout_source_new(1000);
      g_source_set_callback(second, onTimeout, &longWait, nullptr);
      g_source_attach(second, context_);
      bool told = false;
      while (!pending.answered && !timedOut) {
        g_main_context_iteration(context_, TRUE);
        if (longWait && !told && waiting) {
          told = true;
          waiting();
        }
      }
      g_source_destroy(timeout);
      g_source_unref(timeout);
      g_source_destroy(second);
      g_source_unref(second);
      if (pending.answered) answer.code = pending.code;
    }
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    // What the unsubscription leaves queued for our context.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    if (results != nullptr)
      *results = pending.results;
    else if (pending.results != nullptr)
      g_variant_unref(pending.results);
    return answer;
  }

  GDBusConnection* bus_;
  GMainContext* context_;
  std::string sender_;
  std::string session_;
  unsigned tokens_ = 0;
};

}  // namespace

std::unique_ptr<RemoteDesktopBus> connectToPortal() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  // A connection of our own, closed with the session, not GLib's shared one.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (bus == nullptr) return nullptr;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return std::make_unique<GdbusPortal>(bus);
}

}  // namespace chatglot::platform::portal
