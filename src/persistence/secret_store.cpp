#include "persistence/secret_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "config/app_config.hpp"

namespace dovra::persistence {

namespace {

using models::ConnectionConfig;

// Longest time one load or save may wait for the keyring in total: as long as
// D-Bus itself waits for a single answer, long enough to type the keyring's
// password into an unlock prompt.
constexpr std::chrono::seconds kDeadline{25};

// Entries already in users' keyrings carry these names: they never change.
constexpr const char* kStoreAttribute = "store";
constexpr const char* kIdAttribute = "id";
constexpr const char* kFieldAttribute = "field";

enum class Field { Password, TunnelPassword, TunnelPassphrase };
constexpr Field kFields[] = {Field::Password, Field::TunnelPassword, Field::TunnelPassphrase};

const char* field_name(Field f) {
  switch (f) {
    case Field::Password:
      return "password";
    case Field::TunnelPassword:
      return "ssh_tunnel.password";
    case Field::TunnelPassphrase:
      return "ssh_tunnel.passphrase";
  }
  return "";
}

const char* field_label(Field f) {
  switch (f) {
    case Field::Password:
      return "password";
    case Field::TunnelPassword:
      return "SSH password";
    case Field::TunnelPassphrase:
      return "SSH key passphrase";
  }
  return "";
}

// The field's value, "" when the field or its tunnel is absent.
std::string_view value_of(const ConnectionConfig& c, Field f) {
  if (f == Field::Password) return c.password;
  if (!c.ssh_tunnel) return {};
  const auto& v = f == Field::TunnelPassword ? c.ssh_tunnel->password : c.ssh_tunnel->passphrase;
  return v ? std::string_view(*v) : std::string_view();
}

void set_value(ConnectionConfig& c, Field f, const std::string& value) {
  if (f == Field::Password) {
    c.password = value;
  } else if (c.ssh_tunnel) {
    (f == Field::TunnelPassword ? c.ssh_tunnel->password : c.ssh_tunnel->passphrase) = value;
  }
}

// A field the keyring may fill in: empty, of a record that has it at all.
bool fillable(const ConnectionConfig& c, Field f) {
  return (f == Field::Password || c.ssh_tunnel) && value_of(c, f).empty();
}

const SecretSchema* schema() {
  static const std::string name = std::string(config::kIdentifier) + ".Secret";
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = name.c_str();
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {kStoreAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {kIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[2] = {kFieldAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

// Attribute tables borrow the strings they are built from; libsecret copies
// what it keeps.
GHashTable* attributes(const std::string& store) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>(kStoreAttribute), const_cast<char*>(store.c_str()));
  return t;
}

GHashTable* attributes(const std::string& store, const std::string& id, Field f) {
  GHashTable* t = attributes(store);
  g_hash_table_insert(t, const_cast<char*>(kIdAttribute), const_cast<char*>(id.c_str()));
  g_hash_table_insert(t, const_cast<char*>(kFieldAttribute), const_cast<char*>(field_name(f)));
  return t;
}

// Cancels its cancellable when the time is up; stopped (and its thread
// joined) on destruction. GCancellable may be cancelled from any thread.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void start(std::chrono::seconds limit) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  GCancellable* cancellable() const { return cancellable_; }
  bool expired() const { return expired_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> expired_{false};
  std::thread thread_;
};

struct Entry {
  std::string id;
  std::string field;
  std::string value;
  std::string label;
  SecretItem* item;  // owned reference
  // False when the keyring kept the secret back (an item that stayed locked,
  // an unlock prompt dismissed): `value` is then unknown, not empty, and the
  // entry must never be taken for a cleared one.
  bool read = false;
  bool removed = false;
};

}  // namespace

struct SecretStore::Impl {
  std::string store;
  Deadline deadline;
  SecretService* service = nullptr;
  bool searched = false;
  std::vector<Entry> entries;
  std::optional<std::string> failure;
  bool unreachable = false;

  ~Impl() {
    for (auto& e : entries) g_object_unref(e.item);
    if (service != nullptr) g_object_unref(service);
  }

  Status fail(GError* error) {
    if (deadline.expired()) {
      failure = "no answer within " + std::to_string(kDeadline.count()) + " seconds";
    } else {
      g_dbus_error_strip_remote_error(error);
      failure = error->message;
    }
    g_error_free(error);
    return err(*failure);
  }

  Status connect() {
    if (failure) return err(*failure);
    if (service != nullptr) return ok_status();
    deadline.start(kDeadline);
    GError* error = nullptr;
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
    if (service == nullptr) {
      unreachable = true;
      return fail(error);
    }
    return ok_status();
  }

  // Reads every entry of this store once, secrets included.
  Status search() {
    if (auto s = connect(); !s) return s;
    if (searched) return ok_status();
    GHashTable* attrs = attributes(store);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, schema(), attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return fail(error);
    }
    for (GList* l = items; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      Entry e{{}, {}, {}, {}, item};
      GHashTable* a = secret_item_get_attributes(item);
      if (auto* id = static_cast<const char*>(g_hash_table_lookup(a, kIdAttribute))) e.id = id;
      if (auto* f = static_cast<const char*>(g_hash_table_lookup(a, kFieldAttribute))) e.field = f;
      g_hash_table_unref(a);
      if (SecretValue* v = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(v, &length);
        e.value.assign(bytes, length);
        e.read = true;
        secret_value_unref(v);
      }
      gchar* label = secret_item_get_label(item);
      if (label != nullptr) e.label = label;
      g_free(label);
      entries.push_back(std::move(e));
    }
    g_list_free(items);  // the entries own the item references now
    searched = true;
    return ok_status();
  }

  Status store_value(const ConnectionConfig& c, const std::string& label, Field f,
                     std::string_view value) {
    GHashTable* attrs = attributes(store, c.id, f);
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    // A null collection means the default one; an entry with the same
    // attributes there is replaced.
    secret_service_store_sync(service, schema(), attrs, nullptr, label.c_str(), secret,
                              deadline.cancellable(), &error);
    secret_value_unref(secret);
    g_hash_table_unref(attrs);
    if (error != nullptr) return fail(error);
    return ok_status();
  }

  // Rewrites an entry where it is, whichever collection holds it.
  Status update(Entry& e, std::string_view value, const std::string& label) {
    GError* error = nullptr;
    if (e.value != value) {
      SecretValue* secret =
          secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
      secret_item_set_secret_sync(e.item, secret, deadline.cancellable(), &error);
      secret_value_unref(secret);
      if (error != nullptr) return fail(error);
      e.value = value;
    }
    if (e.label != label) {
      secret_item_set_label_sync(e.item, label.c_str(), deadline.cancellable(), &error);
      if (error != nullptr) return fail(error);
      e.label = label;
    }
    return ok_status();
  }

  Status remove(Entry& e) {
    GError* error = nullptr;
    secret_item_delete_sync(e.item, deadline.cancellable(), &error);
    if (error != nullptr) return fail(error);
    e.removed = true;
    return ok_status();
  }
};

SecretStore::SecretStore(std::string store) : impl_(std::make_unique<Impl>()) {
  impl_->store = std::move(store);
}

SecretStore::~SecretStore() = default;

bool SecretStore::unreachable() const {
  return impl_->unreachable;
}

Status SecretStore::fill(std::vector<ConnectionConfig>& list) {
  bool wanted = false;
  for (const auto& c : list)
    for (Field f : kFields) wanted = wanted || fillable(c, f);
  if (!wanted) return ok_status();
  if (auto s = impl_->search(); !s) return s;
  bool withheld = false;
  for (auto& c : list) {
    for (Field f : kFields) {
      if (!fillable(c, f)) continue;
      const Entry* unread = nullptr;
      const Entry* found = nullptr;
      for (const auto& e : impl_->entries) {
        if (e.id != c.id || e.field != field_name(f)) continue;
        if (!e.read) {
          unread = &e;
        } else if (!e.value.empty()) {
          found = &e;
          break;
        }
      }
      if (found != nullptr) {
        set_value(c, f, found->value);
      } else if (unread != nullptr) {
        withheld = true;
      }
    }
  }
  if (withheld) return err("the keyring kept a secret locked");
  return ok_status();
}

Status SecretStore::put(const std::vector<ConnectionConfig>& list) {
  bool any = false;
  for (const auto& c : list) any = any || has_secret(c);
  if (!any) return ok_status();
  if (auto s = impl_->search(); !s) return s;
  // A record id that appears twice keeps the first non-empty value.
  std::set<std::pair<std::string, Field>> done;
  for (const auto& c : list) {
    for (Field f : kFields) {
      std::string_view value = value_of(c, f);
      if (value.empty() || !done.insert({c.id, f}).second) continue;
      std::string label = std::string(config::kProductName) + ": " + c.name + " " + field_label(f);
      std::vector<Entry*> existing;
      for (auto& e : impl_->entries)
        if (!e.removed && e.id == c.id && e.field == field_name(f)) existing.push_back(&e);
      if (existing.size() == 1) {
        if (auto s = impl_->update(*existing[0], value, label); !s) return s;
        continue;
      }
      // Several entries for one field (copies in other collections) would
      // make the value read back a matter of chance: keep only the new one.
      for (Entry* e : existing)
        if (auto s = impl_->remove(*e); !s) return s;
      if (auto s = impl_->store_value(c, label, f, value); !s) return s;
    }
  }
  return ok_status();
}

Status SecretStore::remove_stale(const std::vector<ConnectionConfig>& list,
                                 bool keep_empty_fields, bool keep_missing_records) {
  if (auto s = impl_->search(); !s) return s;
  std::set<std::pair<std::string, std::string>> kept;
  std::set<std::string> ids;
  for (const auto& c : list) {
    ids.insert(c.id);
    for (Field f : kFields)
      if (!value_of(c, f).empty()) kept.insert({c.id, field_name(f)});
  }
  for (auto& e : impl_->entries) {
    // A secret that could not be read may be the only copy of a password.
    if (e.removed || !e.read || kept.count({e.id, e.field}) != 0) continue;
    if (keep_empty_fields && ids.count(e.id) != 0) continue;
    if (keep_missing_records && ids.count(e.id) == 0) continue;
    if (auto s = impl_->remove(e); !s) return s;
  }
  return ok_status();
}

bool has_secret(const ConnectionConfig& config) {
  for (Field f : kFields)
    if (!value_of(config, f).empty()) return true;
  return false;
}

ConnectionConfig without_secrets(const ConnectionConfig& config) {
  ConnectionConfig c = config;
  c.password.clear();
  if (c.ssh_tunnel) {
    c.ssh_tunnel->password.reset();
    c.ssh_tunnel->passphrase.reset();
  }
  return c;
}

}  // namespace dovra::persistence
