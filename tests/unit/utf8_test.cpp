#include <gtest/gtest.h>

#include <string>

#include "db/is_dml.hpp"
#include "db/redis/redis_tokenizer.hpp"
#include "base/utf8.hpp"

namespace dovra {
namespace {

TEST(Utf8Decoder, DecodesWellFormedSequencesAndRefusesEveryIllFormedOne) {
  struct Case {
    std::string bytes;
    char32_t code_point;  // of a well-formed sequence
    std::size_t length;   // 0: ill formed
    std::size_t ill_formed_length;
  };
  const Case cases[] = {
      {"A", U'A', 1, 0},
      {std::string("\0", 1), 0, 1, 0},
      {"\xC2\x80", 0x80, 2, 0},
      {"\xDF\xBF", 0x7FF, 2, 0},
      {"\xE0\xA0\x80", 0x800, 3, 0},
      {"\xED\x9F\xBF", 0xD7FF, 3, 0},
      {"\xEE\x80\x80", 0xE000, 3, 0},
      {"\xEF\xBF\xBF", 0xFFFF, 3, 0},
      {"\xF0\x90\x80\x80", 0x10000, 4, 0},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0},
      // overlong forms
      {"\xC0\x80", 0, 0, 1},
      {"\xC1\xBF", 0, 0, 1},
      {"\xE0\x9F\xBF", 0, 0, 1},
      {"\xF0\x8F\xBF\xBF", 0, 0, 1},
      // surrogates, high and low
      {"\xED\xA0\x80", 0, 0, 1},
      {"\xED\xBF\xBF", 0, 0, 1},
      // past U+10FFFF, and lead bytes that can never start one
      {"\xF4\x90\x80\x80", 0, 0, 1},
      {"\xF5\x80\x80\x80", 0, 0, 1},
      {"\xFF", 0, 0, 1},
      // a lone continuation byte; sequences cut short or broken
      {"\x80", 0, 0, 1},
      {"\xE2\x82", 0, 0, 2},
      {"\xF0\x9F\x98", 0, 0, 3},
      {"\xE2\x28\xA1", 0, 0, 1},
  };
  for (const auto& c : cases) {
    const Utf8Step step = decode_utf8(c.bytes, 0);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.bytes);
      EXPECT_TRUE(is_valid_utf8(c.bytes));
    } else {
      EXPECT_EQ(step.code_point, U'\uFFFD');
      EXPECT_EQ(step.ill_formed_length, c.ill_formed_length) << testing::PrintToString(c.bytes);
      EXPECT_FALSE(is_valid_utf8(c.bytes)) << testing::PrintToString(c.bytes);
    }
  }
}

// The users of the decoder: an ill-formed sequence that would decode to a
// blank if read loosely (an overlong U+0020, U+00A0 or U+3000) is no blank
// to any of them.
TEST(Utf8Decoder, OverlongBlanksAreNotBlanks) {
  const std::string overlong_space = "\xC0\xA0";           // U+0020
  const std::string overlong_nbsp = "\xE0\x82\xA0";        // U+00A0
  const std::string overlong_ideo = "\xF0\x83\x80\x80";    // U+3000
  for (const auto& b : {overlong_space, overlong_nbsp, overlong_ideo}) {
    EXPECT_EQ(trim_unicode_space(b + "x" + b), b + "x" + b);
    EXPECT_EQ(db::redis_tokenize("GET" + b + "k"), std::vector<std::string>{"GET" + b + "k"});
    EXPECT_FALSE(db::is_dml(b + "DELETE FROM t"));
    EXPECT_EQ(utf8_lossy(b).find(' '), std::string::npos);
  }
  // Well-formed blanks still are.
  EXPECT_EQ(trim_unicode_space("\u3000x\u00A0"), "x");
  EXPECT_TRUE(db::is_dml("\u3000DELETE FROM t"));
  EXPECT_EQ(db::redis_tokenize("GET\u00A0k"), (std::vector<std::string>{"GET", "k"}));
}

}  // namespace
}  // namespace dovra
