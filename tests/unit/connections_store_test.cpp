/*
 * Checks loading and saving of the connection list against real files: the text written, what a
 * damaged file still yields, permissions, and that a failed step leaves existing data alone. The
 * fixture gives each test its own temporary directory, a host that points into it, and a session
 * bus where nothing answers. The last test goes through App and the command table; the others call
 * the persistence functions directly. Environment, umask, signal handling and file size limit
 * belong to the whole process, so these tests cannot share one with tests running at the same
 * time.
 */
#include "persistence/connections_store.hpp"
#include "commands/command_table.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "persistence/secret_store.hpp"
#include "support/fake_host.hpp"
#include "support/files.hpp"
#include "support/session_bus.hpp"

namespace dovra {
namespace {

namespace fs = std::filesystem;
using models::ConnectionConfig;
using models::SshTunnelConfig;
using testing::FakeHost;

using testing::read_file;
using testing::write_file;

// The mask drops the file type but keeps the setuid, setgid and sticky bits with the permissions,
// so a stray special bit fails a comparison with 0700 or 0600 too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The password stays empty, so there is no secret to store and a save of such a record succeeds
// without a keyring.
ConnectionConfig record(std::string id, std::string name) {
  ConnectionConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.db_type = "postgresql";
  c.host = "db.example";
  c.port = 5432;
  c.username = "app";
  c.database = "main";
  return c;
}

// Leaves the tunnel's password and passphrase unset, so the record still has no secret. The path
// of the private key does not count as one and is written to the file as it is.
ConnectionConfig with_tunnel(ConnectionConfig c) {
  SshTunnelConfig t;
  t.enabled = true;
  t.host = "bastion";
  t.port = 22;
  t.username = "ops";
  t.auth_method = "key";
  t.private_key_path = "/home/ops/.ssh/id_ed25519";
  c.ssh_tunnel = t;
  return c;
}

// File behaviour of the store. These tests never reach a keyring (not even a
// developer's own desktop one): the session bus points nowhere, which is also
// how a desktop without a keyring looks.
class ConnectionsStore : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so root_ is still valid here.
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return dir_ / "connections.json"; }

  // The order of these members matters: the bus address changes before the host is made, and dir_
  // and host_ are each built from the member before. Destruction runs in reverse, so the old
  // address comes back last.
  testing::SessionBusAddress no_keyring_{testing::kNoSessionBus};
  fs::path root_ = testing::make_temp_dir("dovra-store");
  // Only a path: neither level below root_ is created here, which lets the tests see what the
  // store creates itself.
  fs::path dir_ = root_ / "share" / "dev.dovra.app";
  FakeHost host_{dir_};
};

TEST_F(ConnectionsStore, NoFileGivesAnEmptyListAndCreatesOnlyThePrivateDirectory) {
  auto list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(mode_of(dir_), 0700u);
  // The store had to create this level as well, and it must be just as private as the one below.
  EXPECT_EQ(mode_of(dir_.parent_path()), 0700u);
  EXPECT_TRUE(fs::is_empty(dir_));

  auto path = persistence::get_connections_file(host_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, file());
}

TEST_F(ConnectionsStore, AnEmptyListIsWrittenAsTwoCharacters) {
  ASSERT_TRUE(persistence::save(host_, {}));
  EXPECT_EQ(read_file(file()), "[]");
  auto list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
}

TEST_F(ConnectionsStore, WritesThePrettyLayoutWithNullsAndPlainUtf8) {
  auto a = with_tunnel(record("id-1", "Zoë \"prod\" ✓"));
  auto b = record("id-2", "local");
  b.db_type = "sqlite";
  b.filename = "/data/app.db";
  ASSERT_TRUE(persistence::save(host_, {a, b}));
  // The whole text is compared, which fixes the key order, the indent of two spaces and the
  // missing newline at the end as well.
  EXPECT_EQ(read_file(file()), R"([
  {
    "id": "id-1",
    "name": "Zoë \"prod\" ✓",
    "db_type": "postgresql",
    "host": "db.example",
    "port": 5432,
    "username": "app",
    "password": "",
    "database": "main",
    "filename": null,
    "ssh_tunnel": {
      "enabled": true,
      "host": "bastion",
      "port": 22,
      "username": "ops",
      "auth_method": "key",
      "password": null,
      "private_key_path": "/home/ops/.ssh/id_ed25519",
      "passphrase": null
    }
  },
  {
    "id": "id-2",
    "name": "local",
    "db_type": "sqlite",
    "host": "db.example",
    "port": 5432,
    "username": "app",
    "password": "",
    "database": "main",
    "filename": "/data/app.db",
    "ssh_tunnel": null
  }
])");
  auto list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<ConnectionConfig>{a, b}));
}

