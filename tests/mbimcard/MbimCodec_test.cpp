// The card's MBIM framing against golden bytes: a host that reassembles differently from
// what the card sends, or a card that misreads a host's fragments, breaks every MBIM test.
#include "tools/cardsim/MbimCodec.h"

#include <gtest/gtest.h>

#include "tools/cardsim/CardPhonebook.h"
#include "tools/cardsim/MbimPayloads.h"

using namespace cardsim::mbim;

namespace {

// UuidOf has to keep the bytes in the order in which the text shows them, since the golden
// messages spell the same UUID through SERVICE_BYTES. The two must be changed together.
const Uuid kService = UuidOf("{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}");
#define SERVICE_BYTES 0x3C, 0x83, 0xA6, 0xED, 0x80, 0x1E, 0x43, 0x40, 0x98, 0xF0, 0xF8, 0xDC, 0x33, 0xBA, 0xA7, 0xCC

TEST(MbimCodec, HostOpenAndCloseAreFramedFromAnyPieces) {
  const Bytes open = {0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0x10, 0, 0};
  const Bytes close = {0x02, 0, 0, 0, 0x0C, 0, 0, 0, 0x08, 0, 0, 0};
  Bytes both = open;
  both.insert(both.end(), close.begin(), close.end());
  HostReader r;
  std::vector<HostEvent> events;
  // Feeding single bytes puts a break at each possible place, inside a header as well as between
  // the messages. The reader may give nothing until the length at offset 4 is reached: 16 bytes
  // for the open, then 12 for the close, so 28 calls of Feed yield two events.
  for (std::uint8_t byte : both)
    for (auto& e : r.Feed(Bytes{byte})) events.push_back(e);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].is_error);
  EXPECT_EQ(events[0].message.type, kOpen);
  EXPECT_EQ(events[0].message.tid, 7u);
  EXPECT_EQ(events[0].message.max_control_transfer, 4096u);
  EXPECT_EQ(events[1].message.type, kClose);
  EXPECT_EQ(events[1].message.tid, 8u);
  // Idle after the close shows that no bytes of a further message are held back.
  EXPECT_TRUE(r.Idle());
}

// COMMAND (set, CID 1, four bytes "AT\r\0") in one message, then split in two fragments.
const Bytes kWholeCommand = {0x03, 0, 0, 0, 0x34, 0, 0, 0, 0x09, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0,
                        SERVICE_BYTES, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0, 0, 'A', 'T', '\r', 0};
// A fragment starts with the 12-byte message header and two fragment words (total, index), so 20
// bytes go before its share. Fragment 0 is 20 + 28 + 1 = 49 (0x31) bytes long, yet its buffer
// length says 4, the length of the whole.
const Bytes kFragment0 = {0x03, 0, 0, 0, 0x31, 0, 0, 0, 0x09, 0, 0, 0, 0x02, 0, 0, 0, 0x00, 0, 0, 0,
                          SERVICE_BYTES, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x04, 0, 0, 0, 'A'};
// Carries on straight after the fragment words with the three bytes left, without service or CID:
// 20 + 3 = 23 (0x17).
const Bytes kFragment1 = {0x03, 0, 0, 0, 0x17, 0, 0, 0, 0x09, 0, 0, 0, 0x02, 0, 0, 0,
                          0x01, 0, 0, 0, 'T', '\r', 0};

TEST(MbimCodec, CommandWholeAndReassembledGiveTheSameMessage) {
  for (const auto& pieces : {std::vector<Bytes>{kWholeCommand}, std::vector<Bytes>{kFragment0, kFragment1}}) {
    // A new reader for each way of sending, so the second cannot lean on state left by the first.
    HostReader r;
    std::vector<HostEvent> events;
    for (const auto& p : pieces)
      for (auto& e : r.Feed(p)) events.push_back(e);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_FALSE(events[0].is_error);
    const HostMessage& m = events[0].message;
    EXPECT_EQ(m.type, kCommand);
    EXPECT_EQ(m.tid, 9u);
    EXPECT_EQ(m.service, kService);
    EXPECT_EQ(m.cid, 1u);
    EXPECT_EQ(m.command_type, kSet);
    EXPECT_EQ(m.buffer, (Bytes{'A', 'T', '\r', 0}));
  }
}

// The pieces go to one reader in order; error is the code the last event must carry.
struct BadCase {
  const char* what;
  std::vector<Bytes> pieces;
  std::uint32_t error;
};

// Takes the message by value, so the shared golden bytes stay as they are. The position is a byte
// offset, and calls can be nested to change several words.
Bytes With(Bytes b, std::size_t at, std::uint32_t v) {
  SetU32(b, at, v);
  return b;
}

