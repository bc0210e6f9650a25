#include <fcntl.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/connections_store.hpp"
#include "persistence/secret_store.hpp"
#include "support/fake_host.hpp"
#include "support/files.hpp"
#include "support/session_bus.hpp"
#include "support/unique_name.hpp"

extern char** environ;

namespace dovra {
namespace {

namespace fs = std::filesystem;
using models::ConnectionConfig;
using models::SshTunnelConfig;

// Set in a child process started by run_in_child: the parent's test root.
constexpr const char* kChildRoot = "DOVRA_SECRET_STORE_CHILD_ROOT";

using testing::read_file;
using testing::SessionBusAddress;
using testing::write_file;

ConnectionConfig record(std::string id, std::string name, std::string password = "") {
  ConnectionConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.db_type = "postgresql";
  c.host = "127.0.0.1";
  c.port = 5432;
  c.username = "app";
  c.password = std::move(password);
  c.database = "main";
  return c;
}

ConnectionConfig with_tunnel(ConnectionConfig c, std::optional<std::string> password,
                             std::optional<std::string> passphrase) {
  SshTunnelConfig t;
  t.enabled = true;
  t.host = "bastion";
  t.port = 22;
  t.username = "ops";
  t.auth_method = passphrase ? "key" : "password";
  t.password = std::move(password);
  t.private_key_path = "/keys/id";
  t.passphrase = std::move(passphrase);
  c.ssh_tunnel = t;
  return c;
}

// One keyring entry as the Secret Service holds it, read without the store's
// own code.
struct Entry {
  std::string id;
  std::string field;
  std::string value;
  std::string label;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const {
    return std::tie(id, field, value, label) < std::tie(o.id, o.field, o.value, o.label);
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.id << ", " << e.field << ", " << e.value << ", " << e.label << "}";
}

std::vector<Entry> keyring_entries(const std::string& store) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << "keyring: " << error->message;
    g_error_free(error);
    return {};
  }
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"),
                      const_cast<char*>("dev.dovra.app.Secret"));
  g_hash_table_insert(attrs, const_cast<char*>("store"), const_cast<char*>(store.c_str()));
  GList* items = secret_service_search_sync(
      service, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attrs);
  std::vector<Entry> out;
  if (error != nullptr) {
    ADD_FAILURE() << "keyring: " << error->message;
    g_error_free(error);
  }
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    Entry e;
    GHashTable* a = secret_item_get_attributes(item);
    e.id = static_cast<const char*>(g_hash_table_lookup(a, "id"));
    e.field = static_cast<const char*>(g_hash_table_lookup(a, "field"));
    g_hash_table_unref(a);
    if (SecretValue* v = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* bytes = secret_value_get(v, &n);
      e.value.assign(bytes, n);
      secret_value_unref(v);
    }
    gchar* label = secret_item_get_label(item);
    e.label = label;
    g_free(label);
    out.push_back(e);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  std::sort(out.begin(), out.end());
  return out;
}

void clear_keyring(const std::string& store) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"),
                      const_cast<char*>("dev.dovra.app.Secret"));
  g_hash_table_insert(attrs, const_cast<char*>("store"), const_cast<char*>(store.c_str()));
  secret_password_clearv_sync(nullptr, attrs, nullptr, nullptr);
  g_hash_table_unref(attrs);
}