TEST_F(ConnectionsStore, ExtraKeysAreDroppedAndMissingOptionalsComeBackAsNull) {
  fs::create_directories(dir_);
  write_file(file(), R"(  [{"id":"x","name":"n","db_type":"mysql","host":"h","port":3306,
    "username":"u","password":"","database":"d","color":"red","tags":[1,2]}]  )");
  auto list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].filename.has_value());
  EXPECT_FALSE((*list)[0].ssh_tunnel.has_value());
  // The loaded records have no place for unknown keys, so writing the list back loses color and
  // tags for good, while the absent optionals appear as explicit nulls.
  ASSERT_TRUE(persistence::save(host_, *list));
  std::string text = read_file(file());
  EXPECT_EQ(text.find("color"), std::string::npos) << text;
  EXPECT_EQ(text.find("tags"), std::string::npos) << text;
  EXPECT_NE(text.find("\"filename\": null,\n    \"ssh_tunnel\": null\n  }\n]"), std::string::npos)
      << text;
}

// How much of the file is usable, not whether load() succeeds: it succeeds in all three cases.
// ParseError still yields the records that can be read; ReadError means the bytes are not UTF-8
// and yields none.
enum class Outcome { Loads, ParseError, ReadError };

struct LoadCase {
  const char* name;
  std::string text;
  Outcome outcome;
  // ParseError: a part of the reader's description; ReadError: the whole text.
  const char* expected = "";
  // The ids of the records that load.
  std::vector<std::string> readable = {};
};

std::vector<std::string> ids_of(const std::vector<ConnectionConfig>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

// A file that is not one whole valid list is left exactly as it is; the load
// answers the records that can be read and says why the rest could not.
TEST_F(ConnectionsStore, AFileNotReadWholeGivesItsReadableRecordsAndTheReason) {
  const std::string good =
      R"({"id":"a","name":"n","db_type":"postgresql","host":"h","port":5432,"username":"u","password":"","database":"d"})";
  const std::string second =
      R"({"id":"c","name":"n","db_type":"mysql","host":"h","port":3306,"username":"u","password":"","database":"d"})";
  // Must outlive the cases below, whose expected fields point into it.
  const std::string bad_utf8 = "Failed to read connections: stream did not contain valid UTF-8";
  // A bad record costs only itself: with port 70000 in b, the records a and c around it still
  // load. A cut costs what follows it: 40 characters of the second record end just after the quote
  // that opens its host key, so only a is left. The last row is both cut and invalid UTF-8, and
  // the UTF-8 error is the one reported.
  const LoadCase cases[] = {
      {"zero bytes", "", Outcome::ParseError, "end of input"},
      {"blanks after the array", "[]  \n\t\r\n\n", Outcome::Loads},
      {"junk after the array", "[" + good + "] x", Outcome::ParseError, "at line 1 column ", {"a"}},
      {"port out of range in one record",
       "[" + good + ",\n" +
           R"({"id":"b","name":"n","db_type":"postgresql","host":"h","port":70000,"username":"u","password":"","database":"d"})" +
           ",\n" + second + "]",
       Outcome::ParseError, "invalid value: integer `70000`, expected u16 at line 2 ", {"a", "c"}},
      {"missing db_type in one record",
       "[" + good + ",\n" +
           R"({"id":"b","name":"n","host":"h","port":5432,"username":"u","password":"","database":"d"})" +
           "]",
       Outcome::ParseError, "missing field `db_type` at line 2 ", {"a"}},
      {"cut short inside the second record", "[" + good + ",\n" + second.substr(0, 40),
       Outcome::ParseError, " at line 2 column ", {"a"}},
      {"not a list", "{}", Outcome::ParseError, "expected a sequence"},
      {"invalid UTF-8 byte", "[\"\xff\"]", Outcome::ReadError, bad_utf8.c_str()},
      {"overlong UTF-8", "[\"\xc0\xaf\"]", Outcome::ReadError, bad_utf8.c_str()},
      {"UTF-8 surrogate", "[\"\xed\xa0\x80\"]", Outcome::ReadError, bad_utf8.c_str()},
      {"cut UTF-8 sequence", "[\"\xe2\x82", Outcome::ReadError, bad_utf8.c_str()},
  };
  fs::create_directories(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.text);
    // New for each case, so an empty text afterwards means that this load gave no reason.
    std::string why;
    auto list = persistence::load(host_, &why);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(ids_of(*list), c.readable);
    if (c.outcome == Outcome::Loads) {
      EXPECT_EQ(why, "");
      continue;
    }
    if (c.outcome == Outcome::ReadError) {
      EXPECT_EQ(why, c.expected);
    } else {
      // The reader's own description, whole, after the prefix.
      auto reader = models::parse_connection_configs(c.text);
      ASSERT_FALSE(reader);
      EXPECT_EQ(why, "Failed to parse connections: " + reader.error());
      EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    }
    // A file that cannot be read is left exactly as it was.
    EXPECT_EQ(read_file(file()), c.text);
  }
}