TEST(MbimCodec, LengthsThatDoNotAddUpAreProtocolErrors) {
  // Offsets in the whole command: 0 type, 4 message length, 8 transaction, 44 buffer length (20
  // bytes of headers, 16 of service, 4 each of CID and command type). In the short last fragment,
  // 0x16 leaves 22 - 20 = 2 bytes, which with the one of fragment 0 make 3 where 4 were announced.
  const BadCase cases[] = {
      {"message length under the header", {With(kWholeCommand, 4, 8)}, kErrorLengthMismatch},
      {"message length beyond the card's buffer", {With(kWholeCommand, 4, 0x100000)}, kErrorLengthMismatch},
      {"buffer length larger than the bytes", {With(kWholeCommand, 44, 5)}, kErrorLengthMismatch},
      {"buffer length smaller than the bytes", {With(kWholeCommand, 44, 3)}, kErrorLengthMismatch},
      {"open of the wrong size", {Bytes{0x01, 0, 0, 0, 0x0C, 0, 0, 0, 1, 0, 0, 0}}, kErrorLengthMismatch},
      {"fragment 1 without fragment 0", {kFragment1}, kErrorFragmentOutOfSequence},
      {"fragment of another transaction", {kFragment0, With(kFragment1, 8, 10)}, kErrorFragmentOutOfSequence},
      {"last fragment short of the buffer", {kFragment0, With(kFragment1, 4, 0x16)}, kErrorLengthMismatch},
      {"unknown message type", {With(kWholeCommand, 0, 0x55)}, kErrorUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostReader r;
    std::vector<HostEvent> events;
    for (const auto& p : c.pieces) {
      Bytes piece = p;
      // A shortened message keeps only the bytes its length claims.
      if (GetU32(piece, 4) >= 12 && GetU32(piece, 4) < piece.size()) piece.resize(GetU32(piece, 4));
      for (auto& e : r.Feed(piece)) events.push_back(e);
    }
    ASSERT_FALSE(events.empty());
    // Just the last event is judged; a case of two pieces may bring events before it.
    EXPECT_TRUE(events.back().is_error);
    EXPECT_EQ(events.back().error, c.error);
  }
}

// A reply's type is the request's with the top bit set: 0x03 is answered by 0x80000003. The
// command answer has a status word between CID and buffer length, so 48 bytes go before the data
// and two bytes of data make 50 (0x32).
TEST(MbimCodec, DoneMessagesAndFunctionError) {
  EXPECT_EQ(BuildOpenDone(7, 0), (Bytes{0x01, 0, 0, 0x80, 0x10, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(BuildCloseDone(8, 0), (Bytes{0x02, 0, 0, 0x80, 0x10, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(BuildFunctionError(9, kErrorNotOpened),
            (Bytes{0x04, 0, 0, 0x80, 0x10, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0}));
  const Bytes ok = {'O', 'K'};
  auto done = BuildCommandDone(9, kService, 1, kStatusNoDeviceSupport, ok, 4096);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (Bytes{0x03, 0, 0, 0x80, 0x32, 0, 0, 0, 0x09, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
                            SERVICE_BYTES, 0x01, 0, 0, 0, 0x09, 0, 0, 0, 0x02, 0, 0, 0, 'O', 'K'}));
  // An indication answers no request, so its transaction id is 0, and it has no status word: 44 +
  // 2 = 46 (0x2E).
  auto indication = BuildIndicateStatus(kService, 2, ok, 4096);
  ASSERT_EQ(indication.size(), 1u);
  EXPECT_EQ(indication[0], (Bytes{0x07, 0, 0, 0x80, 0x2E, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
                                  SERVICE_BYTES, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 'O', 'K'}));
}

TEST(MbimCodec, LongMessagesAreFragmentedToTheHostsMaximumAndReadBackWhole) {
  Bytes buffer(150);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
  // 48 + 150 = 198 bytes: 178 after the fragment headers, 44 a fragment at 64.
  auto fragments = BuildCommandDone(5, kService, 1, 0, buffer, 64);
  // 178 = 4 * 44 + 2, so the fifth fragment carries 2 bytes and is 22 long.
  ASSERT_EQ(fragments.size(), 5u);
  Bytes joined;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Bytes& f = fragments[i];
    EXPECT_LE(f.size(), 64u);
    EXPECT_EQ(GetU32(f, 4), f.size());
    EXPECT_EQ(GetU32(f, 8), 5u);
    EXPECT_EQ(GetU32(f, 12), 5u);
    EXPECT_EQ(GetU32(f, 16), i);
    joined.insert(joined.end(), f.begin() + 20, f.end());
  }
  // Service, CID, status and buffer length (28 bytes) stand before the data once, not in each
  // fragment, and the length at 24 is that of the whole buffer.
  ASSERT_EQ(joined.size(), 28u + 150u);
  EXPECT_EQ(GetU32(joined, 24), 150u);
  EXPECT_EQ(Bytes(joined.begin() + 28, joined.end()), buffer);
  // A host asking for less than MBIM's floor gets 64-byte fragments all the same.
  EXPECT_EQ(BuildCommandDone(5, kService, 1, 0, buffer, 16).size(), 5u);
}

TEST(MbimPayloads, AtPacketsAreCheckedWordByWord) {
  // "AT+CGDCONT?\r": N = 12, 39 rounded up to 40 bytes.
  Bytes good(kVendorTag.begin(), kVendorTag.end());
  // The last two words are the text length plus 4 and the text length itself. Tag, words and text
  // make 36 bytes, which leaves four zeros of padding.
  for (std::uint32_t w : {1u, 2u, 5u, 16u, 12u}) PutU32(good, w);
  for (char c : std::string("AT+CGDCONT?\r")) good.push_back(static_cast<std::uint8_t>(c));
  good.resize(40, 0);
  std::string text;
  ASSERT_TRUE(ParseAtCommandPacket(good, &text));
  EXPECT_EQ(text, "AT+CGDCONT?\r");
  // "N zero" changes two words: the 4 at offset 16 keeps the N + 4 rule, so the zero length is the
  // reason for refusal. Offset 36 is the first byte after the text, and the short packet has its
  // full text but no padding.
  const std::pair<const char*, Bytes> bad[] = {
      {"tag", With(good, 0, 0x4B524F57)}, {"word 4", With(good, 4, 2)}, {"word 8", With(good, 8, 3)},
      {"word 12", With(good, 12, 6)},     {"N + 4", With(good, 16, 17)}, {"N", With(good, 20, 13)},
      {"N zero", With(With(good, 20, 0), 16, 4)}, {"padding", With(good, 36, 1)},
      {"short", Bytes(good.begin(), good.end() - 4)},
  };
  for (const auto& [what, b] : bad) EXPECT_FALSE(ParseAtCommandPacket(b, &text)) << what;

  // The text length is at 24 and the text at 28, unpadded, which is where AnswerText in MbimHost.h
  // looks for them.
  EXPECT_EQ(BuildAtAnswer(0, 1, "OK"),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                   2, 0, 0, 0, 'O', 'K'}));
  // Offset and length pairs start at 16, so two of them put the first text at 16 + 2 * 8 = 32; the
  // second follows at 33 without alignment.
  EXPECT_EQ(BuildItemList(0, {"A", "BC"}),
            (Bytes{'K', 'O', 'R', 'V', 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0,
                   33, 0, 0, 0, 2, 0, 0, 0, 'A', 'B', 'C'}));
}

}  // namespace

namespace {

using cardsim::CardPhonebook;
using cardsim::PhonebookEntry;

// The host's write of number "123" and name "AB" into the first free place: 34 bytes.
const Bytes kWrite123AB = {0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 6, 0, 0, 0, 30, 0, 0, 0, 4, 0, 0, 0,
                           '1', 0, '2', 0, '3', 0, 'A', 0, 'B', 0};

// In the request the save flag is at 0, the index at 4, number offset and length at 8 and 12, name
// offset and length at 16 and 20, and the texts start at 24. A name length of 6 would end at 30 +
// 6 = 36, past the 34 bytes there are.
TEST(CardPhonebook, WriteIsReadFromItsOffsetsAndEveryTextIsBoundsChecked) {
  CardPhonebook book(3);
  EXPECT_EQ(book.Write(kWrite123AB).status, kStatusSuccess);
  ASSERT_EQ(book.Entries().size(), 1u);
  EXPECT_EQ(book.Entries()[0], (PhonebookEntry{1, u"123", u"AB"}));
  const std::pair<const char*, Bytes> bad[] = {
      {"name past the end", With(kWrite123AB, 20, 6)},
      {"name offset past the end", With(kWrite123AB, 16, 40)},
      {"number of odd length", With(kWrite123AB, 12, 5)},
      {"number inside the fixed part", With(kWrite123AB, 8, 4)},
      {"unknown save flag", With(kWrite123AB, 0, 7)},
      {"index beyond the book", With(With(kWrite123AB, 0, 1), 4, 4)},
      {"shorter than the fixed part", Bytes(kWrite123AB.begin(), kWrite123AB.begin() + 20)},
  };
  for (const auto& [what, request] : bad)
    EXPECT_NE(book.Write(request).status, kStatusSuccess) << what;
  // A refused write must leave the book as it was, with its one entry.
  EXPECT_EQ(book.Entries().size(), 1u);
}

// The pair's length of 28 counts the two zeros after the name as well: 20 + 4 + 4.
TEST(CardPhonebook, ReadInfoLocatesEachEntryAndItsTextsFromTheEntry) {
  // Count, one pair, then the entry: index 5, number "1" at 20, name "A" at 24.
  EXPECT_EQ(cardsim::BuildPhonebookReadInfo({{5, u"1", u"A"}}),
            (Bytes{1, 0, 0, 0, 12, 0, 0, 0, 28, 0, 0, 0,
                   5, 0, 0, 0, 20, 0, 0, 0, 2, 0, 0, 0, 24, 0, 0, 0, 2, 0, 0, 0,
                   '1', 0, 0, 0, 'A', 0, 0, 0}));
  CardPhonebook full = CardPhonebook::Full(2);
  EXPECT_EQ(full.Write(kWrite123AB).status, kStatusMemoryFull);
  // Reading a single entry takes two words: index 3 lies outside a book of two, while a request of
  // four bytes has no index at all.
  EXPECT_EQ(full.Read(Bytes{1, 0, 0, 0, 3, 0, 0, 0}).status, kStatusInvalidMemoryIndex);
  EXPECT_EQ(full.Read(Bytes{1, 0, 0, 0}).status, kStatusInvalidParameters);
}

}  // namespace
