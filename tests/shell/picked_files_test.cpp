#include "shell/picked_files.hpp"

#include <gtest/gtest.h>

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
    dir_ = fs::temp_directory_path() / ("dovra-picked-" + std::to_string(rd()));
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
  PickedFiles picked_;
};

TEST_F(PickedFilesTest, OnlyChosenPathsInAnySpellingOfThem) {
  fs::path chosen = dir_ / "sub" / "out.csv";
  picked_.allow(chosen.string());
  const std::string d = dir_.string();
  EXPECT_TRUE(picked_.allowed(chosen.string()));
  EXPECT_TRUE(picked_.allowed(d + "/sub/./out.csv"));
  EXPECT_TRUE(picked_.allowed(d + "//sub//out.csv"));
  EXPECT_TRUE(picked_.allowed(d + "/other/../sub/out.csv"));
  EXPECT_FALSE(picked_.allowed(d + "/sub/out.csv.bak"));
  EXPECT_FALSE(picked_.allowed(d + "/sub"));
  EXPECT_FALSE(picked_.allowed(d + "/sub/out.csv/.."));
  EXPECT_FALSE(picked_.allowed("sub/out.csv"));
  EXPECT_FALSE(picked_.allowed(""));
  picked_.allow("relative.csv");  // never becomes allowed, whatever the working directory
  EXPECT_FALSE(picked_.allowed("relative.csv"));
}

TEST_F(PickedFilesTest, RefusesUnchosenFilesWithoutTouchingThem) {
  fs::path other = dir_ / "other.txt";
  auto w = picked_.write(other.string(), "x");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("forbidden path: " + other.string(), 0), 0u) << w.error();
  EXPECT_FALSE(fs::exists(other));
  auto r = picked_.read_text("/etc/hostname");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("forbidden path: /etc/hostname", 0), 0u);
}

TEST_F(PickedFilesTest, WritesReplaceAndReadsDecodeUtf8) {
  fs::path p = dir_ / "sub" / "data.bin";
  picked_.allow(p.string());
  std::string bytes("a\0b\xff\n", 5);
  ASSERT_TRUE(picked_.write(p.string(), "an older, longer content").ok());
  ASSERT_TRUE(picked_.write(p.string(), bytes).ok());
  EXPECT_EQ(slurp(p), bytes);
  auto text = picked_.read_text(p.string());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, std::string("a\0b\xEF\xBF\xBD\n", 7));

  ASSERT_TRUE(picked_.write(p.string(), "plain \xE2\x9C\x93").ok());
  EXPECT_EQ(*picked_.read_text(p.string()), "plain \xE2\x9C\x93");
  ASSERT_TRUE(picked_.write(p.string(), "").ok());
  EXPECT_EQ(*picked_.read_text(p.string()), "");
}

TEST_F(PickedFilesTest, AChosenPathThatCannotBeWrittenFailsWithTheSystemText) {
  fs::path p = dir_ / "missing-dir" / "x.txt";
  picked_.allow(p.string());
  auto w = picked_.write(p.string(), "x");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().find("No such file or directory"), std::string::npos) << w.error();
  auto r = picked_.read_text(p.string());
  ASSERT_FALSE(r.ok());
}

}  // namespace
}  // namespace dovra::shell