// Sorted because a directory is listed in no particular order, and the callers compare and index
// the result.
std::vector<fs::path> names_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The next save keeps the unreadable file whole under a name with the time
// and writes the list beside it; a file it can read is replaced as ever.
TEST_F(ConnectionsStore, ASaveSetsAnUnreadableFileAsideWholeFirst) {
  // Record a is complete and b breaks off inside its second key, so a load can save a but not b.
  const std::string cut =
      "[\n  {\"id\": \"a\", \"name\": \"A\", \"db_type\": \"sqlite\", \"host\": \"\", \"port\": 0,\n"
      "   \"username\": \"\", \"password\": \"\", \"database\": \"\"},\n  {\"id\": \"b\", \"na";
  fs::create_directories(dir_);
  write_file(file(), cut);
  std::string why;
  auto list = persistence::load(host_, &why);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(ids_of(*list), std::vector<std::string>{"a"});
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(why.rfind("Failed to parse connections: ", 0), 0u) << why;

  // Saves what a page would: the record that could be read plus a new one. What remains of b then
  // exists only in the file set aside.
  list->push_back(record("n", "new"));
  ASSERT_TRUE(persistence::save(host_, *list));
  auto names = names_in(dir_);
  ASSERT_EQ(names.size(), 2u);
  // Relies on the set-aside name sorting after connections.json.
  EXPECT_EQ(names[0], "connections.json");
  EXPECT_EQ(names[1].string().rfind(persistence::kSetAsidePrefix, 0), 0u) << names[1];
  EXPECT_EQ(read_file(dir_ / names[1]), cut);
  // Otherwise the reason from the first load would still be there and the check for an empty text
  // would fail.
  why.clear();
  auto again = persistence::load(host_, &why);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(why, "");
  EXPECT_EQ(ids_of(*again), (std::vector<std::string>{"a", "n"}));

  // Readable now: replaced in place, nothing more set aside.
  ASSERT_TRUE(persistence::save(host_, {record("n", "new")}));
  EXPECT_EQ(names_in(dir_), names);
}

TEST_F(ConnectionsStore, AFileThatIsADirectoryIsNeitherReadNorReplaced) {
  fs::create_directories(file());
  write_file(file() / "inside", "kept");
  std::string why;
  auto list = persistence::load(host_, &why);
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(why, "Failed to read connections: Is a directory (os error 21)");
  // The load answers an empty list and a reason, but the save has to fail: it may write only once
  // the unreadable entry is out of the way, and here that cannot be done.
  auto saved = persistence::save(host_, {record("a", "a")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Failed to write connections: the file could not be read and could "
                                "not be set aside: ",
                                0),
            0u)
      << saved.error();
  EXPECT_EQ(read_file(file() / "inside"), "kept");
}

