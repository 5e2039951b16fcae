// The AT service over MBIM on the platform double: what the APN code gets back from an
// exchange when the card answers in time, late, for another command, with a failure, too
// long, without a final result, or goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MbimStatusTable.h"
#include "MbimFixture.h"
#include "at/ATMBNService.h"
#include "platform/Timing.h"

namespace {

const std::string kRead = "\r\n+CGDCONT: 16,\"IP\",\"apn.tavoli\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n";
const std::string kReadAnswer = "+CGDCONT: 16,\"IP\",\"apn.tavoli\",\"0.0.0.0\",0,0\r\nOK\r\n";

class ATMBNServiceTest : public MbimFixture {
 protected:
  void SetUp() override {
    MbimFixture::SetUp();
    service = std::make_unique<CATMBNService>();
    g_pATService = service.get();
    ASSERT_TRUE(service->Open(u"Korvex Mobile Broadband"));
  }
  void TearDown() override {
    g_pATService = nullptr;
    service.reset();
    MbimFixture::TearDown();
  }
  // The card answers every command with `text` (status `status`), from the platform's
  // worker, as soon as the command has gone out.
  void Answer(std::string text, platform::mbn::HRESULT status = 0) {
    At().on_set = [this, text, status](const FakeRequest& r) {
      mbb.DeliverSet(At(), r.request_id, AnswerBytes(text), status);
    };
  }
  struct Result {
    int code;
    std::string text;
    std::uint32_t length;
  };
  Result Send(const char* command, std::uint32_t capacity = 1024, std::uint32_t timeout_ms = 30000) {
    std::vector<char> buffer(capacity + 1, 'x');
    std::uint32_t length = capacity;
    int code = service->SendATCommand(command, buffer.data(), &length, timeout_ms);
    return {code, code == AT_OK || code == AT_CARD_STATUS || code == AT_SIM_STATUS ? std::string(buffer.data()) : std::string(), length};
  }