// A collection of its own on the test keyring, which a test may lock
// without touching the default collection that the other tests share. The
// keyring's own extension creates and unlocks it with a master password, so
// no prompt is needed; locking needs none either. Deleted with its items
// when dropped, locked or not.
class LockableCollection {
 public:
  LockableCollection() {
    GError* error = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service_ == nullptr) throw_error("keyring", error);
    // A plain session of our own carries the master password.
    GVariant* opened =
        call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
             g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    session_ = session;
    g_variant_unref(output);
    g_variant_unref(opened);

    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const std::string label = "dovra-test-" + testing::unique_suffix();
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.c_str()));
    GVariant* created = call("/org/freedesktop/secrets", kGnomeKeyring, "CreateWithMasterPassword",
                             g_variant_new("(a{sv}@(oayays))", &props, master()), "(o)");
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    path_ = path;
    g_variant_unref(created);
  }

  ~LockableCollection() {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        connection(), kBusName, path_.c_str(), "org.freedesktop.Secret.Collection", "Delete",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (r != nullptr) g_variant_unref(r);
    if (error != nullptr) {
      ADD_FAILURE() << "deleting " << path_ << ": " << error->message;
      g_error_free(error);
    }
    g_object_unref(service_);
  }
  LockableCollection(const LockableCollection&) = delete;
  LockableCollection& operator=(const LockableCollection&) = delete;

  // An entry as the store writes one, but in this collection.
  void store(const std::string& store, const std::string& id, const std::string& field,
             const std::string& value, const std::string& label) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("store"), const_cast<char*>(store.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("id"), const_cast<char*>(id.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("field"), const_cast<char*>(field.c_str()));
    static const SecretSchema schema = [] {
      SecretSchema x{};
      x.name = "dev.dovra.app.Secret";
      x.flags = SECRET_SCHEMA_NONE;
      x.attributes[0] = {"store", SECRET_SCHEMA_ATTRIBUTE_STRING};
      x.attributes[1] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
      x.attributes[2] = {"field", SECRET_SCHEMA_ATTRIBUTE_STRING};
      return x;
    }();
    GError* error = nullptr;
    secret_password_storev_sync(&schema, attrs, path_.c_str(), label.c_str(), value.c_str(),
                                nullptr, &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) throw_error("storing", error);
  }

  void lock() {
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", path_.c_str());
    g_variant_unref(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(ao)", &paths), "(aoo)"));
  }

  void unlock() {
    g_variant_unref(call("/org/freedesktop/secrets", kGnomeKeyring, "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", path_.c_str(), master()), nullptr));
  }

 private:
  static constexpr const char* kBusName = "org.freedesktop.secrets";
  static constexpr const char* kGnomeKeyring =
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

  [[noreturn]] static void throw_error(const std::string& what, GError* error) {
    std::string text = what + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(text);
  }

  GDBusConnection* connection() const {
    return g_dbus_proxy_get_connection(G_DBUS_PROXY(service_));
  }

  GVariant* master() const {
    static const char kPassword[] = "lock-test";
    return g_variant_new(
        "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1),
        "text/plain");
  }

  GVariant* call(const char* object, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) {
    GError* error = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(connection(), kBusName, object, interface, method, args,
                                    reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (r == nullptr) throw_error(method, error);
    return r;
  }

  SecretService* service_ = nullptr;
  std::string session_;
  std::string path_;
};

// The store against the real Secret Service of the test bus. Each test has a
// data directory of its own, and so a `store` attribute of its own.
class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::require_env("DOVRA_TEST_SECRET_SERVICE");
    testing::require_env("DBUS_SESSION_BUS_ADDRESS");
    if (const char* root = std::getenv(kChildRoot)) {
      child_ = true;
      root_ = root;
    } else {
      root_ = testing::make_temp_dir("dovra-secrets");
    }
    dir_ = root_ / "share" / "dev.dovra.app";
    host_ = std::make_unique<testing::FakeHost>(dir_);
  }

  void TearDown() override {
    if (child_ || root_.empty()) return;
    if (fs::exists(dir_)) clear_keyring(store());
    fs::remove_all(root_);
  }

  fs::path file() const { return dir_ / "connections.json"; }
  std::string store() const { return (fs::canonical(dir_) / "connections.json").string(); }

  std::vector<ConnectionConfig> load() {
    auto list = persistence::load(*host_);
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<ConnectionConfig>{};
  }

  void save(const std::vector<ConnectionConfig>& list) {
    auto saved = persistence::save(*host_, list);
    ASSERT_TRUE(saved) << saved.error();
  }

  // The file's own view: every record's password "" and every tunnel secret
  // null, and none of `secrets` anywhere in the text.
  void expect_file_without_secrets(const std::vector<std::string>& secrets) {
    std::string text = read_file(file());
    Json j = Json::parse(text);
    for (const auto& r : j) {
      EXPECT_EQ(r["password"], "") << text;
      if (!r["ssh_tunnel"].is_null()) {
        EXPECT_TRUE(r["ssh_tunnel"]["password"].is_null()) << text;
        EXPECT_TRUE(r["ssh_tunnel"]["passphrase"].is_null()) << text;
      }
    }
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
  }

  // libsecret keeps its keyring connection for the life of a process, so a
  // keyring that cannot be reached is tried in a fresh one: this same test,
  // run again with kChildRoot naming this test's root, where `child_` is set.
  void run_in_child() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildRoot) + "=" + root_.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), filter.data(), nullptr};
    fs::path log = root_ / "child.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "cannot start " << exe;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child part failed:\n"
                                                               << read_file(log);
  }

  bool child_ = false;
  fs::path root_;
  fs::path dir_;
  std::unique_ptr<testing::FakeHost> host_;
};

