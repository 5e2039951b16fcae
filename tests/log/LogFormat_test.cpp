// The log's own formatter against vsnprintf: the same bytes for every format the logs use,
// cut at every room, and the hand-over to vsnprintf for anything else.
#include "log/LogFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

struct Formatted {
  std::string text;
  std::size_t length;
};

Formatted Ours(std::size_t room, const char* format, ...) {
  std::string buffer(room + 1, '\x7f');
  va_list args;
  va_start(args, format);
  const std::size_t n = logfmt::FormatMessage(buffer.data(), room, format, args);
  va_end(args);
  EXPECT_EQ(buffer[room], '\x7f') << "wrote past the room";
  return {room ? std::string(buffer.c_str()) : std::string(), n};
}

std::string Theirs(std::size_t room, const char* format, ...) {
  std::string buffer(room + 1, '\0');
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), room, format, args);
  va_end(args);
  return room ? std::string(buffer.c_str()) : std::string();
}

#define SAME_AT_EVERY_ROOM(format, ...)                                      \
  for (std::size_t room = 0; room < 48; ++room) {                           \
    SCOPED_TRACE(std::string(format) + " in " + std::to_string(room));      \
    const Formatted ours = Ours(room, format, __VA_ARGS__);                 \
    EXPECT_EQ(ours.text, Theirs(room, format, __VA_ARGS__));                \
    EXPECT_EQ(ours.length, ours.text.size());                               \
  }

TEST(LogFormat, WritesWhatVsnprintfWritesAtEveryRoom) {
  SAME_AT_EVERY_ROOM("Service type :%d \n,  request: %d \n", 1, -17);
  SAME_AT_EVERY_ROOM("extremes %d %d %u", INT_MIN, INT_MAX, UINT_MAX);
  SAME_AT_EVERY_ROOM("%s|%s|100%%", "AT+CGDCONT?", "");
  SAME_AT_EVERY_ROOM("null %s end", static_cast<const char*>(nullptr));
  SAME_AT_EVERY_ROOM("%u%u%d", 0u, 10u, 0);
  SAME_AT_EVERY_ROOM("no conversion at all%s", "");
}

TEST(LogFormat, HandsEveryOtherConversionToVsnprintf) {
  SAME_AT_EVERY_ROOM("[%02d-%x] %-6s|", 7, 255, "ab");
  // Conversions written straight before one that is not: vsnprintf starts from the first
  // argument again.
  SAME_AT_EVERY_ROOM("%s %d %u then %x %.3s", "abc", -4, 5u, 255, "abcdef");
  SAME_AT_EVERY_ROOM("%ld|%c|%5s", 123456789L, 'q', "z");
  // A %c of 0 ends the message, as a string holding it would.
  const Formatted cut = Ours(32, "a%cb", 0);
  EXPECT_EQ(cut.text, "a");
  EXPECT_EQ(cut.length, 1u);
}

}  // namespace
