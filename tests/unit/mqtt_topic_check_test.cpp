/*
 * Checks the rules for MQTT topics, once as names to publish to and once as filters to subscribe
 * with. Each sample goes through both functions, since wildcards are valid in a filter and refused
 * in a name, while the rules on length, characters and encoding are shared. Further tests fix the
 * exact error texts and the handling of broken UTF-8.
 */
#include "mqtt/topic_check.hpp"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace dovra::mqtt {
namespace {

struct TopicCase {
  // A std::string and not a char pointer, so that a sample can contain U+0000.
  std::string topic;
  bool valid_name;
  bool valid_filter;
};

class Topics : public ::testing::TestWithParam<TopicCase> {};

TEST_P(Topics, AreCheckedAsNamesAndAsFilters) {
  const auto& c = GetParam();
  auto name = check_topic_name(c.topic);
  auto filter = check_topic_filter(c.topic);
  // The error text is read only after a refusal, so a valid topic never asks a successful result
  // for its error.
  EXPECT_EQ(name.ok(), c.valid_name) << c.topic << (name.ok() ? "" : ": " + name.error());
  EXPECT_EQ(filter.ok(), c.valid_filter) << c.topic << (filter.ok() ? "" : ": " + filter.error());
}

// "#" must be the whole last level and "+" a whole level, so "a/b#" and "a/++/b" fail even as
// filters. The longest topic is 65535 bytes, the most a 16-bit length can state. "a\0b" is given
// its length 3 because the literal would otherwise end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Mqtt311, Topics,
    ::testing::Values(TopicCase{"a/b", true, true}, TopicCase{"/", true, true},
                      TopicCase{"//", true, true}, TopicCase{"a b/ü/日本", true, true},
                      TopicCase{"$SYS/broker", true, true}, TopicCase{"#", false, true},
                      TopicCase{"a/#", false, true}, TopicCase{"+", false, true},
                      TopicCase{"a/+/b", false, true}, TopicCase{"+/+/#", false, true},
                      TopicCase{"a/#/b", false, false}, TopicCase{"#/a", false, false},
                      TopicCase{"a/b#", false, false}, TopicCase{"a+", false, false},
                      TopicCase{"a/++/b", false, false}, TopicCase{"##", false, false},
                      // Empty, too long, U+0000, control characters, non-characters.
                      TopicCase{"", false, false}, TopicCase{std::string(65535, 'a'), true, true},
                      TopicCase{std::string(65536, 'a'), false, false},
                      TopicCase{std::string("a\0b", 3), false, false},
                      TopicCase{"a\x01", false, false}, TopicCase{"a\x7f", false, false},
                      TopicCase{"a\u0085", false, false}, TopicCase{"a\uffff", false, false}));

TEST(TopicCheck, RefusalsSayWhatIsWrong) {
  // "a/+" is a correct filter, so the message speaks of publishing and not of a misplaced
  // wildcard.
  EXPECT_EQ(check_topic_name("a/+").error(),
            "Invalid topic name: the wildcards + and # are not allowed in a topic to publish to");
  EXPECT_EQ(check_topic_name("").error(), "Invalid topic name: it must not be empty");
  EXPECT_EQ(check_topic_filter("a/#/b").error(),
            "Invalid topic filter: # is allowed only as the whole last level");
  EXPECT_EQ(check_topic_filter("a+/b").error(),
            "Invalid topic filter: + must stand alone as a whole level");
  EXPECT_EQ(check_topic_filter("").error(), "Invalid topic filter: it must not be empty");
}

TEST(TopicCheck, TextThatIsNotUtf8IsRefusedWithoutReadingPastIt) {
  // In order: a lead byte with nothing after it, a lone continuation byte, an overlong "/", the
  // surrogate U+D800, and a value past U+10FFFF.
  for (std::string bad : {std::string("a/n\xe1"), std::string("a\x80"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80")}) {
    // Exactly as long as the text, so a read past its end is caught.
    auto bytes = std::make_unique<char[]>(bad.size());
    // The copy has no terminating zero, unlike the std::string, so the check has to rely on the
    // length of the view. For "a/n\xe1" the lead byte announces two more bytes that are not there.
    std::memcpy(bytes.get(), bad.data(), bad.size());
    std::string_view topic(bytes.get(), bad.size());
    EXPECT_EQ(check_topic_name(topic).error(), "Invalid topic name: it is not valid UTF-8");
    EXPECT_EQ(check_topic_filter(topic).error(), "Invalid topic filter: it is not valid UTF-8");
  }
}

}  // namespace
}  // namespace dovra::mqtt
