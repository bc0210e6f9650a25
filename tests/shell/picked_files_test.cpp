/*
 * Tests which files a page may read or write through PickedFiles, and what those reads and writes
 * do on disk. Each test starts with an empty PickedFiles and a new directory holding only `sub`,
 * so no pick carries over to the next one. A pick is entered with allow as a path, a use and a
 * page number, and a later call must match on all three. Contents and modes after a write are
 * checked against the file system directly.
 */
#include "shell/picked_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace dovra::shell {
namespace {

namespace fs = std::filesystem;

class PickedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test runs that share the temp directory out of each other's files.
    dir_ = fs::temp_directory_path() / ("dovra-picked-" + std::to_string(rd()));
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Goes around PickedFiles, so a test can see the raw bytes of a file whatever the page may read.
  static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits and keeps the rest, so a regular file with rw-r--r-- gives 0644.
    return st.st_mode & 07777;
  }

  // Picked for both uses by page 1, the page of every call below unless a
  // test says otherwise.
  void pick(const fs::path& p) {
    picked_.allow(p.string(), FileUse::Read, kPage);
    picked_.allow(p.string(), FileUse::Write, kPage);
  }
  Status write(const fs::path& p, std::string_view bytes, bool secret = false) {
    return picked_.write(p.string(), bytes, kPage, secret);
  }
  Result<std::string> read(const fs::path& p) { return picked_.read_text(p.string(), kPage); }

  static constexpr std::uint64_t kPage = 1;
  fs::path dir_;
  PickedFiles picked_;
};

TEST_F(PickedFilesTest, OnlyChosenPathsInAnySpellingOfThem) {
  fs::path chosen = dir_ / "sub" / "out.csv";
  picked_.allow(chosen.string(), FileUse::Write, kPage);
  const std::string d = dir_.string();
  auto allowed = [this](const std::string& p) { return picked_.allowed(p, FileUse::Write, kPage); };
  EXPECT_TRUE(allowed(chosen.string()));
  EXPECT_TRUE(allowed(d + "/sub/./out.csv"));
  EXPECT_TRUE(allowed(d + "//sub//out.csv"));
  // `other` does not exist, so this spelling matches only when `..` is resolved without asking for
  // every part of the path.
  EXPECT_TRUE(allowed(d + "/other/../sub/out.csv"));
  EXPECT_FALSE(allowed(d + "/sub/out.csv.bak"));
  EXPECT_FALSE(allowed(d + "/sub"));
  // Resolves to `sub` itself, a directory that was not picked.
  EXPECT_FALSE(allowed(d + "/sub/out.csv/.."));
  EXPECT_FALSE(allowed("sub/out.csv"));
  EXPECT_FALSE(allowed(""));
  // Never becomes allowed, whatever the working directory.
  picked_.allow("relative.csv", FileUse::Write, kPage);
  EXPECT_FALSE(allowed("relative.csv"));
}

TEST_F(PickedFilesTest, APickServesItsDialogsUseForThePageThatAskedUntilThePageGoes) {
  fs::path opened = dir_ / "opened.json";
  fs::path saved = dir_ / "saved.json";
  std::ofstream(opened) << "[]";
  std::ofstream(saved) << "secret";
  picked_.allow(opened.string(), FileUse::Read, kPage);
  picked_.allow(saved.string(), FileUse::Write, kPage);

  EXPECT_EQ(*read(opened), "[]");
  auto overwrite = write(opened, "x");
  ASSERT_FALSE(overwrite.ok());
  EXPECT_EQ(overwrite.error(), "forbidden path: " + opened.string() +
                                   " (only files chosen in a save dialog may be written)");
  auto peek = read(saved);
  ASSERT_FALSE(peek.ok());
  EXPECT_EQ(peek.error(), "forbidden path: " + saved.string() +
                              " (only files chosen in an open dialog may be read)");
  // The refused write must not have emptied the file either.
  EXPECT_EQ(slurp(opened), "[]");

  // Another page (a reload) gets nothing of what this one picked, and a
  // dialog of the old page answering late gives the new one nothing either.
  EXPECT_FALSE(picked_.read_text(opened.string(), kPage + 1).ok());
  // The same path is now picked by the next page, for reading only; the write pick of page 1 must
  // not add to it.
  picked_.allow(saved.string(), FileUse::Read, kPage + 1);
  EXPECT_TRUE(picked_.allowed(saved.string(), FileUse::Read, kPage + 1));
  EXPECT_FALSE(picked_.allowed(saved.string(), FileUse::Write, kPage + 1));
  EXPECT_FALSE(picked_.allowed(saved.string(), FileUse::Read, kPage));

  // Ends the picks of both pages at once, not only those of the latest.
  picked_.forget_all();
  EXPECT_FALSE(read(opened).ok());
  EXPECT_FALSE(picked_.allowed(saved.string(), FileUse::Read, kPage + 1));
}

