// The simulated MBIM card against plain libmbim, in-process: if libmbim cannot talk to
// it, the MBIM path's end-to-end tests prove nothing.
#include "tools/cardsim/MbimPtyCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MbimHost.h"
#include "tools/cardsim/MbimPayloads.h"

using namespace cardsim;
using namespace mbimtest;

namespace {

// gtest builds a new fixture for each test, so faults, changed contexts and phonebook edits do not
// carry over from one test to the next.
class MbimCardTest : public ::testing::Test {
 protected:
  // The card has to be started before its slave path can be opened by the host. A failed ASSERT
  // here also keeps the test body from running against a dead link.
  void SetUp() override {
    mbim_utils_set_traces_enabled(FALSE);
    ASSERT_TRUE(card.Start());
    ASSERT_TRUE(host.Open(card.SlavePath()));
  }
  void TearDown() override { host.ForgetLast(); }

  // Members are destroyed in reverse order, so the host goes away before the card it is talking
  // to. Keep the card declared first.
  MbimPtyCard card;
  MbimHost host;
};

TEST_F(MbimCardTest, AtCommandIsAnsweredByTheEngineInTheVendorLayout) {
  Answer a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT+CGDCONT?\r"));
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.status, 0u);
  // Guards the reads below: the length word at 24 is complete only from 28 bytes on.
  ASSERT_GE(a.buffer.size(), 28u);
  EXPECT_EQ(mbim::GetU32(a.buffer, 8), 0u);   // result
  EXPECT_EQ(mbim::GetU32(a.buffer, 16), 1u);  // command id
  // Equality, not just a bound: the text ends the buffer, with no padding or stray bytes after it.
  EXPECT_EQ(a.buffer.size(), 28 + mbim::GetU32(a.buffer, 24));
  EXPECT_EQ(AnswerText(a),
            "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0"
            "\r\n+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n");

  // A write without its CR reaches the engine as a whole line and changes the card.
  a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET,
                  AtPacket("AT+CGDCONT=16,\"IP\",\"new.apn\",\"0.0.0.0\",0,0"));
  EXPECT_EQ(AnswerText(a), "\r\nOK\r\n");
  // Checks the card's own state as well, since an OK alone would not show that the write took
  // effect.
  EXPECT_EQ(card->Settings().Context(16)->apn, "new.apn");
  EXPECT_EQ(card->Commands().back(), "AT+CGDCONT=16,\"IP\",\"new.apn\",\"0.0.0.0\",0,0");
}

TEST_F(MbimCardTest, MalformedPacketsAndUnknownCommandsGetFailingStatuses) {
  mbim::Bytes bad = AtPacket("AT\r");
  // "AT\r" has N = 3, so the word at 16 was 7. Changing it alone leaves the tag and N itself
  // valid.
  mbim::SetU32(bad, 16, 99);  // N + 4 lies
  EXPECT_EQ(host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, bad).status,
            static_cast<std::uint32_t>(MBIM_STATUS_ERROR_INVALID_PARAMETERS));
  mbim::Bytes wrong_tag = AtPacket("AT\r");
  wrong_tag[0] = 'X';
  // Only a failing status is required here; which one is left open.
  EXPECT_NE(host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, wrong_tag).status, 0u);
  // The packet itself is well formed, so the refusal can come only from the command id 7.
  EXPECT_EQ(host.Vendor(7, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT\r")).status,
            static_cast<std::uint32_t>(MBIM_STATUS_ERROR_NO_DEVICE_SUPPORT));
  // None of the three requests got as far as the engine's command log, so a refusal has no side
  // effect there.
  EXPECT_TRUE(card->Commands().empty());
}

TEST_F(MbimCardTest, SimFailureOfTheEngineTravelsAsAnswerText) {
  // An error of the engine is still a delivered answer: the MBIM status stays 0 and the failure is
  // found only in the text.
  card->WithEngine([](CardEngine& e) { e.SetFault(Fault::SimFailure); });
  Answer a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT^AUTHDATA?\r"));
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(AnswerText(a), "\r\n+CME ERROR: SIM failure\r\n");
}

// One row per fault. The status means something only when an answer came: the Silent row expects 0
// there too, so received has to be checked along with it.
struct FaultCase {
  MbimFault fault;
  bool answered;
  std::uint32_t status;
  // Selects the extra buffer check in the test body: "empty", "short" or "lying". Another word,
  // such as "none", adds no check, so a misspelt one would pass unnoticed.
  const char* expect;  // what the buffer shows
};

