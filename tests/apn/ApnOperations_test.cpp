/*
 * Checks the modem operations of CComDev against a scripted service: which AT commands go out,
 * with which buffer and limit, and which status code and reason come back. A test stores answers
 * under the exact command text, runs an operation on the settings record and then compares the
 * recorded command list. The record's cid selects the context, so it is set before a call, and
 * what a read stores is what the following write sends. The device keeps the write form it learned
 * from an answer, which makes the order of reads and writes on one device matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeATService.h"
#include "apn/ApnSettings.h"
#include "apn/Device.h"

namespace {

using namespace std::string_literals;
using Commands = std::vector<std::string>;

// Context 1 stands ahead of 16 with other values, so a reader that takes the first line gets APN
// "a" and shows up in the comparison with "b".
const char kCgdcont16[] =
    "+CGDCONT: 1,\"IP\",\"a\",\"\",0,0\r\n+CGDCONT: 16,\"IP\",\"b\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n";
// Read order is cid, type, password, user name, PLMN; a write puts the PLMN ahead of the password.
const char kAuth16[] = "^AUTHDATA: 16,2,\"secret\",\"user\",\"\"\r\nOK\r\n";

// Gives each test its own service, device and record, so neither recorded commands nor a learned
// write form carry over between tests.
class ApnOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&settings, 0, sizeof settings);
    // Must follow the memset, which would clear both cids to 0, and 0 is refused with code 7
    // before anything is sent.
    settings.context.cid = 16;
    settings.auth.cid = 16;
  }

  FakeATService at;
  // Declared after the service it refers to, so it is destroyed first and never outlives it.
  ScopedATService scope{at};
  CComDev device;
  ApnSettings settings;
};

TEST_F(ApnOperationsTest, ReadThenWriteSendsTheSameValuesBack) {
  at.replies["AT+CGDCONT?"] = {0, kCgdcont16};
  at.replies["AT^AUTHDATA?"] = {0, kAuth16};
  ASSERT_EQ(device.ReadSettings(settings), 0);
  ASSERT_EQ(device.WriteSettings(settings), 0);
  ASSERT_EQ(device.Reset(), 0);
  // The password moves from third place in the answer to fourth in the command:
  // 16,2,"secret","user","" goes back as 16,2,"","secret","user". The reset comes last, once both
  // writes have succeeded.
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?",
                                   "AT+CGDCONT=16,\"IP\",\"b\",\"0.0.0.0\",0,0",
                                   "AT^AUTHDATA=16,2,\"\",\"secret\",\"user\"", "AT^RESET"}));
  // Every exchange: a zeroed buffer (1 MiB and its NUL for the reads, where a card may
  // list every context it has; 1024 otherwise), 30000 ms.
  EXPECT_TRUE(at.buffer_was_zeroed);
  EXPECT_EQ(at.lengths_passed,
            (std::vector<std::uint32_t>{1048577, 1048577, 1024, 1024, 1024}));
  for (auto timeout : at.timeouts_passed) EXPECT_EQ(timeout, 30000u);
}

TEST_F(ApnOperationsTest, TenParameterAnswerSwitchesLaterWritesForGood) {
  at.replies["AT+CGDCONT?"] = {0, "+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,0,1,2,0\r\nOK\r\n"};
  ASSERT_EQ(device.ReadPdpContext(settings.context, settings.extra), 0);
  // A later six-parameter answer does not clear the flag.
  at.replies["AT+CGDCONT?"] = {0, kCgdcont16};
  ASSERT_EQ(device.ReadPdpContext(settings.context, settings.extra), 0);
  ASSERT_EQ(device.WritePdpContext(settings.context, settings.extra), 0);
  // The address comes from the second answer, while the closing 0,1,2,0 can only come from the
  // first: a six-parameter read leaves those values in the extra record.
  EXPECT_EQ(at.commands.back(), "AT+CGDCONT=16,\"IP\",\"b\",\"0.0.0.0\",0,0,0,1,2,0");
}

// The expected codes separate outcomes a caller must treat differently: 0 is success, 5 a failure
// or refusal, 6 a change whose outcome is unknown, and 16 a SIM failure, which wins even over a
// final OK. The same exchange result can map differently: a failed exchange (5) gives 5 for a
// read, which changes nothing, but 6 for a write. A card that leaves (6) gives 6 for a write, yet
// 0 for a reset.
TEST_F(ApnOperationsTest, ResultCodes) {
  struct Case {
    const char* name;
    std::string command;
    FakeATService::Reply reply;
    apn::Status (*operation)(CDevice&, ApnSettings&);
    int expected;
    // Part of the reason; a result other than success always has one.
    const char* reason;
  };
  // These lambdas capture nothing, so they convert to the plain function pointer in Case and let
  // one table drive operations that take different records.
  auto read_pdp = [](CDevice& d, ApnSettings& s) { return d.ReadPdpContext(s.context, s.extra); };
  auto read_auth = [](CDevice& d, ApnSettings& s) { return d.ReadAuthData(s.auth); };
  auto write_pdp = [](CDevice& d, ApnSettings& s) { return d.WritePdpContext(s.context, s.extra); };
  auto write_auth = [](CDevice& d, ApnSettings& s) { return d.WriteAuthData(s.auth); };
  auto reset = [](CDevice& d, ApnSettings&) { return d.Reset(); };
  // What a zeroed record with cid 16 produces in the six-parameter form. All rows share one
  // device, so a row with a ten-parameter answer for context 16 placed ahead of the writes would
  // change the command and this key would no longer match.
  const std::string wpdp = "AT+CGDCONT=16,\"\",\"\",\"\",0,0";
  const std::string wauth = "AT^AUTHDATA=16,0,\"\",\"\",\"\"";
  // Rows with a NUL in the answer need the s suffix: without it the string would end at the NUL
  // and the row would test a cut answer instead.
  Case cases[] = {
      {"read pdp, no answer", "AT+CGDCONT?", {1, ""}, read_pdp, 5, "\"AT+CGDCONT?\" was not sent"},
      {"read pdp, failed exchange", "AT+CGDCONT?", {5, kCgdcont16}, read_pdp, 5, "the exchange of \"AT+CGDCONT?\" failed"},
      {"read pdp, unparsable", "AT+CGDCONT?", {0, "+CGDCONT: 16,\"IP\"\r\nOK\r\n"}, read_pdp, 5, "cannot be read: context 16 has 2 parameters"},
      // A time-out's lines: the context may have been on its way.
      {"read pdp, no final OK", "AT+CGDCONT?", {0, "+CGDCONT: 1,\"IP\",\"a\",\"\",0,0\r\n"}, read_pdp, 5, "did not finish its answer to \"AT+CGDCONT?\""},
      {"read pdp, OK then cut line", "AT+CGDCONT?", {0, "OK\r\n+CGDCONT: 16"}, read_pdp, 5, "did not finish its answer"},
      {"read pdp, NUL in the answer", "AT+CGDCONT?",
       {0, "+CGDCONT: 1,\"IP\",\"a\0\",\"\",0,0\r\n+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n"s},
       read_pdp, 5, "holds a NUL byte"},
      {"read pdp, no context 16 but OK", "AT+CGDCONT?", {0, "OK\r\n"}, read_pdp, 0, ""},
      // Answers that say nothing about the contexts must not read as "no context 16".
      {"read pdp, ERROR", "AT+CGDCONT?", {0, "ERROR\r\n"}, read_pdp, 5, "answered \"AT+CGDCONT?\" with \"ERROR\""},
      {"read pdp, timed out empty", "AT+CGDCONT?", {0, ""}, read_pdp, 5, "did not finish"},
      {"read pdp, CME error", "AT+CGDCONT?", {0, "+CME ERROR: 10\r\n"}, read_pdp, 5, "with \"+CME ERROR: 10\""},
      {"read auth, no entry but OK", "AT^AUTHDATA?", {0, "OK\r\n"}, read_auth, 0, ""},
      {"read auth, ERROR", "AT^AUTHDATA?", {0, "ERROR\r\n"}, read_auth, 5, "answered \"AT^AUTHDATA?\" with \"ERROR\""},
      {"read auth, timed out empty", "AT^AUTHDATA?", {0, ""}, read_auth, 5, "did not finish"},
      {"read auth, no answer", "AT^AUTHDATA?", {1, ""}, read_auth, 5, "was not sent"},
      {"read auth, SIM failure wins", "AT^AUTHDATA?",
       {0, "^AUTHDATA: 16,1,\"\",\"\",\"\"\r\n+CME ERROR: SIM failure\r\nOK\r\n"}, read_auth, 16, "SIM failure: \"+CME ERROR: SIM failure\""},
      {"read auth, six fields", "AT^AUTHDATA?", {0, "^AUTHDATA: 16,1,\"\",\"\",\"\",\"\"\r\nOK\r\n"}, read_auth, 5, "the entry has 6 fields; 2 to 5 are known"},
      {"read auth, password too long for the record", "AT^AUTHDATA?",
       {0, "^AUTHDATA: 16,1,\"" + std::string(128, 'p') + "\",\"u\",\"\"\r\nOK\r\n"}, read_auth, 5,
       "\"AT^AUTHDATA?\" cannot be read: password is 128 bytes, the record holds 127"},
      {"read auth, NUL in the password", "AT^AUTHDATA?",
       {0, "^AUTHDATA: 16,1,\"p\0q\",\"u\",\"\"\r\nOK\r\n"s}, read_auth, 5, "holds a NUL byte"},
      {"read auth, entry but no final OK", "AT^AUTHDATA?", {0, "^AUTHDATA: 16,1,\"p\",\"u\",\"\"\r\n"}, read_auth, 5, "did not finish"},
      {"write pdp, OK", wpdp, {0, "OK\r\n"}, write_pdp, 0, ""},
      {"write pdp, ERROR", wpdp, {0, "ERROR\r\n"}, write_pdp, 5, "answered \"AT+CGDCONT=\" with \"ERROR\""},
      {"write pdp, no answer", wpdp, {1, "OK\r\n"}, write_pdp, 5, "was not sent"},
      {"write pdp, an error holding OK", wpdp, {0, "+CME ERROR: TOKEN INVALID\r\n"}, write_pdp, 5, "with \"+CME ERROR: TOKEN INVALID\""},
      {"write pdp, OK then ERROR", wpdp, {0, "OK\r\nERROR\r\n"}, write_pdp, 5, "with \"ERROR\""},
      // No final result: the card may have carried the write out, and only a read can tell.
      {"write pdp, time-out's half line", wpdp, {0, "OK"}, write_pdp, 6, "did not finish"},
      {"write pdp, timed out empty", wpdp, {0, ""}, write_pdp, 6, "did not finish"},
      {"write pdp, the card left", wpdp, {6, ""}, write_pdp, 6, "the card left while \"AT+CGDCONT=\" was outstanding"},
      {"write auth, SIM failure before OK", wauth, {0, "+CME ERROR: SIM failure\r\nOK\r\n"}, write_auth, 16, "SIM failure"},
      {"write auth, ERROR", wauth, {0, "ERROR\r\n"}, write_auth, 5, "answered \"AT^AUTHDATA=\" with \"ERROR\""},
      {"write auth, no answer", wauth, {5, ""}, write_auth, 6, "the exchange of \"AT^AUTHDATA=\" failed"},
      {"write auth, never written", wauth, {1, ""}, write_auth, 5, "was not sent"},
      {"write auth, OK", wauth, {0, "OK\r\n"}, write_auth, 0, ""},
      {"reset, OK", "AT^RESET", {0, "OK\r\n"}, reset, 0, ""},
      {"reset, ERROR", "AT^RESET", {0, "ERROR\r\n"}, reset, 5, "answered \"AT^RESET\" with \"ERROR\""},
      {"reset, never written", "AT^RESET", {1, ""}, reset, 5, "was not sent"},
      {"reset, timed out", "AT^RESET", {0, ""}, reset, 6, "did not finish"},
      // Gone before its OK reached us: the card left to restart.
      {"reset, the card left", "AT^RESET", {6, ""}, reset, 0, ""},
  };
  for (auto& c : cases) {
    // A new service per row keeps the command list to that row's single exchange.
    FakeATService fake;
    ScopedATService use(fake);
    fake.replies[c.command] = c.reply;
    ApnSettings s{};
    s.context.cid = s.auth.cid = 16;
    const apn::Status r = c.operation(device, s);
    EXPECT_EQ(r.code, c.expected) << c.name;
    // Ties reason and code both ways: a failure without a reason and a success with one both fail
    // here.
    EXPECT_EQ(r.reason.empty(), r.code == 0) << c.name << ": " << r.reason;
    // An empty expected reason is found in any string, so for success rows only the check above
    // has force.
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.name << ": " << r.reason;
    // Exactly one command, so a failed exchange is not repeated.
    EXPECT_EQ(fake.commands, Commands{c.command}) << c.name;
  }
}

TEST_F(ApnOperationsTest, ContextOutsideOneToSixteenSendsNothing) {
  // 0 and 17 are the nearest values outside the range; -1 covers a negative cid.
  for (std::int16_t cid : {0, 17, -1}) {
    settings.context.cid = cid;
    settings.auth.cid = cid;
    EXPECT_EQ(device.ReadPdpContext(settings.context, settings.extra), 7);
    EXPECT_EQ(device.ReadAuthData(settings.auth), 7);
    EXPECT_EQ(device.WritePdpContext(settings.context, settings.extra), 7);
    EXPECT_EQ(device.WriteAuthData(settings.auth), 7);
    EXPECT_EQ(device.ReadSettings(settings), 7);
    EXPECT_EQ(device.WriteSettings(settings), 7);
    EXPECT_EQ(device.WriteAuthData(settings.auth).reason,
              "context " + std::to_string(cid) + " lies outside 1 to 16: nothing was sent");
  }
  EXPECT_TRUE(at.commands.empty());
}

TEST_F(ApnOperationsTest, FirstFailureStopsTheSequence) {
  // Status 1 means the command was not sent. The read stops there, so AT^AUTHDATA? is not asked.
  at.replies["AT+CGDCONT?"] = {1, ""};
  EXPECT_EQ(device.ReadSettings(settings), 5);
  EXPECT_EQ(at.commands, Commands{"AT+CGDCONT?"});

  // The list accumulates over calls, so it is emptied before the write is counted.
  at.commands.clear();
  at.default_reply = {0, "ERROR\r\n"};
  EXPECT_EQ(device.WriteSettings(settings), 5);
  ASSERT_EQ(at.commands.size(), 1u);  // the authentication entry is not written
}

TEST_F(ApnOperationsTest, UnsafeTextsAreRefusedBeforeAnythingIsSent) {
  // Written unchecked, this text would close the APN's quotes, complete the command and start a
  // second one, AT^RESET, on its own line.
  std::strcpy(settings.context.apn, "x\",0,0\r\nAT^RESET");
  EXPECT_EQ(device.WritePdpContext(settings.context, settings.extra).reason,
            "the card's apn holds a double quote, a backslash or a control character and cannot "
            "be written back");
  EXPECT_EQ(device.WriteSettings(settings), 5);
  // Only the context is cleared; auth.cid stays 16, so the 5 below stems from the user name and
  // not from the range check, which gives 7.
  std::memset(&settings.context, 0, sizeof settings.context);
  settings.context.cid = 16;
  std::strcpy(settings.auth.user_name, "u\"");
  EXPECT_EQ(device.WriteAuthData(settings.auth), 5);
  EXPECT_NE(device.WriteAuthData(settings.auth).reason.find("user_name"), std::string::npos);
  std::memset(settings.auth.password, 'p', sizeof settings.auth.password);  // unterminated
  // Makes the user name valid again, leaving the unterminated password as the one reason for
  // refusal.
  std::strcpy(settings.auth.user_name, "u");
  EXPECT_EQ(device.WriteAuthData(settings.auth), 5);
  EXPECT_TRUE(at.commands.empty());
}

// An answer that does not fit the buffer is cut: the cut part may have held context 16,
// so the read fails instead of reading "no entry". Lists of many long lines, as real cards
// print, fit: only past 1 MiB is an answer too long.
TEST_F(ApnOperationsTest, CutAnswersFailTheRead) {
  // Fifteen lines of 628 or 629 bytes, 9426 in all. Their 600-byte APNs exceed the record's 127,
  // which does no harm because only context 16's texts are stored.
  std::string many;
  for (int cid = 1; cid <= 15; ++cid)
    many += "+CGDCONT: " + std::to_string(cid) + ",\"IP\",\"" + std::string(600, 'a') + "\",\"\",0,0\r\n";
  at.replies["AT+CGDCONT?"] = {0, many + "+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n"};
  ASSERT_EQ(device.ReadPdpContext(settings.context, settings.extra), 0);  // 9 KiB
  EXPECT_STREQ(settings.context.apn, "b");
  // Grows by 9426 bytes a round and passes 1048576 after 112 rounds, at 1055712, so context 16's
  // line starts beyond the buffer.
  std::string endless;
  while (endless.size() <= 1024 * 1024) endless += many;
  at.replies["AT+CGDCONT?"] = {0, endless + "+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n"};
  at.replies["AT^AUTHDATA?"] = {0, "^AUTHDATA: 16,1,\"" + std::string(1024 * 1024, 'p') + "\"\r\nOK\r\n"};
  // The 1024-byte buffer keeps one byte for its NUL, so the 1023 blanks fill it exactly.
  at.replies["AT^RESET"] = {0, std::string(1023, ' ') + "\r\nOK\r\n"};  // the OK falls outside
  EXPECT_EQ(device.ReadPdpContext(settings.context, settings.extra), 5);
  EXPECT_EQ(device.ReadAuthData(settings.auth).reason,
            "the answer to \"AT^AUTHDATA?\" did not fit 1048576 bytes");
  // Whether the card took the restart is beyond what fits: not known, not refused.
  EXPECT_EQ(device.Reset(), 6);
}

// 24 contexts in the ten-parameter form with texts as long as the record holds, context
// 16 last: the read's buffer holds them all.
TEST_F(ApnOperationsTest, ACardListingEveryContextIsReadWhole) {
  // The finished list is 5947 bytes, which the 1024-byte buffer of the write commands would cut
  // long before context 16.
  std::string list;
  for (int cid = 1; cid <= 24; ++cid) {
    // Left out here and appended after the loop, so that context 16 is listed once and comes last.
    if (cid == 16) continue;
    list += "+CGDCONT: " + std::to_string(cid) + ",\"" + std::string(31, 'T') + "\",\"" +
            std::string(127, 'a') + "\",\"" + std::string(31, '1') + "\",65535,65535,65535,65535,65535,65535\r\n";
  }
  // The APN of z's tells this entry from the others, whose APNs are a's.
  list += "+CGDCONT: 16,\"" + std::string(31, 'T') + "\",\"" + std::string(127, 'z') + "\",\"" +
          std::string(31, '1') + "\",65535,65535,65535,65535,65535,65535\r\nOK\r\n";
  at.replies["AT+CGDCONT?"] = {0, list};
  ASSERT_EQ(device.ReadPdpContext(settings.context, settings.extra), 0);
  EXPECT_EQ(std::string(settings.context.apn), std::string(127, 'z'));
  // 65535 and -1 are the same sixteen bits, read as unsigned or signed.
  EXPECT_EQ(settings.extra.im_cn_signalling_flag_ind, -1);  // goes back as 65535
}

TEST_F(ApnOperationsTest, RemovingAContextSendsItsCidAlone) {
  EXPECT_EQ(device.RemovePdpContext(16), 0);
  // Refused before sending, which is why the list below holds one command.
  EXPECT_EQ(device.RemovePdpContext(17), 7);
  EXPECT_EQ(at.commands, Commands{"AT+CGDCONT=16"});
}

}  // namespace