TEST_F(PickedFilesTest, AWriteKeepsTheModeOfTheFileItReplacesAndMakesSecretsPrivate) {
  // The mode of a new file depends on the umask, which belongs to the whole process: it is fixed
  // here so that 0666 becomes 0644, and put back after the loop.
  const mode_t mask = umask(022);
  struct Case {
    const char* name;
    int existing;  // the mode of the file before, or -1 for none
    bool secret;
    unsigned mode;
  };
  // A secret ends as 0600 even over a 0660 file; otherwise an old file keeps its mode and a new
  // one gets 0644.
  for (const Case& c :
       {Case{"new", -1, false, 0644}, Case{"new-secret", -1, true, 0600},
        Case{"private", 0600, false, 0600}, Case{"private-secret", 0600, true, 0600},
        Case{"shared", 0644, false, 0644}, Case{"group", 0660, true, 0600}}) {
    fs::path p = dir_ / c.name;
    if (c.existing >= 0) {
      std::ofstream(p) << "old";
      // chmod ignores the umask, so 0660 is set in full, where creating the file under 022 would
      // lose the group's write bit.
      ASSERT_EQ(chmod(p.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    pick(p);
    ASSERT_TRUE(write(p, "new", c.secret).ok()) << c.name;
    EXPECT_EQ(slurp(p), "new") << c.name;
    EXPECT_EQ(mode_of(p), c.mode) << c.name;
  }
  umask(mask);
  // Nothing is left beside the files.
  std::size_t entries = 0;
  // Adds one for each entry except `sub`; the six cases leave six files, so a leftover temporary
  // file would make seven.
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename() != "sub";
  EXPECT_EQ(entries, 6u);
}

TEST_F(PickedFilesTest, RefusesUnchosenFilesWithoutTouchingThem) {
  fs::path other = dir_ / "other.txt";
  auto w = write(other, "x");
  ASSERT_FALSE(w.ok());
  // rfind from position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(w.error().rfind("forbidden path: " + other.string(), 0), 0u) << w.error();
  EXPECT_FALSE(fs::exists(other));
  auto r = read("/etc/hostname");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("forbidden path: /etc/hostname", 0), 0u);
}

TEST_F(PickedFilesTest, WritesReplaceAndReadsDecodeUtf8) {
  fs::path p = dir_ / "sub" / "data.bin";
  pick(p);
  // The length is given because the text holds a zero byte, where a plain literal would end.
  std::string bytes("a\0b\xff\n", 5);
  // Longer than what follows, so a write that failed to cut the old content would leave a tail.
  ASSERT_TRUE(write(p, "an older, longer content").ok());
  ASSERT_TRUE(write(p, bytes).ok());
  EXPECT_EQ(slurp(p), bytes);
  auto text = read(p);
  ASSERT_TRUE(text.ok()) << text.error();
  // The invalid byte 0xff becomes the three bytes of U+FFFD, so 5 bytes turn into 7.
  EXPECT_EQ(*text, std::string("a\0b\xEF\xBF\xBD\n", 7));

  ASSERT_TRUE(write(p, "plain \xE2\x9C\x93").ok());
  EXPECT_EQ(*read(p), "plain \xE2\x9C\x93");
  ASSERT_TRUE(write(p, "").ok());
  EXPECT_EQ(*read(p), "");
}

TEST_F(PickedFilesTest, AChosenPathThatCannotBeWrittenFailsWithTheSystemText) {
  fs::path p = dir_ / "missing-dir" / "x.txt";
  // The pick itself does not need the directory to exist; the error must come from the write.
  pick(p);
  auto w = write(p, "x");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("No such file or directory"), std::string::npos) << w.error();
  auto r = read(p);
  ASSERT_FALSE(r.ok());
}

}  // namespace
}  // namespace dovra::shell
