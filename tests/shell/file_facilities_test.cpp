#include "shell/file_facilities.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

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
    for (const char* name : {"plugin:fs|read_text_file", "plugin:fs|write_text_file"})
      facilities_.grant(name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Calls the facility as the bridge does, on this thread, and hands back
  // how long the call held it and the answer (waited for off it).
  std::pair<std::chrono::milliseconds, Answer> call(const std::string& name, Json args) {
    auto responder = std::make_shared<CapturingResponder>();
    auto answer = responder->future();
    auto start = std::chrono::steady_clock::now();
    facilities_.handle(FacilityCall{name, std::move(args), responder, kPage});
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << name;
    return {held, answer.get()};
  }

  static constexpr std::uint64_t kPage = 7;
  fs::path dir_;
  PickedFiles picked_;
  Facilities facilities_;
  TaskPool tasks_;
};

TEST_F(FileFacilitiesTest,
       ReadsOfAFifoAFileOverTheLimitOrADirectoryAnswerAnErrorOffTheCallingThread) {
  fs::path fifo = dir_ / "pipe.sql";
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
      EXPECT_EQ(answer.json().get<std::string>().size(), kMaxFileRead);
    }
  }
}

TEST_F(FileFacilitiesTest, ASecretTextIsWrittenPrivateAndAWriteOverTheLimitLeavesTheFile) {
  fs::path p = dir_ / "export.json";
  picked_.allow(p.string(), FileUse::Write, kPage);
  auto [held, answer] = call("plugin:fs|write_text_file",
                             Json{{"path", p.string()}, {"contents", "{}"}, {"secret", true}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  auto [held2, refused] =
      call("plugin:fs|write_text_file",
           Json{{"path", p.string()}, {"contents", std::string(kMaxFileWrite + 1, 'x')}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, p.string() + " would be too large: files of up to 64 MiB can be written");
  EXPECT_EQ(fs::file_size(p), 2u);
}

// Runs the main loop until the body is read.
Result<std::string> read_body(std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  std::optional<Result<std::string>> out;
  read_call_body(stream, [&out](Result<std::string> r) { out = std::move(r); });
  g_object_unref(stream);
  while (!out) g_main_context_iteration(nullptr, TRUE);
  return std::move(*out);
}

TEST(CallBodyTest, ABodyOverTheLimitIsRefusedWithItsText) {
  auto small = read_body("{\"cmd\":\"x\"}");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(*small, "{\"cmd\":\"x\"}");
  auto at_limit = read_body(std::string(kMaxCallBody, ' '));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit->size(), kMaxCallBody);
  auto over = read_body(std::string(kMaxCallBody + 1, ' '));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kCallTooLarge);
}

}  // namespace
}  // namespace dovra::shell