TEST_F(SecretStoreTest, SaveAndLoadGiveBackEverySecretWhileTheFileHoldsNone) {
  const std::vector<ConnectionConfig> list = {
      with_tunnel(record("id-a", "Alpha", "db-pass-a"), "ssh-pass-a", "key-phrase-a"),
      with_tunnel(record("id-b", "Beta", "pä$$ \"wörd\" \\ ✓"), "ssh-pass-b", std::nullopt),
      with_tunnel(record("id-c", "Gamma"), std::nullopt, "key-phrase-c"),
      record("id-d", "Delta", "db-pass-d"),
      record("id-e", "Epsilon"),
  };
  save(list);
  expect_file_without_secrets({"db-pass", "ssh-pass", "key-phrase", "wörd"});
  EXPECT_EQ(load(), list);

  EXPECT_EQ(
      keyring_entries(store()),
      (std::vector<Entry>{
          {"id-a", "password", "db-pass-a", "Dovra: Alpha password"},
          {"id-a", "ssh_tunnel.passphrase", "key-phrase-a", "Dovra: Alpha SSH key passphrase"},
          {"id-a", "ssh_tunnel.password", "ssh-pass-a", "Dovra: Alpha SSH password"},
          {"id-b", "password", "pä$$ \"wörd\" \\ ✓", "Dovra: Beta password"},
          {"id-b", "ssh_tunnel.password", "ssh-pass-b", "Dovra: Beta SSH password"},
          {"id-c", "ssh_tunnel.passphrase", "key-phrase-c", "Dovra: Gamma SSH key passphrase"},
          {"id-d", "password", "db-pass-d", "Dovra: Delta password"},
      }));

  // Saving the same list again changes nothing.
  save(list);
  EXPECT_EQ(load(), list);
  EXPECT_EQ(keyring_entries(store()).size(), 7u);
}

TEST_F(SecretStoreTest, AClearTextSecretInTheFileMovesToTheKeyring) {
  fs::create_directories(dir_);
  write_file(file(), R"([{"id":"old","name":"Old","db_type":"mysql","host":"h","port":3306,
    "username":"u","password":"clear-db","database":"d","filename":null,
    "ssh_tunnel":{"enabled":true,"host":"b","port":22,"username":"o","auth_method":"password",
    "password":"clear-ssh","private_key_path":null,"passphrase":""}}])");
  auto list = load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].password, "clear-db");
  EXPECT_EQ(list[0].ssh_tunnel->password, "clear-ssh");
  EXPECT_EQ(list[0].ssh_tunnel->passphrase, "");

  save(list);
  expect_file_without_secrets({"clear-db", "clear-ssh"});
  auto again = load();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].password, "clear-db");
  EXPECT_EQ(again[0].ssh_tunnel->password, "clear-ssh");
  EXPECT_EQ(again[0].ssh_tunnel->passphrase, std::nullopt);
}