  // An exchange's 30000 ms limit is 600 ms here: at the fixture's scale it was 30 ms, which
  // a loaded machine's thread hand-over could exceed, so a card that answered read as silent.
  platform::ScopedTimeScale exchange_scale{0.02};
  std::unique_ptr<CATMBNService> service;
};

TEST_F(ATMBNServiceTest, AnswerComesBackInTheSerialForm) {
  Answer("\r\n+CREG: 1\r\nAT+CGDCONT?\r" + kRead);
  Result r = Send("AT+CGDCONT?");
  ASSERT_EQ(r.code, AT_OK);
  EXPECT_EQ(r.text, kReadAnswer);
  EXPECT_EQ(r.length, kReadAnswer.size());
  // The command goes out as the caller wrote it, inside the vendor packet.
  const FakeRequest sent = At().Last("SetCommand");
  ASSERT_EQ(sent.bytes.size(), 40u);  // 11 + 27 rounded up to a multiple of 4
  EXPECT_EQ(std::string(sent.bytes.begin() + 24, sent.bytes.begin() + 35), "AT+CGDCONT?");
}

// However the library's thread and the caller interleave, an answer that comes before the
// library has returned its request id is matched to its command.
TEST_F(ATMBNServiceTest, EarlyAnswersAreNeverLost) {
  Answer(kRead);
  for (int i = 0; i < 200; ++i) {
    Result r = Send("AT+CGDCONT?");
    ASSERT_EQ(r.code, AT_OK) << "exchange " << i;
    ASSERT_EQ(r.text, kReadAnswer);
  }
}

// Only the completion of the command's own request answers it: not one of another
// request, not the late completion of an earlier command that timed out, not an
// indication of the vendor service whose CID happens to equal the request id. Each stray
// comes first, with a text that would show if it were taken.
TEST_F(ATMBNServiceTest, OnlyTheRequestsOwnCompletionAnswersIt) {
  At().on_set = nullptr;
  ASSERT_EQ(Send("AT^RESET", 1024, 1000).text, "");  // times out
  const std::uint32_t timed_out = At().Last("SetCommand").request_id;
  struct Row {
    const char* name;
    std::function<void(const FakeRequest&)> stray;
  } rows[] = {
      {"another request's completion",
       [this](const FakeRequest& r) { mbb.DeliverSet(At(), r.request_id + 1000, AnswerBytes("\r\nERROR\r\n")); }},
      {"late completion of the timed-out command",
       [&](const FakeRequest&) { mbb.DeliverSet(At(), timed_out, AnswerBytes("\r\nOK\r\n")); }},
      {"indication with the request's id as its CID",
       [this](const FakeRequest& r) { mbb.DeliverEvent(At(), r.request_id, AnswerBytes("\r\nOK\r\n")); }},
  };
  for (const Row& row : rows) {
    At().on_set = [&](const FakeRequest& r) {
      row.stray(r);
      mbb.DeliverSet(At(), r.request_id, AnswerBytes(kRead));
    };
    Result r = Send("AT+CGDCONT?");
    EXPECT_EQ(r.code, AT_OK) << row.name;
    EXPECT_EQ(r.text, kReadAnswer) << row.name;
  }
  // Alone, an indication with the request's id leaves the command unanswered.
  At().on_set = [this](const FakeRequest& r) { mbb.DeliverEvent(At(), r.request_id, AnswerBytes("\r\nOK\r\n")); };
  Result r = Send("AT+CGDCONT?", 1024, 1000);
  EXPECT_EQ(r.code, AT_OK);
  EXPECT_EQ(r.text, "");
}

// A status of the card's is its answer, told by the status's name; the SIM statuses apart.
TEST_F(ATMBNServiceTest, FailuresOfTheCardEndInTheirStatusOrFive) {
  struct Row {
    const char* name;
    std::string text;
    platform::mbn::HRESULT status;
    int code;
    std::string told;
  } rows[] = {
      {"unknown command, with its text", "\r\nCOMMAND NOT SUPPORT\r\n", platform::mbn::kHrNotSupported,
       AT_CARD_STATUS, "NO_DEVICE_SUPPORT or INVALID_DEVICE_SERVICE_OPERATION"},
      {"failing status", kRead, platform::mbn::kHrGenFailure, AT_CARD_STATUS, "FAILURE"},
      {"SIM not inserted", "", platform::mbn::HResultFromMbimStatus(3), AT_SIM_STATUS, "SIM_NOT_INSERTED"},
      {"PIN required", "", platform::mbn::HResultFromMbimStatus(5), AT_SIM_STATUS, "PIN_REQUIRED"},
      {"no text", "", 0, AT_FAILED, ""},
  };
  for (const Row& row : rows) {
    Answer(row.text, row.status);
    const Result r = Send("AT+CGDCONT?");
    EXPECT_EQ(r.code, row.code) << row.name;
    if (row.code != AT_FAILED) EXPECT_EQ(r.text, row.told) << row.name;
  }
}

// As on the serial port: the command went out and no final result came, so its outcome
// is unknown; the caller gets the lines there are and no final result line.
TEST_F(ATMBNServiceTest, NoFinalResultIsHandedOverAsOutcomeUnknown) {
  struct Row {
    const char* name;
    std::optional<std::string> text;  // nothing: the card never answers
    std::string answer;
  } rows[] = {
      {"silence until the time-out", std::nullopt, ""},
      {"information line, no final result", "\r\n+CGDCONT: 16,\"IP\",\"apn\"\r\n", "+CGDCONT: 16,\"IP\",\"apn\"\r\n"},
      {"cut inside a line", "\r\n+CGDCONT: 16,\"IP\",\"apn", ""},
  };
  for (const Row& row : rows) {
    if (row.text)
      Answer(*row.text);
    else
      At().on_set = nullptr;
    const std::int64_t start = platform::MonotonicMs();
    Result r = Send("AT+CGDCONT?");
    EXPECT_EQ(r.code, AT_OK) << row.name;
    EXPECT_EQ(r.text, row.answer) << row.name;
    EXPECT_LT(platform::MonotonicMs() - start, 5000) << row.name;  // 30000 ms on the scaled clock
  }
}

// A long answer is not cut to the Windows-era 1023 bytes: the caller learns its whole size
// and gets what its buffer holds.
TEST_F(ATMBNServiceTest, LongAnswerKeepsItsSizeAndFillsTheBuffer) {
  std::string lines;
  while (lines.size() < 2000) lines += "+CGDCONT: 1,\"IP\",\"a-rather-long-access-point-name\",\"0.0.0.0\",0,0\r\n";
  Answer("\r\n" + lines + "\r\nOK\r\n");
  Result r = Send("AT+CGDCONT?", 1024);
  ASSERT_EQ(r.code, AT_OK);
  EXPECT_EQ(r.length, lines.size() + 4);
  EXPECT_EQ(r.text.size(), 1023u);
  EXPECT_EQ(r.text, lines.substr(0, 1023));
}

// The card leaving under a waiting command ends the wait at once with AT_GONE: its
// request completed as gone, or the removal reported.
TEST_F(ATMBNServiceTest, CardLeavingUnderTheCommandEndsItAtOnceAsGone) {
  struct Row {
    const char* name;
    bool removal;
  } rows[] = {{"request completed as gone", false}, {"removal reported", true}};
  for (const Row& row : rows) {
    At().on_set = nullptr;
    std::atomic<int> code{-1};
    std::int64_t waited = 0;
    const std::size_t before = At().Requests("SetCommand").size();
    std::thread exchange([&] {
      const std::int64_t start = platform::MonotonicMs();
      code = Send("AT^RESET", 1024, 3600000).code;
      waited = platform::MonotonicMs() - start;
    });
    while (At().Requests("SetCommand").size() == before) platform::SleepMs(1);
    if (row.removal)
      mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceRemoval);
    else
      mbb.DeliverSet(At(), At().Last("SetCommand").request_id, {}, platform::mbn::kHrDeviceGone);
    exchange.join();
    EXPECT_EQ(code, AT_GONE) << row.name;
    EXPECT_LT(waited, 60000) << row.name;  // an hour on the scaled clock
  }
  // After the removal nothing more is sent.
  const std::size_t sent = At().Requests("SetCommand").size();
  EXPECT_EQ(Send("AT+CGDCONT?").code, AT_NO_TRANSPORT);
  EXPECT_EQ(At().Requests("SetCommand").size(), sent);
}

TEST_F(ATMBNServiceTest, TwoThreadsTakeTurns) {
  At().on_set = [this](const FakeRequest& r) {
    const std::string command(r.bytes.begin() + 24, r.bytes.begin() + 24 + r.bytes[20]);
    mbb.DeliverSet(At(), r.request_id, AnswerBytes("\r\n" + command + ": yes\r\n\r\nOK\r\n"));
  };
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (const char* command : {"AT+ONE", "AT+TWO"})
    threads.emplace_back([&, command] {
      for (int i = 0; i < 50; ++i) {
        Result r = Send(command);
        if (r.code == AT_OK && r.text == std::string(command) + ": yes\r\nOK\r\n") ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 100);
}

TEST(ATMBNServiceAlone, WithoutAnOpenCardNothingIsSent) {
  FakeMobileBroadband mbb;
  platform::MobileBroadband::Scope scope{mbb};
  CATMBNService service;
  char buffer[16];
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(service.SendATCommand("AT", buffer, &length, 1000), AT_NO_TRANSPORT);
  EXPECT_FALSE(service.Open(u""));
}

}  // namespace