TEST_F(ConnectionsStore, DataDirectoryFailuresTouchNothing) {
  host_.data_dir_error = "no home directory is known";
  // The two calls return different result types, so each round takes just the error text: load
  // first, then save.
  for (int i = 0; i < 2; ++i) {
    auto r = i == 0 ? persistence::load(host_).take_error().text
                    : persistence::save(host_, {record("a", "a")}).take_error().text;
    EXPECT_EQ(r, "Failed to get app data dir: no home directory is known");
  }
  // Looks one level above the data directory, so not even the share directory may have been
  // created.
  EXPECT_FALSE(fs::exists(dir_.parent_path()));

  // A parent that is a plain file: fails as root too.
  host_.data_dir_error.reset();
  write_file(root_ / "share", "not a directory");
  auto loaded = persistence::load(host_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Failed to create app dir: Not a directory (os error 20)");
  auto saved = persistence::save(host_, {record("a", "a")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create app dir: Not a directory (os error 20)");
  EXPECT_EQ(read_file(root_ / "share"), "not a directory");
}

// Holds the size limit of files this process writes for its lifetime, so the
// write fails part-way like on a full disk (root is bound by it too).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG (27) instead, so this must come before the limit is
    // lowered.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    // Lowers only the soft limit. A process without privileges can raise that again up to the hard
    // limit, which the destructor depends on; a lowered hard limit would stay.
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // The limit goes back first, so the default signal action is never in force together with the
  // small limit.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(ConnectionsStore, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(persistence::save(host_, {record("a", "first")}));
  const std::string before = read_file(file());
  std::vector<ConnectionConfig> bigger;
  // Twenty records with tunnels are far more than the 64 bytes allowed below, so the write cannot
  // complete.
  for (int i = 0; i < 20; ++i) bigger.push_back(with_tunnel(record(std::to_string(i), "second")));
  Status saved = ok_status();
  {
    // Covers the save alone: the limit binds the whole process, and test output sent to a file
    // would run into it too.
    FileSizeLimit limit(64);
    saved = persistence::save(host_, bigger);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write connections: File too large (os error 27)");
  EXPECT_EQ(read_file(file()), before);
  // No half-written file is left beside it.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"connections.json"});

  auto list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, std::vector<ConnectionConfig>{record("a", "first")});
}

TEST_F(ConnectionsStore, TheFileIsPrivateWhateverItWasBefore) {
  fs::create_directories(dir_);
  write_file(file(), "[]");
  fs::permissions(file(), fs::perms(0644));
  // With a umask of 0 the system removes no permission bits, so the 0600 below has to come from
  // the store. The 0644 set before shows that the old file's mode is not carried over.
  mode_t old_umask = ::umask(0);
  auto saved = persistence::save(host_, {record("a", "a")});
  ::umask(old_umask);
  // Checked only after the umask is back, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(file()), 0600u);
}

// With no keyring the list still saves and loads; only the secrets are lost,
// never written in the clear, and the page is told.
TEST_F(ConnectionsStore, WithoutAKeyringSecretsAreNeverWrittenToTheFile) {
  auto a = with_tunnel(record("a", "a"));
  // All three values contain the word "secret", so one search of the file covers them all.
  a.password = "db-secret";
  a.ssh_tunnel->password = "ssh-secret";
  a.ssh_tunnel->passphrase = "key-secret";
  auto saved = persistence::save(host_, {a, record("b", "b")});
  // A failed result does not mean here that nothing was written: the file holds the list, and the
  // error tells only of the lost secrets.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Connections saved, but the passwords could not be stored: the "
                                "desktop keyring is not available (",
                                0),
            0u)
      << saved.error();
  std::string text = read_file(file());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;

  auto list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list,
            (std::vector<ConnectionConfig>{persistence::without_secrets(a), record("b", "b")}));

  // Nothing to keep secret: nothing to complain about.
  EXPECT_TRUE(persistence::save(host_, *list));

  // A secret still in the file in the clear is given to the page as it is.
  std::string clear = read_file(file());
  const std::string blank = "\"password\": \"\"";
  // Replaces the first match, which belongs to record a: it comes first in the file, and its own
  // password stands before its tunnel.
  clear.replace(clear.find(blank), blank.size(), "\"password\": \"old-clear\"");
  write_file(file(), clear);
  list = persistence::load(host_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)[0].password, "old-clear");
}

TEST_F(ConnectionsStore, CommandsReadAndReplaceTheWholeList) {
  App app(host_, command_table());
  auto a = testing::call(app, "load_connections");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "[]");

  Json list = Json::array({Json(with_tunnel(record("a", "one"))), Json(record("b", "two"))});
  a = testing::call(app, "save_connections", Json{{"connections", list}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  const std::string written = read_file(file());

  a = testing::call(app, "load_connections");
  // A file read whole is answered with the bare list. One read in part is answered with an object
  // holding connections and error, so a caller has to tell the two shapes apart.
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json(), list);

  // A file not read whole: the records that could be read, and why.
  const std::string whole = read_file(file());
  // Ends the file just before the id of b, inside its opened object, so a is still complete.
  write_file(file(), whole.substr(0, whole.find("\"id\": \"b\"")));
  a = testing::call(app, "load_connections");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json()["connections"], Json::array({list[0]}));
  EXPECT_EQ(a.json()["error"].get<std::string>().rfind("Failed to parse connections: ", 0), 0u)
      << a.text;
  // Puts the full text back, so that the last check can compare the file with what the first save
  // wrote.
  write_file(file(), whole);

  // A list the shell cannot read never reaches the file.
  Json bad = list;
  // Above 65535, the largest u16. The error names the argument, so the list is refused while the
  // arguments are read, before the store is asked to save.
  bad[1]["port"] = 70000;
  a = testing::call(app, "save_connections", Json{{"connections", bad}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text,
            "invalid args `connections` for command `save_connections`: invalid value: integer "
            "`70000`, expected u16");
  EXPECT_EQ(read_file(file()), written);
}

}  // namespace
}  // namespace dovra