TEST_F(SecretStoreTest, ClearedSecretsDoNotComeBack) {
  const auto full = with_tunnel(record("id", "Full", "db"), "ssh", "phrase");
  struct Case {
    const char* what;
    void (*clear)(ConnectionConfig&);
    std::vector<std::string> left;  // fields still in the keyring
  };
  const Case cases[] = {
      {"password emptied",
       [](ConnectionConfig& c) { c.password = ""; },
       {"ssh_tunnel.passphrase", "ssh_tunnel.password"}},
      {"tunnel password null",
       [](ConnectionConfig& c) { c.ssh_tunnel->password.reset(); },
       {"password", "ssh_tunnel.passphrase"}},
      {"tunnel password emptied",
       [](ConnectionConfig& c) { c.ssh_tunnel->password = ""; },
       {"password", "ssh_tunnel.passphrase"}},
      {"passphrase null",
       [](ConnectionConfig& c) { c.ssh_tunnel->passphrase.reset(); },
       {"password", "ssh_tunnel.password"}},
      {"tunnel removed", [](ConnectionConfig& c) { c.ssh_tunnel.reset(); }, {"password"}},
      {"everything cleared",
       [](ConnectionConfig& c) {
         c.password = "";
         c.ssh_tunnel->password = "";
         c.ssh_tunnel->passphrase = "";
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    save({full});
    ASSERT_EQ(keyring_entries(store()).size(), 3u);
    auto cleared = full;
    c.clear(cleared);
    save({cleared});
    std::vector<std::string> fields;
    for (const auto& e : keyring_entries(store())) fields.push_back(e.field);
    EXPECT_EQ(fields, c.left);
    auto loaded = load();
    ASSERT_EQ(loaded.size(), 1u);
    auto expected = cleared;
    if (expected.ssh_tunnel) {
      // The file writes an empty tunnel secret as null.
      for (auto* f : {&expected.ssh_tunnel->password, &expected.ssh_tunnel->passphrase})
        if (f->has_value() && (*f)->empty()) f->reset();
    }
    EXPECT_EQ(loaded[0], expected);
  }
}

TEST_F(SecretStoreTest, ADeletedConnectionTakesItsSecretsAlong) {
  auto a = record("id-a", "A", "pass-a");
  auto b = with_tunnel(record("id-b", "B", "pass-b"), "ssh-b", "phrase-b");
  save({a, b});
  save({a});
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"id-a", "password", "pass-a", "Dovra: A password"}}));
  // The same id added again starts without secrets.
  save({a, persistence::without_secrets(b)});
  EXPECT_EQ(load(), (std::vector<ConnectionConfig>{a, persistence::without_secrets(b)}));
  save({});
  EXPECT_TRUE(keyring_entries(store()).empty());
}

TEST_F(SecretStoreTest, EachDataDirectoryHasItsOwnEntries) {
  testing::FakeHost other_host(root_ / "other" / "dev.dovra.app");
  auto mine = record("same-id", "Mine", "my-pass");
  auto theirs = record("same-id", "Theirs", "their-pass");
  save({mine});
  ASSERT_TRUE(persistence::save(other_host, {theirs}));
  EXPECT_EQ(load(), std::vector<ConnectionConfig>{mine});
  save({});
  auto other = persistence::load(other_host);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, std::vector<ConnectionConfig>{theirs});
  ASSERT_TRUE(persistence::save(other_host, {}));
}

TEST_F(SecretStoreTest, AChangedSecretOrNameRewritesItsOneEntry) {
  save({record("id", "Before", "one")});
  save({record("id", "After", "two")});
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"id", "password", "two", "Dovra: After password"}}));
  EXPECT_EQ(load(), std::vector<ConnectionConfig>{record("id", "After", "two")});
}

TEST_F(SecretStoreTest, AKeyringThatCannotBeReachedNeverCostsTheList) {
  if (child_) {
    SessionBusAddress no_keyring(testing::kNoSessionBus);
    // The list loads, without the secrets it cannot get.
    EXPECT_EQ(load(), std::vector<ConnectionConfig>{record("a", "A")});
    auto saved = persistence::save(
        *host_,
        {record("a", "A", "new-pass"), with_tunnel(record("b", "B"), "new-ssh", std::nullopt)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Connections saved, but the passwords could not be stored: the desktop keyring is "
              "not available (Could not connect: No such file or directory)");
    expect_file_without_secrets({"new-pass", "new-ssh"});
    EXPECT_EQ(load(),
              (std::vector<ConnectionConfig>{
                  record("a", "A"), with_tunnel(record("b", "B"), std::nullopt, std::nullopt)}));
    return;
  }
  save({record("a", "A", "old-pass")});
  run_in_child();
  // What the keyring had is untouched, and found again once it is back.
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"a", "password", "old-pass", "Dovra: A password"}}));
  expect_file_without_secrets({"new-pass", "new-ssh"});
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].password, "old-pass");
  EXPECT_EQ(list[1].ssh_tunnel->password, std::nullopt);
}

// A keyring that takes the connection and never answers holds the window for
// a bounded time only.
TEST_F(SecretStoreTest, AKeyringThatNeverAnswersIsGivenUpOnInTime) {
  const fs::path socket_path = root_ / "silent.sock";
  if (child_) {
    SessionBusAddress silent("unix:path=" + socket_path.string());
    auto start = std::chrono::steady_clock::now();
    auto saved = persistence::save(*host_, {record("a", "A", "never-stored")});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "Connections saved, but the passwords could not be stored: the desktop keyring is "
              "not available (no answer within 25 seconds)");
    EXPECT_LT(took, std::chrono::seconds(40));
    expect_file_without_secrets({"never-stored"});
    return;
  }
  // Connections complete in the listen queue, but nothing ever reads them.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  fs::create_directories(dir_);
  run_in_child();
  ::close(fd);
}

