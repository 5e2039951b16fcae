/*
 * Checks how control requests are built, how node headers are judged and how a received message is
 * split into nodes. Inputs come mostly from NodeBytes, which encodes chosen header fields,
 * including bad ones. IsDataNote is run on the decoded header alone, while ParseData walks a whole
 * message and adds each good node to a list until it meets a bad one. The current time is passed
 * in as kNow, so results do not depend on the clock, and log lines are compared to see which check
 * failed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LogCapture.h"
#include "NodeBytes.h"
#include "portshare/ATR2SMgrDataQueue.h"
#include "portshare/ControlRequest.h"
#include "portshare/DataNode.h"

namespace {

// Must not fall below the default stamp in NodeFields. The two are equal now, so a default node
// sits exactly on the limit of check 7, and a smaller value here would make it fail as coming from
// the future.
constexpr double kNow = 1405328703042.0;  // 2014-07-14 09:05:03.042 UTC

// "OCCUPYBEGIN" from process 4242 at kNow, as it goes on the wire.
const unsigned char kOccupyBegin4242[] = {
    0x92, 0x10, 0x00, 0x00, 0xC2, 0x4E, 0x00, 0x00, 0xB9, 0x4E, 0x00, 0x00, 0x0B, 0x00, 0x00,
    0x00, 0x00, 0x20, 0xE4, 0xE3, 0x41, 0x73, 0x74, 0x42, 0xB8, 0x0B, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x4F, 0x43, 0x43, 0x55, 0x50, 0x59, 0x42, 0x45, 0x47, 0x49, 0x4E};

TEST(ControlRequest, OccupyBeginMatchesTheWireBytes) {
  LogCapture log;
  ControlRequest req;
  ASSERT_EQ(BuildControlRequest(4242, "OCCUPYBEGIN", kNow, req), ATR2SMGR_OK);
  // 43 bytes: a header of 32 and the 11 characters of the text, with no terminator sent.
  ASSERT_EQ(req.length, sizeof(kOccupyBegin4242));
  EXPECT_EQ(0, std::memcmp(req.bytes.get(), kOccupyBegin4242, sizeof(kOccupyBegin4242)));
  EXPECT_TRUE(log.Has("Send data : OCCUPYBEGIN"));

  // Decodes the expected array and not the built request. The comparison above has shown them
  // equal, so this ties the fixed bytes to the field values.
  S_DATA_NODE h = DecodeNodeHeader(kOccupyBegin4242);
  EXPECT_EQ(h.lClientId, 4242);
  EXPECT_EQ(h.lCommandType, COMMAND_TYPE_CONTROL);
  EXPECT_EQ(h.lSubType, 20153);
  EXPECT_EQ(h.lSize, 11);
  EXPECT_EQ(h.dTimeStamp, kNow);
  EXPECT_EQ(h.lExtra, 3000);
  EXPECT_EQ(h.lReserved, 0);
}

// The message length is 32 plus the text that is kept: 127 gives 159, 128 and 500 are both cut to
// 127 and give 159 again, and 9 gives 41.
TEST(ControlRequest, TextIsCutAt127Characters) {
  struct Case {
    size_t textLength;
    size_t messageLength;
  } cases[] = {{127, 159}, {128, 159}, {500, 159}, {9, 41}};
  for (auto c : cases) {
    std::string text(c.textLength, 'A');
    ControlRequest req;
    ASSERT_EQ(BuildControlRequest(1, text.c_str(), kNow, req), ATR2SMGR_OK);
    EXPECT_EQ(req.length, c.messageLength) << c.textLength;
    // lSize must give the length after the cut. With the original 500 a receiver would look for
    // more bytes than were sent.
    EXPECT_EQ(DecodeNodeHeader(req.bytes.get()).lSize, static_cast<int>(c.messageLength - 32));
  }
}

TEST(ControlRequest, BadArguments) {
  ControlRequest req;
  EXPECT_EQ(BuildControlRequest(-1, "OCCUPYBEGIN", kNow, req), ATR2SMGR_BAD_ARGUMENT);
  EXPECT_EQ(BuildControlRequest(1, nullptr, kNow, req), ATR2SMGR_BAD_ARGUMENT);
  // A refused call leaves the request without a buffer.
  EXPECT_FALSE(req.bytes);
}

// failedLines is the complete log expected, in order. An empty list also means that the header
// must be accepted.
struct NoteCase {
  const char* name;
  NodeFields fields;
  std::vector<std::string> failedLines;
};

// The checks do not stop at the first failure, so one header can log several lines. Sizes up to
// 10277 pass, 10278 fails check 6, and 0 or less fails check 5. The last case therefore gives six
// lines and not seven, since one size cannot be both too small and too large.
TEST(IsDataNote, EachCheckAndItsLogLine) {
  const std::string f = "IsDataNote ParseData failed ";
  // Starts from the valid defaults and applies one change, so a logged failure can only come from
  // that change.
  auto with = [](auto change) {
    NodeFields s;
    change(s);
    return s;
  };
  const NoteCase cases[] = {
      {"valid", NodeFields{}, {}},
      {"negative client", with([](NodeFields& s) { s.clientId = -1; }), {f + "1"}},
      {"command 20159", with([](NodeFields& s) { s.commandType = 20159; }), {f + "2"}},
      {"command 20164", with([](NodeFields& s) { s.commandType = 20164; }), {f + "2"}},
      {"negative extra", with([](NodeFields& s) { s.extra = -5; }), {f + "3"}},
      {"subtype 20154", with([](NodeFields& s) { s.subType = 20154; }), {f + "4"}},
      {"checks 2 and 4", with([](NodeFields& s) { s.commandType = 1; s.subType = 1; }), {f + "2", f + "4"}},
      {"size 0", with([](NodeFields& s) { s.size = 0; }), {f + "5 \n"}},
      {"size negative", with([](NodeFields& s) { s.size = -2; }), {f + "5 \n"}},
      {"size 10277", with([](NodeFields& s) { s.size = 10277; }), {}},
      {"size 10278", with([](NodeFields& s) { s.size = 10278; }), {f + "6"}},
      {"stamp now", with([](NodeFields& s) { s.timeStamp = kNow; }), {}},
      {"stamp 1 ms late", with([](NodeFields& s) { s.timeStamp = kNow + 1; }), {f + "7"}},
      {"stamp negative", with([](NodeFields& s) { s.timeStamp = -1; }), {f + "7"}},
      {"stamp NaN", with([](NodeFields& s) { s.timeStamp = std::nan(""); }), {f + "7"}},
      {"stamp infinite", with([](NodeFields& s) { s.timeStamp = std::numeric_limits<double>::infinity(); }), {f + "7"}},
      {"all seven", with([](NodeFields& s) { s = {-1, 0, 0, 0, -1, -1, ""}; }),
       {f + "1", f + "2", f + "3", f + "4", f + "5 \n", f + "7"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto bytes = NodeBytes(c.fields);
    // Only the header is judged here. That is why size 10277 passes although the payload has 7
    // bytes; comparing the size with the bytes present is left to ParseData.
    S_DATA_NODE h = DecodeNodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
    EXPECT_EQ(IsDataNote(h, kNow), c.failedLines.empty() ? ATR2SMGR_OK : ATR2SMGR_BAD_NODE) << c.name;
    // Comparing the whole list also catches an extra line or a changed order. The NaN case matters
    // because NaN compares false with any bound, so a check that only looked for values out of
    // range would let it through.
    EXPECT_EQ(log.Lines(), c.failedLines) << c.name;
  }
}

// The first node takes 32 + 6 = 38 bytes and the second 32 + 7 = 39, together 77. After the first
// node 39 bytes are left, which is the lLeft value expected in the log.
TEST(ParseData, TwoNodesInOneMessage) {
  LogCapture log;
  auto msg = Concat({NodeBytes({.payload = "INSERT"}), NodeBytes({.clientId = 7, .payload = "SUCCEED"})});
  DataNodeList nodes;
  ASSERT_EQ(CATR2SMgrDataQueue::ParseData(msg.data(), static_cast<int>(msg.size()), nodes, kNow), ATR2SMGR_OK);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_STREQ(nodes.front()->pBuffer.get(), "INSERT");
  EXPECT_EQ(nodes.back()->header.lClientId, 7);
  EXPECT_STREQ(nodes.back()->pBuffer.get(), "SUCCEED");
  // Logged once for a message of two nodes, and not at all for a single node, as the next test
  // shows.
  EXPECT_EQ(log.Count("CATR2SMgrDataQueue::ParseData, moredatanodesinonepackages."), 1);
  EXPECT_TRUE(log.Has("CATR2SMgrDataQueue::ParseData, lSize = 77 "));
  EXPECT_TRUE(log.Has("CATR2SMgrDataQueue::ParseData, pDataNode->lSize = 6 "));
  EXPECT_TRUE(log.Has("CATR2SMgrDataQueue::ParseData, lLeft = 39 "));
}

TEST(ParseData, ExactlyOneNode) {
  LogCapture log;
  auto msg = NodeBytes({});
  DataNodeList nodes;
  ASSERT_EQ(CATR2SMgrDataQueue::ParseData(msg.data(), static_cast<int>(msg.size()), nodes, kNow), ATR2SMGR_OK);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(log.Count("CATR2SMgrDataQueue::ParseData, moredatanodesinonepackages."), 0);
}

// nodesKept counts the good nodes found before the bad one. They stay in the list even though the
// call returns an error.
struct BadMessage {
  const char* name;
  std::vector<char> bytes;
  std::int32_t result;
  size_t nodesKept;
  const char* line;  // a line the parse must log
};

TEST(ParseData, BadMessagesAreRejectedWithoutReadingPastThem) {
  const std::string cut = "CATR2SMgrDataQueue::ParseData, node cut short, lLeft = ";
  auto valid = NodeBytes({});
  // Leaves 20 of the 32 header bytes, and the log gives lLeft = 20. When the header is whole and
  // the payload is short, lLeft counts only what follows the header: 6 of the 7 bytes of SUCCEED.
  auto truncatedHeader = std::vector<char>(valid.begin(), valid.begin() + 20);
  auto truncatedPayload = std::vector<char>(valid.begin(), valid.end() - 1);
  const BadMessage cases[] = {
      {"header cut after 20 bytes", truncatedHeader, ATR2SMGR_BAD_ARGUMENT, 0, "CATR2SMgrDataQueue::ParseData, node cut short, lLeft = 20 "},
      {"payload one byte short", truncatedPayload, ATR2SMGR_BAD_ARGUMENT, 0, "CATR2SMgrDataQueue::ParseData, node cut short, lLeft = 6 "},
      {"lSize 10277 in a short message", NodeBytes({.size = 10277}), ATR2SMGR_BAD_ARGUMENT, 0, nullptr},
      {"valid then header cut", Concat({valid, std::vector<char>(5, 'x')}), ATR2SMGR_BAD_ARGUMENT, 1, nullptr},
      {"valid then command 20164", Concat({valid, NodeBytes({.commandType = 20164})}), ATR2SMGR_BAD_NODE, 1,
       "IsDataNote ParseData failed 2"},
      {"failing checks 2 and 4", NodeBytes({.commandType = 5, .subType = 5}), ATR2SMGR_BAD_NODE, 0,
       "IsDataNote ParseData failed 4"},
      {"negative client", NodeBytes({.clientId = -3}), ATR2SMGR_BAD_NODE, 0, "IsDataNote ParseData failed 1"},
      {"stamp in the future", NodeBytes({.timeStamp = kNow + 60000}), ATR2SMGR_BAD_NODE, 0,
       "IsDataNote ParseData failed 7"},
      {"lSize 10278", NodeBytes({.size = 10278}), ATR2SMGR_BAD_NODE, 0, "IsDataNote ParseData failed 6"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    DataNodeList nodes;
    // An exact-size heap copy lets AddressSanitizer catch any read past the message.
    std::unique_ptr<char[]> copy(new char[c.bytes.size()]);
    std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(CATR2SMgrDataQueue::ParseData(copy.get(), static_cast<int>(c.bytes.size()), nodes, kNow), c.result)
        << c.name;
    EXPECT_EQ(nodes.size(), c.nodesKept) << c.name;
    // A null line means that only the result and the node count are checked for this case.
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << c.name;
    }
  }
  DataNodeList nodes;
  EXPECT_EQ(CATR2SMgrDataQueue::ParseData(nullptr, 10, nodes, kNow), ATR2SMGR_BAD_ARGUMENT);
  EXPECT_EQ(CATR2SMgrDataQueue::ParseData(valid.data(), -1, nodes, kNow), ATR2SMGR_BAD_ARGUMENT);
  // Zero length is an empty message and succeeds without adding a node, unlike a null pointer or a
  // negative length.
  EXPECT_EQ(CATR2SMgrDataQueue::ParseData(valid.data(), 0, nodes, kNow), ATR2SMGR_OK);
  EXPECT_TRUE(nodes.empty());
}

TEST(ParseData, LargestMessageOfManyNodes) {
  // 10240 bytes: 160 nodes of 32 + 32 bytes.
  std::vector<char> msg;
  for (int i = 0; i < 160; ++i) {
    // Numbering the clients 0 to 159 lets the check on the last node show that none was lost and
    // that the order was kept.
    auto n = NodeBytes({.clientId = i, .payload = std::string(32, 'a' + i % 26)});
    msg.insert(msg.end(), n.begin(), n.end());
  }
  ASSERT_EQ(msg.size(), 10240u);
  DataNodeList nodes;
  ASSERT_EQ(CATR2SMgrDataQueue::ParseData(msg.data(), static_cast<int>(msg.size()), nodes, kNow), ATR2SMGR_OK);
  ASSERT_EQ(nodes.size(), 160u);
  EXPECT_EQ(nodes.back()->header.lClientId, 159);
  // The message holds no terminators, so a length of 32 shows that the node's own buffer was
  // terminated after its payload.
  EXPECT_EQ(std::strlen(nodes.back()->pBuffer.get()), 32u);
}

}  // namespace
