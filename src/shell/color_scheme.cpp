/*
 * Reads the desktop's colour scheme once and then listens for changes, as a chain of asynchronous
 * callbacks: on_proxy asks for the value, and on_read applies the reply and connects on_signal.
 * First and later values both go through apply, which consumes the reference it is given. A proxy
 * that cannot be made or a read that fails ends the chain silently.
 */
#include "shell/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace dovra::shell {

namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 0: no preference, 1: prefer dark, 2: prefer light.
void apply(GVariant* value) {
  // Read wraps the value in one more variant than ReadOne does.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // The inner variant is a new reference, so the outer one is released before stepping in. A
    // Read reply (<<uint32 1>>) arrives here as <uint32 1> and takes one round; ReadOne's takes
    // none.
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(value);
    // 0, 2 and any other number all switch prefer-dark off.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1,
                 nullptr);
  }
  g_variant_unref(value);
}

void on_signal(GDBusProxy*, const gchar*, const gchar* signal, GVariant* params, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows from params, but "v" yields an owned reference: apply releases it on a match, the
  // else branch otherwise.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
    apply(value);
  } else {
    g_variant_unref(value);
  }
}

void on_read(GObject* source, GAsyncResult* result, gpointer legacy) {
  GDBusProxy* proxy = G_DBUS_PROXY(source);
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(proxy, result, &error);
  if (reply == nullptr) {
    // Portals older than ReadOne only have Read.
    bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    // legacy is null on the first try and 1 on the second, so Read is tried at most once. The
    // proxy's reference passes on to that second call.
    if (unknown_method && legacy == nullptr) {
      g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kNamespace, kKey),
                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, GINT_TO_POINTER(1));
    } else {
      g_object_unref(proxy);
    }
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  apply(value);
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), nullptr);
  // The proxy stays alive for the life of the process to keep the signal.
}

void on_proxy(GObject*, GAsyncResult* result, gpointer) {
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
  if (proxy == nullptr) return;
  g_dbus_proxy_call(proxy, "ReadOne", g_variant_new("(ss)", kNamespace, kKey),
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SESSION, static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES),
      nullptr, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", nullptr, on_proxy, nullptr);
}

}  // namespace dovra::shell
