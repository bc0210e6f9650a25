/*
 * Drives the shell's file reads and writes, and the reading of a call's body, against real files
 * and streams. The fixture registers the facilities and grants their names; a test then prepares
 * files, allows a path for one use and one page, and sends the call through call(), which waits
 * for the answer. Checks cover both the answer's text and what is left on disk: contents, modes,
 * links and stray files. The link tests give files to other users and so need to run as root.
 */
#include "shell/file_facilities.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "shell/ipc_bridge.hpp"
#include "support/fake_host.hpp"

namespace dovra::shell {
namespace {

namespace fs = std::filesystem;
using dovra::testing::Answer;
using dovra::testing::CapturingResponder;
using namespace std::chrono_literals;

class FileFacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dovra::testing::make_temp_dir("dovra-facilities-");
    add_file_facilities(facilities_, picked_, tasks_);
    for (const char* name :
         {"plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:fs|write_file"})
      facilities_.grant(name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Calls the facility as the bridge does, on this thread, and hands back
  // how long the call held it and the answer (waited for off it).
  // `bytes` are what the call carries after its text: a write's contents.
  std::pair<std::chrono::milliseconds, Answer> call(const std::string& name, Json args,
                                                    std::optional<std::string> bytes = {}) {
    auto responder = std::make_shared<CapturingResponder>();
    auto answer = responder->future();
    auto start = std::chrono::steady_clock::now();
    // The time covers handle() and not the wait for the answer, so held shows whether the file
    // work blocked the caller. The responder is shared because the answer may come from another
    // thread after handle() has returned.
    facilities_.handle(FacilityCall{name, std::move(args), std::move(bytes), responder, kPage});
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << name;
    return {held, answer.get()};
  }

  // Goes into both the permission and the call, so the two belong to the same page.
  static constexpr std::uint64_t kPage = 7;
  fs::path dir_;
  PickedFiles picked_;
  Facilities facilities_;
  // Declared last and therefore destroyed first, while the facilities and picked files it was
  // registered with still exist.
  TaskPool tasks_;
};

TEST_F(FileFacilitiesTest,
       ReadsOfAFifoAFileOverTheLimitOrADirectoryAnswerAnErrorOffTheCallingThread) {
  fs::path fifo = dir_ / "pipe.sql";
  // Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so a
  // read that did not check the file type first would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path large = dir_ / "large.sql";
  std::ofstream(large).close();
  fs::resize_file(large, kMaxFileRead + 1);  // sparse: nothing is written
  fs::path limit = dir_ / "limit.sql";
  std::ofstream(limit).close();
  fs::resize_file(limit, kMaxFileRead);
  struct Case {
    fs::path path;
    std::optional<std::string> error;
  };
  for (const Case& c :
       {Case{fifo, fifo.string() + " is not a regular file"},
        Case{large, large.string() + " is too large: files of up to 16 MiB can be read"},
        Case{dir_, dir_.string() + " is not a regular file"}, Case{limit, std::nullopt}}) {
    picked_.allow(c.path.string(), FileUse::Read, kPage);
    auto [held, answer] = call("plugin:fs|read_text_file", Json{{"path", c.path.string()}});
    EXPECT_LT(held, 100ms) << c.path;
    if (c.error) {
      EXPECT_FALSE(answer.ok) << c.path;
      EXPECT_EQ(answer.text, *c.error);
    } else {
      ASSERT_TRUE(answer.ok) << answer.text;
      // The file is all zero bytes, which JSON carries as escapes, so the size is compared after
      // decoding.
      EXPECT_EQ(answer.json().get<std::string>().size(), kMaxFileRead);
    }
  }
}

TEST_F(FileFacilitiesTest, ASecretTextIsWrittenPrivateAndAWriteOverTheLimitLeavesTheFile) {
  fs::path p = dir_ / "export.json";
  picked_.allow(p.string(), FileUse::Write, kPage);
  auto [held, answer] =
      call("plugin:fs|write_text_file", Json{{"path", p.string()}, {"secret", true}}, "{}");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The file is new here, so there is no earlier mode to narrow: the secret flag has to yield
  // exactly 0600.
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  auto [held2, refused] = call("plugin:fs|write_text_file", Json{{"path", p.string()}},
                               std::string(kMaxFileWrite + 1, 'x'));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, p.string() + " would be too large: files of up to 64 MiB can be written");
  // A write without bytes is refused and never empties the file.
  for (const char* name : {"plugin:fs|write_text_file", "plugin:fs|write_file"}) {
    auto [held3, missing] = call(name, Json{{"path", p.string()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, std::string(name) + " needs the file's bytes");
  }
  // Still the two bytes of {} from the first write, after one refusal for size and two for missing
  // bytes.
  EXPECT_EQ(fs::file_size(p), 2u);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Nothing but `names` is left in `dir`: no temporary file stays behind.
void expect_only(const fs::path& dir, std::set<std::string> names) {
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
  EXPECT_EQ(found, names) << dir;
}

TEST_F(FileFacilitiesTest, AFileHoldingPasswordsKeepsOnlyItsOwnersBitsOfTheModeItReplaces) {
  // A fixed umask keeps the test independent of the one it was started with. It belongs to the
  // whole process, so it is put back at the end.
  const mode_t mask = umask(022);
  struct Case {
    const char* name;
    unsigned before;
    unsigned after;
  };
  // The new mode is the old one masked with 0700: 0660 gives 0600, 0444 gives 0400 and 0750 gives
  // 0700. No right is added, and those of group and others go.
  for (const Case& c : {Case{"shared.json", 0644, 0600}, Case{"group.json", 0660, 0600},
                        Case{"everyone.json", 0666, 0600}, Case{"read-only.json", 0444, 0400},
                        Case{"owner-exec.json", 0750, 0700}}) {
    fs::path p = dir_ / c.name;
    std::ofstream(p) << "old";
    ASSERT_EQ(chmod(p.c_str(), c.before), 0);
    picked_.allow(p.string(), FileUse::Write, kPage);
    auto [held, answer] =
        call("plugin:fs|write_text_file", Json{{"path", p.string()}, {"secret", true}}, "[1]");
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.text;
    EXPECT_EQ(slurp(p), "[1]") << c.name;
    EXPECT_EQ(mode_of(p), c.after) << c.name;
  }
  umask(mask);
}

TEST_F(FileFacilitiesTest, AWriteThroughALinkWritesTheFileItNamesAndKeepsTheLink) {
  // The link and its target in different directories, named relatively and
  // through a second link, the last one dangling.
  fs::create_directories(dir_ / "links");
  fs::create_directories(dir_ / "data");
  fs::path real = dir_ / "data" / "real.json";
  // Longer than each replacement, so a write that did not cut the file short would leave a visible
  // tail.
  std::ofstream(real) << "old bytes, longer than the new";
  // Differs from the 0600 of a secret write and from the usual 0644 of a new file, so the check
  // below shows that the old mode was carried over.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  // A relative target is resolved from the folder of the link, not from the working directory:
  // from links, ../data/real.json is data/real.json.
  fs::create_symlink("../data/real.json", dir_ / "links" / "link.json");
  fs::create_symlink("link.json", dir_ / "links" / "again.json");
  fs::create_symlink("../data/new.json", dir_ / "links" / "dangling.json");
  struct Case {
    const char* link;
    fs::path target;
    const char* bytes;
  };
  for (const Case& c : {Case{"link.json", real, "[1]"}, Case{"again.json", real, "[2]"},
                        Case{"dangling.json", dir_ / "data" / "new.json", "[3]"}}) {
    fs::path link = dir_ / "links" / c.link;
    picked_.allow(link.string(), FileUse::Write, kPage);
    auto [held, answer] = call("plugin:fs|write_file", Json{{"path", link.string()}}, c.bytes);
    ASSERT_TRUE(answer.ok) << c.link << ": " << answer.text;
    EXPECT_TRUE(fs::is_symlink(link)) << c.link;
    EXPECT_EQ(slurp(c.target), c.bytes) << c.link;
  }
  EXPECT_EQ(fs::read_symlink(dir_ / "links" / "link.json"), "../data/real.json");
  EXPECT_EQ(mode_of(real), 0640u);
  expect_only(dir_ / "links", {"link.json", "again.json", "dangling.json"});
  expect_only(dir_ / "data", {"real.json", "new.json"});

  // A loop of links is refused and leaves everything as it was.
  fs::create_symlink("loop-b", dir_ / "links" / "loop-a");
  fs::create_symlink("loop-a", dir_ / "links" / "loop-b");
  fs::path loop = dir_ / "links" / "loop-a";
  picked_.allow(loop.string(), FileUse::Write, kPage);
  auto [held, refused] = call("plugin:fs|write_file", Json{{"path", loop.string()}}, "x");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("Failed to write " + loop.string()), std::string::npos)
      << refused.text;
  EXPECT_TRUE(fs::is_symlink(loop));
}

// Gives a link the owner another account would give it by making it.
void plant(const fs::path& target, const fs::path& link, uid_t owner) {
  fs::create_symlink(target, link);
  // lchown changes the link itself; chown would follow it and give away the target.
  ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link << ": the tests run as root";
}

// A folder with this mode and owner, as a shared /tmp is.
fs::path folder(const fs::path& p, mode_t mode, uid_t owner) {
  fs::create_directories(p);
  EXPECT_EQ(chown(p.c_str(), owner, owner), 0) << p;
  // Set explicitly because the umask would strip bits such as others' write from a folder's
  // creation mode.
  EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
  return p;
}

std::string refusal(const fs::path& link) {
  return "Refusing to write through the symbolic link " + link.string() +
         ": it belongs to another user and sits in a folder that everyone can write to";
}

constexpr uid_t kOther = 65534;  // nobody
// A second foreign user, so that a link can belong to neither the writer nor the folder's owner
// when that owner is foreign too.
constexpr uid_t kThird = 65533;

TEST_F(FileFacilitiesTest, ALinkIsFollowedOnlyWhereTheProtectedLinksRuleFollowsIt) {
  const uid_t me = geteuid();
  fs::path victims = folder(dir_ / "private", 0700, me);
  struct Case {
    const char* name;
    mode_t mode;  // of the folder holding the link
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  // A link is refused when its folder is both sticky and writable by everyone and its owner is
  // neither the writer nor the folder's owner. Changing one condition lets it through: 0777 lacks
  // the sticky bit, 01775 lacks write for others, and in the two middle cases an owner matches.
  for (const Case& c :
       {Case{"planted", 01777, me, kOther, false},
        Case{"planted-in-anothers", 01777, kOther, kThird, false},
        Case{"users-own", 01777, me, me, true}, Case{"folder-owners", 01777, kOther, kOther, true},
        Case{"not-sticky", 0777, me, kOther, true},
        Case{"not-writable-by-all", 01775, me, kOther, true}}) {
    fs::path shared = folder(dir_ / c.name, c.mode, c.folder_owner);
    fs::path victim = victims / (std::string(c.name) + ".keys");
    std::ofstream(victim) << "keep";
    fs::path link = shared / "export.json";
    plant(victim, link, c.link_owner);
    picked_.allow(link.string(), FileUse::Write, kPage);
    auto [held, answer] = call("plugin:fs|write_text_file", Json{{"path", link.string()}}, "[1]");
    if (c.followed) {
      EXPECT_TRUE(answer.ok) << c.name << ": " << answer.text;
      EXPECT_EQ(slurp(victim), "[1]") << c.name;
    } else {
      EXPECT_FALSE(answer.ok) << c.name;
      EXPECT_EQ(answer.text, refusal(link)) << c.name;
      EXPECT_EQ(slurp(victim), "keep") << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    expect_only(shared, {"export.json"});
  }
}

TEST_F(FileFacilitiesTest, EveryLinkOfAChainAndOfItsFoldersMeetsTheRule) {
  const uid_t me = geteuid();
  fs::path victims = folder(dir_ / "private", 0700, me);
  std::ofstream(victims / "authorized_keys") << "keep";
  fs::path shared = folder(dir_ / "shared", 01777, me);
  fs::path mine = folder(dir_ / "mine", 0755, me);
  // The user's own link, relative, to a link planted in the shared folder.
  plant(victims / "authorized_keys", shared / "planted.json", kOther);
  // The first hop passes, since the link is the user's own in a folder that others cannot write
  // to; it leads to the planted link, where the write has to stop.
  plant("../shared/planted.json", mine / "chain.json", me);
  // A planted link to a file not there yet, and one to a folder.
  plant(victims / "new-file", shared / "dangling.json", kOther);
  plant(victims, shared / "dir", kOther);
  struct Case {
    fs::path written;
    fs::path refused_at;
  };
  // refused_at is the link that breaks the rule and not always the path asked for: for
  // shared/dir/authorized_keys it is the folder link in the middle.
  for (const Case& c : {Case{mine / "chain.json", shared / "planted.json"},
                        Case{shared / "dangling.json", shared / "dangling.json"},
                        Case{shared / "dir" / "authorized_keys", shared / "dir"}}) {
    picked_.allow(c.written.string(), FileUse::Write, kPage);
    auto [held, answer] =
        call("plugin:fs|write_text_file", Json{{"path", c.written.string()}}, "[1]");
    EXPECT_FALSE(answer.ok) << c.written;
    EXPECT_EQ(answer.text, refusal(c.refused_at));
  }
  EXPECT_EQ(slurp(victims / "authorized_keys"), "keep");
  expect_only(victims, {"authorized_keys"});
  expect_only(shared, {"planted.json", "dangling.json", "dir"});
  expect_only(mine, {"chain.json"});
}

TEST_F(FileFacilitiesTest, AFileWhoseNameIsNearTheLimitIsWritten) {
  // 255 bytes is the longest name a file may have, also in two-byte
  // characters.
  std::string accents = "n";
  while (accents.size() < 255) accents += "\xC3\xA9";  // é
  for (const std::string& name : {std::string(255, 'n'), std::string(251, 'n') + ".csv", accents}) {
    ASSERT_EQ(name.size(), 255u);
    fs::path p = dir_ / name;
    picked_.allow(p.string(), FileUse::Write, kPage);
    // The first write creates the file and the second replaces it. A temporary name made by adding
    // to the target's name would pass 255 bytes in either case.
    for (const char* bytes : {"first", "second"}) {
      auto [held, answer] = call("plugin:fs|write_file", Json{{"path", p.string()}}, bytes);
      ASSERT_TRUE(answer.ok) << name.size() << ": " << answer.text;
      EXPECT_EQ(slurp(p), bytes);
    }
    fs::remove(p);
  }
  expect_only(dir_, {});
}

// Runs the main loop until the body is read.
Result<std::string> read_body(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  // The bytes object takes over the string without copying it; the callback deletes the string
  // when the last reference goes.
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  std::optional<Result<std::string>> out;
  // out is captured by reference, so this function must stay until the callback has run; the loop
  // below does that.
  read_call_body(stream, [&out](Result<std::string> r) { out = std::move(r); });
  g_object_unref(stream);
  while (!out) g_main_context_iteration(nullptr, TRUE);
  return std::move(*out);
}

TEST(CallBodyTest, ABodyOverTheLimitIsRefusedWithItsText) {
  auto small = read_body("{\"cmd\":\"x\"}");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, "{\"cmd\":\"x\"}");
  // The limit is inclusive. Spaces will do as content, since the body is measured here and not
  // parsed.
  auto at_limit = read_body(std::string(kMaxCallBody, ' '));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size(), kMaxCallBody);
  auto over = read_body(std::string(kMaxCallBody + 1, ' '));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kCallTooLarge);
}

}  // namespace
}  // namespace dovra::shell
