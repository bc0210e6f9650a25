/*
 * Checks the event built for a received MQTT message, both as JSON text and as a struct.
 * Converting the result to Json shows the key order and the time stamp, while reading
 * payload_base64 directly tests the encoding by itself. The payload is arbitrary bytes, so it
 * travels as Base64 with padding and without line breaks.
 */
#include "mqtt/message_event.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dovra::mqtt {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(MqttMessageEvent, IsCompactJsonWithItsKeysInOrder) {
  std::vector<std::uint8_t> bytes = {'h', 'i'};
  // The clock is read on both sides of the call, so the stamp must lie between the two readings,
  // ends included.
  auto before = now_ms();
  Json j = make_message_event("c-1", "a/ü", bytes, 2, true);
  auto after = now_ms();

  std::int64_t ts = j["timestamp_ms"].get<std::int64_t>();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  // The real time is replaced by a fixed number so that the whole text can be compared.
  j["timestamp_ms"] = 7;
  EXPECT_EQ(to_compact(j),
            "{\"connection_id\":\"c-1\",\"topic\":\"a/ü\",\"payload_base64\":\"aGk=\",\"qos\":2,"
            "\"retain\":true,\"timestamp_ms\":7}");
}

struct Base64Case {
  std::vector<std::uint8_t> bytes;
  const char* expected;
};

class PayloadBase64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(PayloadBase64, IsPaddedStandardBase64) {
  auto e = make_message_event("c", "t", GetParam().bytes, 0, false);
  EXPECT_EQ(e.payload_base64, GetParam().expected);
}

// The sizes cover each padding: one byte gives "==", two give "=", three give none. 0xfb 0xff 0xbf
// splits into the six-bit values 62, 63, 62, 63, hence "+/+/".
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, PayloadBase64,
    ::testing::Values(Base64Case{{}, ""}, Base64Case{{'a'}, "YQ=="}, Base64Case{{'a', 'b'}, "YWI="},
                      Base64Case{{'a', 'b', 'c'}, "YWJj"},
                      // "+" and "/" of the standard alphabet, bytes that are not UTF-8.
                      Base64Case{{0xfb, 0xff, 0xbf}, "+/+/"},
                      Base64Case{{0x00, 0xff, 0xfe}, "AP/+"}));

TEST(MqttMessageEvent, LongPayloadsHaveNoLineBreaks) {
  std::vector<std::uint8_t> bytes(1000, 0xab);
  auto e = make_message_event("c", "t", bytes, 0, false);
  EXPECT_EQ(e.payload_base64.find('\n'), std::string::npos);
  // 1000 bytes are 333 groups of three and one byte over, so 334 groups of four characters: 1336.
  EXPECT_EQ(e.payload_base64.size(), 1336u);
}

}  // namespace
}  // namespace dovra::mqtt