// Takes the started card and opened host from the fixture and adds the table row, so each fault
// runs on a card of its own.
class MbimAtFaultTest : public MbimCardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MbimAtFaultTest, FaultShowsOnTheWire) {
  const FaultCase& c = GetParam();
  // The second argument limits the fault to commands containing "CGDCONT", which is why the plain
  // AT at the end still gets its OK.
  card->SetFault(c.fault, "CGDCONT");
  Answer a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT+CGDCONT?\r"), 1);
  EXPECT_EQ(a.received, c.answered);
  EXPECT_EQ(a.status, c.status);
  const std::string what = c.expect;
  if (what == "empty") {
    EXPECT_TRUE(a.buffer.empty());
  }
  if (what == "short") {
    ASSERT_GE(a.buffer.size(), 28u);
    // The length word promises more text than arrived. The std::size_t conversion keeps the sum
    // from wrapping at 32 bits on a 64-bit build.
    EXPECT_LT(a.buffer.size(), 28 + std::size_t{mbim::GetU32(a.buffer, 24)});
  }
  if (what == "lying") {
    ASSERT_GE(a.buffer.size(), 28u);
    // Here the excess is exact: 50 bytes of text would come with a length word of 150.
    EXPECT_EQ(mbim::GetU32(a.buffer, 24), a.buffer.size() - 28 + 100);
  }
  // Commands the filter leaves alone are answered as ever.
  EXPECT_EQ(AnswerText(host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT\r"))), "\r\nOK\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MbimAtFaultTest,
    ::testing::Values(
        FaultCase{MbimFault::Unsupported, true, MBIM_STATUS_ERROR_NO_DEVICE_SUPPORT, "empty"},
        FaultCase{MbimFault::FailureStatus, true, MBIM_STATUS_ERROR_FAILURE, "empty"},
        FaultCase{MbimFault::CutShort, true, 0, "short"},
        FaultCase{MbimFault::LyingLength, true, 0, "lying"},
        FaultCase{MbimFault::Silent, false, 0, "none"}));

TEST_F(MbimCardTest, RemovalMidRequestLeavesTheRequestUnansweredAndCallsTheHandler) {
  bool removed = false;
  // The handler holds a reference to a local of this test, while the card is a fixture member and
  // outlives it. No removal may be set off once the body has returned.
  card->SetRemovalHandler([&] { removed = true; });
  card->SetFault(MbimFault::RemovalMidRequest);
  EXPECT_FALSE(host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT+CGDCONT?\r"), 1).received);
  // Wait first, then look: the missing answer alone does not tell that the removal has been
  // carried out.
  EXPECT_TRUE(card->WaitForRemovals(1, 2000));
  EXPECT_TRUE(removed);
  EXPECT_FALSE(card->Opened());
}

TEST_F(MbimCardTest, SplitWritesAreReassembledByTheHost) {
  card->SetFault(MbimFault::SplitWrites);
  Answer a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT^AUTHDATA?\r"));
  EXPECT_EQ(AnswerText(a), "\r\n^AUTHDATA: 16,1,\"tavoli\",\"user@tavoli\",\"\"\r\n\r\nOK\r\n");
  // The fault has no filter, so this longer answer with its nested service list also goes through
  // split writes. It is parsed from host.Last(), the message behind the Answer just returned.
  a = host.Command(mbim_message_device_services_query_new(nullptr));
  EXPECT_EQ(a.status, 0u);
  guint32 count = 0;
  MbimDeviceServiceElementArray* services = nullptr;
  ASSERT_TRUE(mbim_message_device_services_response_parse(host.Last(), &count, nullptr, &services, nullptr));
  EXPECT_EQ(count, 5u);
  bool vendor = false;
  for (guint32 i = 0; i < count; ++i)
    if (std::memcmp(&services[i]->device_service_id, mbim::kVendorAtService.bytes.data(), 16) == 0)
      vendor = services[i]->cids_count == 2 && services[i]->cids[0] == 1 && services[i]->cids[1] == 2;
  EXPECT_TRUE(vendor);
  mbim_device_service_element_array_free(services);
}

TEST_F(MbimCardTest, NotificationSettingIsKeptAndListed) {
  // Layout of a notification setting: tag, 1, the value 7, the text length 5, then the text at
  // offset 16. 16 + 5 = 21 bytes are filled up to 24.
  mbim::Bytes set(mbim::kVendorTag.begin(), mbim::kVendorTag.end());
  for (std::uint32_t w : {1u, 7u, 5u}) mbim::PutU32(set, w);
  for (char c : std::string("^RSSI")) set.push_back(static_cast<std::uint8_t>(c));
  set.resize(24, 0);  // 5 + 19 rounded up
  Answer a = host.Vendor(2, MBIM_MESSAGE_COMMAND_TYPE_SET, set);
  EXPECT_EQ(a.status, 0u);
  a = host.Vendor(2, MBIM_MESSAGE_COMMAND_TYPE_QUERY, {});
  // 16 bytes of header and two pairs of 8 make 32, the least that holds both pairs read in the
  // loop.
  ASSERT_GE(a.buffer.size(), 32u);
  EXPECT_EQ(mbim::GetU32(a.buffer, 8), 0u);
  ASSERT_EQ(mbim::GetU32(a.buffer, 12), 2u);
  std::string items;
  // Pair i has its offset at 16 + 8i and its length at 20 + 8i, so the second pair is read at 24
  // and 28. The bar after an item shows where it ends; joined bare, a wrong split would look the
  // same.
  for (int i = 0; i < 2; ++i) {
    std::uint32_t off = mbim::GetU32(a.buffer, 16 + 8 * i), len = mbim::GetU32(a.buffer, 20 + 8 * i);
    ASSERT_LE(off + len, a.buffer.size());
    items += std::string(a.buffer.begin() + off, a.buffer.begin() + off + len) + "|";
  }
  // The number set as a binary word comes back as the decimal text "7".
  EXPECT_EQ(items, "7|^RSSI|");
}

TEST_F(MbimCardTest, PhonebookReadGivesJapaneseNamesToLibmbim) {
  Answer a = host.Command(mbim_message_phonebook_read_query_new(MBIM_PHONEBOOK_FLAG_ALL, 0, nullptr));
  ASSERT_EQ(a.status, 0u);
  guint32 count = 0;
  MbimPhonebookEntryArray* entries = nullptr;
  ASSERT_TRUE(mbim_message_phonebook_read_response_parse(host.Last(), &count, &entries, nullptr));
  ASSERT_EQ(count, 3u);
  // Entry indexes start at 1 while the array starts at 0, so position 1 holds entry 2.
  EXPECT_EQ(entries[1]->entry_index, 2u);
  EXPECT_STREQ(entries[1]->number, "09012345678");
  EXPECT_STREQ(entries[1]->name, "\u5c71\u7530\u82b1\u5b50");
  EXPECT_STREQ(entries[2]->name, "\u30b5\u30dd\u30fc\u30c8");
  mbim_phonebook_entry_array_free(entries);
  host.ForgetLast();

  // The book holds entries 1 to 3, so index 4 is refused by status, unlike a read of the whole
  // book.
  a = host.Command(mbim_message_phonebook_read_query_new(MBIM_PHONEBOOK_FLAG_INDEX, 4, nullptr));
  EXPECT_EQ(a.status, static_cast<std::uint32_t>(MBIM_STATUS_ERROR_INVALID_MEMORY_INDEX));
}

TEST_F(MbimCardTest, PhonebookWriteDeleteAndConfiguration) {
  Answer a = host.Command(mbim_message_phonebook_write_set_new(MBIM_PHONEBOOK_WRITE_FLAG_SAVE_INDEX, 7,
                                                               "0120444444", "\u53d7\u4ed8", nullptr));
  EXPECT_EQ(a.status, 0u);
  a = host.Command(mbim_message_phonebook_delete_set_new(MBIM_PHONEBOOK_FLAG_INDEX, 1, nullptr));
  EXPECT_EQ(a.status, 0u);
  std::vector<PhonebookEntry> entries = card->PhonebookEntries();
  // Three entries at the start, one written at 7 and one deleted at 1 leave three. The text went
  // out as UTF-8 through libmbim and is compared with the UTF-16 the card keeps.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.back(), (PhonebookEntry{7, u"0120444444", u"\u53d7\u4ed8"}));

  a = host.Command(mbim_message_phonebook_configuration_query_new(nullptr));
  MbimPhonebookState state;
  guint32 total = 0, used = 0, max_number = 0, max_name = 0;
  ASSERT_TRUE(mbim_message_phonebook_configuration_response_parse(host.Last(), &state, &total, &used,
                                                                   &max_number, &max_name, nullptr));
  EXPECT_EQ(state, MBIM_PHONEBOOK_STATE_INITIALIZED);
  EXPECT_EQ(total, 20u);
  // Used counts the entries present, not the highest index, which is 7 by now.
  EXPECT_EQ(used, 3u);
}

// Stands outside the fixture because it needs a card built with a full book. It therefore repeats
// the set-up steps in the same order, with the card again declared before the host.
TEST(MbimCardPhonebook, FullBookAndFaultsReachTheHost) {
  mbim_utils_set_traces_enabled(FALSE);
  MbimPtyCard card(CardEngine(), CardPhonebook::Full(4));
  ASSERT_TRUE(card.Start());
  MbimHost host;
  ASSERT_TRUE(host.Open(card.SlavePath()));
  Answer a = host.Command(mbim_message_phonebook_write_set_new(MBIM_PHONEBOOK_WRITE_FLAG_SAVE_UNUSED, 0,
                                                               "1", "x", nullptr));
  EXPECT_EQ(a.status, static_cast<std::uint32_t>(MBIM_STATUS_ERROR_MEMORY_FULL));

  card->SetFault(MbimFault::PhonebookFailure);
  EXPECT_EQ(host.Command(mbim_message_phonebook_configuration_query_new(nullptr)).status,
            static_cast<std::uint32_t>(MBIM_STATUS_ERROR_FAILURE));

  // libmbim refuses both broken reads instead of reading past them.
  for (MbimFault f : {MbimFault::PhonebookCutShort, MbimFault::PhonebookBadOffsets}) {
    card->SetFault(f);
    a = host.Command(mbim_message_phonebook_read_query_new(MBIM_PHONEBOOK_FLAG_ALL, 0, nullptr));
    // The status is a success, so the damage can show only in the parse. It also proves that the
    // new fault has replaced PhonebookFailure.
    EXPECT_EQ(a.status, 0u);
    // GLib wants an error pointer to be null before a call that may set it, so it is made afresh
    // on each pass.
    GError* error = nullptr;
    guint32 count = 0;
    MbimPhonebookEntryArray* entries = nullptr;
    EXPECT_FALSE(mbim_message_phonebook_read_response_parse(host.Last(), &count, &entries, &error));
    if (entries) mbim_phonebook_entry_array_free(entries);
    g_clear_error(&error);
    host.ForgetLast();
  }
}

TEST_F(MbimCardTest, StkCommandsAndAProactiveCommandIndication) {
  guint8 host_control[32] = {};
  host_control[4] = 0x01;
  Answer a = host.Command(mbim_message_stk_pac_set_new(host_control, nullptr));
  const guint8* support = nullptr;
  // The parser hands out a pointer into the message, not a copy. The check has to come before
  // ForgetLast, and the pointer is not freed.
  ASSERT_TRUE(mbim_message_stk_pac_response_parse(host.Last(), &support, nullptr));
  EXPECT_EQ(support[0x21], 1);
  host.ForgetLast();

  const guint8 response[10] = {0x81, 0x03, 0x01, 0x21, 0x80, 0x82, 0x02, 0x82, 0x81, 0x83};
  a = host.Command(mbim_message_stk_terminal_response_set_new(sizeof response, response, nullptr));
  guint32 size = 0, words = 0;
  const guint8* data = nullptr;
  GError* error = nullptr;
  // The streamed message is evaluated only if the assertion fails, so error may stay null on
  // success.
  ASSERT_TRUE(mbim_message_stk_terminal_response_response_parse(host.Last(), &size, &data, &words, &error))
      << error->message;
  EXPECT_EQ(words, 0x9000u);
  EXPECT_EQ(size, 2u);
  host.ForgetLast();

  a = host.Command(mbim_message_stk_envelope_query_new(nullptr));
  const guint8* envelope = nullptr;
  ASSERT_TRUE(mbim_message_stk_envelope_response_parse(host.Last(), &envelope, nullptr));
  EXPECT_EQ(envelope[0], 0xFF);
  host.ForgetLast();
  const guint8 env[7] = {0xD3, 0x05, 0x82, 0x02, 0x01, 0x81, 0x00};
  EXPECT_EQ(host.Command(mbim_message_stk_envelope_set_new(sizeof env, env, nullptr)).status, 0u);

  const mbim::Bytes command = {0xD0, 0x0D, 0x81, 0x03, 0x01, 0x21, 0x80, 0x82, 0x02, 0x81, 0x02};
  ASSERT_TRUE(card->SendProactiveCommand(MbimCard::kProactiveDisplayText, command));
  // An indication comes without a request, so it must be waited for before the first element is
  // read.
  ASSERT_TRUE(host.WaitForIndication(1, 3000));
  // Read as a plain number: proactive command types lie past the enumeration's own values.
  guint32 type = 0;
  guint32 length = 0;
  const guint8* bytes = nullptr;
  ASSERT_TRUE(mbim_message_stk_pac_notification_parse(host.Indications()[0], reinterpret_cast<MbimStkPacType*>(&type),
                                                      &length, &bytes, nullptr));
  EXPECT_EQ(static_cast<std::uint32_t>(type), MbimCard::kProactiveDisplayText);
  // Comparing length and content together shows that the command arrives exactly as it was handed
  // to the card.
  EXPECT_EQ(mbim::Bytes(bytes, bytes + length), command);
}

TEST_F(MbimCardTest, ResetRestartsTheCardWhichWantsANewOpen) {
  Answer a = host.Vendor(1, MBIM_MESSAGE_COMMAND_TYPE_SET, AtPacket("AT^RESET\r"));
  EXPECT_EQ(AnswerText(a), "\r\nOK\r\n");
  // The OK reaches the host as a normal answer, so the restart has to be waited for separately
  // before the card's state is read.
  EXPECT_TRUE(card->WaitForRestarts(1, 2000));
  EXPECT_FALSE(card->Opened());
  EXPECT_EQ(card->Resets(), 1);
}

}  // namespace