// Records lost from a file that could not be read whole are still in the
// set-aside copy: their keyring entries stay while it is there.
TEST_F(SecretStoreTest, AnEntryIsNeverRemovedBecauseItsRecordCouldNotBeRead) {
  save({record("a", "A", "a-pass"), record("b", "B", "b-pass")});
  const std::string whole = read_file(file());
  write_file(file(), whole.substr(0, whole.find("\"id\": \"b\"")));
  std::string why;
  auto list = persistence::load(*host_, &why);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(*list, std::vector<ConnectionConfig>{record("a", "A", "a-pass")});
  EXPECT_FALSE(why.empty());

  // A added again with C: B's password stays, though B is not in the list.
  save({(*list)[0], record("c", "C", "c-pass")});
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"a", "password", "a-pass", "Dovra: A password"},
                                {"b", "password", "b-pass", "Dovra: B password"},
                                {"c", "password", "c-pass", "Dovra: C password"}}));
  // A field cleared in a listed record still goes.
  save({record("a", "A"), record("c", "C", "c-pass")});
  EXPECT_EQ(keyring_entries(store()).size(), 2u);

  // Once the set-aside copy is gone, what the list lacks goes too.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind(persistence::kSetAsidePrefix, 0) == 0) fs::remove(e.path());
  save({record("c", "C", "c-pass")});
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"c", "password", "c-pass", "Dovra: C password"}}));
}

// The page saves the whole list it loaded. When that load could not read the
// keyring, the list's empty secrets are unknown rather than cleared, and
// saving it must not wipe the keyring once it answers again.
TEST_F(SecretStoreTest, AListLoadedWithoutTheKeyringDoesNotEraseIt) {
  if (child_) {
    std::vector<ConnectionConfig> list;
    {
      SessionBusAddress no_keyring(testing::kNoSessionBus);
      list = load();
      ASSERT_EQ(list, (std::vector<ConnectionConfig>{record("a", "A"), record("b", "B")}));
    }
    // B is deleted, A kept with its unknown password, C added with one.
    save({list[0], record("c", "C", "c-pass")});
    return;
  }
  save({record("a", "A", "a-pass"), record("b", "B", "b-pass")});
  run_in_child();
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"a", "password", "a-pass", "Dovra: A password"},
                                {"c", "password", "c-pass", "Dovra: C password"}}));
  // Once a load has read the keyring, an empty secret means cleared again.
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].password, "a-pass");
  list[0].password = "";
  save(list);
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"c", "password", "c-pass", "Dovra: C password"}}));
}

// An entry whose secret the keyring keeps back (its collection stays locked:
// the unlock was refused or its prompt dismissed) is unknown, not empty: no
// save may erase it, whether the keyring is open again by then or not.
TEST_F(SecretStoreTest, ASecretTheKeyringKeepsLockedIsNeverErased) {
  const auto a = record("a", "A", "a-pass");
  save({a, record("b", "B"), record("c", "C")});
  LockableCollection locked;
  locked.store(store(), "b", "password", "b-pass", "Dovra: B password");
  locked.store(store(), "c", "password", "c-pass", "Dovra: C password");
  locked.lock();

  // What can be read is filled in; the rest stays empty.
  auto list = load();
  EXPECT_EQ(list, (std::vector<ConnectionConfig>{a, record("b", "B"), record("c", "C")}));

  // Open again by the time the page saves that list, with C deleted: B's
  // empty password was never read and keeps its entry; C's entry goes with C.
  locked.unlock();
  save({list[0], list[1]});
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"a", "password", "a-pass", "Dovra: A password"},
                                {"b", "password", "b-pass", "Dovra: B password"}}));
  list = load();
  EXPECT_EQ(list, (std::vector<ConnectionConfig>{a, record("b", "B", "b-pass")}));

  // Locked while B is deleted: its entry cannot be read, so it stays, until
  // a save that can read it finds it stale.
  locked.lock();
  save({a});
  locked.unlock();
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"a", "password", "a-pass", "Dovra: A password"},
                                {"b", "password", "b-pass", "Dovra: B password"}}));
  save({a});
  EXPECT_EQ(keyring_entries(store()),
            (std::vector<Entry>{{"a", "password", "a-pass", "Dovra: A password"}}));
}

}  // namespace
}  // namespace dovra
