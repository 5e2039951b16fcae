// The phonebook and STK service objects handed out by the manager, over the platform double:
// request bytes as they leave, answers as a card sends them (whole, failing, cut or lying),
// waits on scaled time, stored completions and the callbacks' notifications.
#include <atomic>
#include <cstring>
#include <thread>

#include "../mbim/MbimFixture.h"
#include "CardAnswerer.h"
#include "CardAnswers.h"
#include "mbim/MbimPhonebook.h"
#include "mbim/MbimSTK.h"

namespace {

using cardanswers::Bytes;
using platform::mbn::kE_FAIL;

// What the callbacks were given, copied while the record was valid.
struct Seen {
  // The first five fields are copied straight from the record, in the order Add lists them in its
  // initializer, so a new field before payload has to be added there too.
  std::int32_t status;
  std::uint32_t kind;
  std::uint32_t length;
  std::uint32_t command_id;
  std::uint32_t request_id;
  Bytes payload;  // the record's bytes, or for kinds 3, 5 and 7 what it points to
  // Stays 0 for the kinds that carry none of these, such as a plain status notice.
  std::uint32_t number = 0;  // entry count, command type or status words
};

// One object for the whole program, because a callback is a plain function that gets nothing but
// the record and so has no other way to find where to put it. Add runs on whichever thread
// delivers the completion, while the test thread reads through WaitFor and All; m_mutex guards the
// list between them.
class Notifications {
 public:
  static Notifications& Get() {
    static Notifications n;
    return n;
  }
  static void Callback(const AtResponse* r) { Get().Add(r); }
  // Leaves the record unread and takes no lock, so it can be registered and unregistered at high
  // speed beside Callback.
  static void Second(const AtResponse* r) { Get().m_second++; }
  void Add(const AtResponse* r) {
    // The record is copied into a local first and the mutex is taken only for the append, so a
    // test that is reading the list does not hold up the copying.
    Seen s{r->status, r->kind, r->length, r->command_id, r->request_id, {}};
    const auto* bytes = static_cast<const std::uint8_t*>(r->text);
    // The read result holds pointers, so copying r->length bytes of it would keep addresses
    // instead of texts. nameLength counts bytes without the terminator; the 2 added take in the
    // UTF-16 zero, so the name "A" gives 'A', 0, 0, 0.
    if (r->kind == MBN_NOTIFY_PB_READ) {
      const auto* result = static_cast<const PhonebookReadResult*>(r->text);
      s.number = result->entryCount;
      for (std::uint32_t i = 0; i < result->entryCount; ++i)
        s.payload.insert(s.payload.end(), result->entries[i].name, result->entries[i].name + result->entries[i].nameLength + 2);
    } else if (r->kind == MBN_NOTIFY_STK_PROACTIVE_COMMAND) {
      const auto* notice = static_cast<const StkProactiveCommandNotice*>(r->text);
      s.number = notice->commandType;
      // A notice that was cut inside its type arrives without a command; the payload then stays
      // empty.
      if (notice->command) s.payload.assign(notice->command, notice->command + notice->commandLength);
    } else if (r->kind == MBN_NOTIFY_STK_TERMINAL_RESPONSE) {
      const auto* result = static_cast<const StkTerminalResponseResult*>(r->text);
      s.number = result->statusWords;
      if (result->resultData) s.payload.assign(result->resultData, result->resultData + result->resultDataLength);
    } else if (bytes) {
      // For the remaining kinds text is itself the data, and length says how many bytes of it may
      // be read.
      s.payload.assign(bytes, bytes + r->length);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(s);
    m_cv.notify_all();
  }
  // Returns false if fewer than count records came within 5 seconds. More than count also
  // satisfies it, so a test that needs the exact number must look at the size of All() as well.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_seen.size() >= count; });
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  // The object outlives the single test, so SetUp calls this to keep the records of one test out
  // of the next.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
    m_second = 0;
  }
  // Atomic because Second raises it without holding m_mutex.
  std::atomic<int> m_second{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Seen> m_seen;
};

// Packs each word into four bytes; five words make the 20 bytes of a phonebook configuration.
Bytes Words(std::initializer_list<std::uint32_t> words) {
  Bytes b;
  for (auto w : words) cardanswers::Put32(b, w);
  return b;
}

class ServicesTest : public MbimFixture {
 protected:
  // The device is opened before the services are asked for, and the card's answerers come last. A
  // test scripts its answers after this; a command without a script gets no answer and its wait
  // runs out.
  void SetUp() override {
    MbimFixture::SetUp();
    Notifications::Get().Clear();
    manager = GetDeviceInstance();
    ASSERT_EQ(manager->OpenDevice(kCardName.c_str(), &handle), MBIM_ERROR_SUCCESS);
    ASSERT_EQ(manager->GetPhonebookServiceInterface(&pb), MBIM_ERROR_SUCCESS);
    ASSERT_EQ(manager->GetStkServiceInterface(&stk), MBIM_ERROR_SUCCESS);
    pbCard = std::make_unique<CardAnswerer>(mbb, Pb());
    stkCard = std::make_unique<CardAnswerer>(mbb, Stk());
  }
  // The answerers were built on mbb and its services, so they go before the base fixture takes its
  // own things down.
  void TearDown() override {
    pbCard.reset();
    stkCard.reset();
    MbimFixture::TearDown();
  }
  FakeDeviceService& Pb() { return mbb.Service(kPhonebookServiceUuid); }
  FakeDeviceService& Stk() { return mbb.Service(kStkServiceUuid); }

  IMbnDeviceManager* manager = nullptr;
  // The fixture never deletes pb or stk: they belong to the library, and CloseDevice ends them.
  IMbnPhonebookService* pb = nullptr;
  IMbnStkService* stk = nullptr;
  std::unique_ptr<CardAnswerer> pbCard, stkCard;
};

// ---- phonebook ----------------------------------------------------------------------------

TEST_F(ServicesTest, GettersHandOutOneObjectEachUntilCloseDevice) {
  IMbnPhonebookService* again = nullptr;
  IMbnStkService* stkAgain = nullptr;
  EXPECT_EQ(manager->GetPhonebookServiceInterface(&again), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(manager->GetStkServiceInterface(&stkAgain), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(again, pb);
  EXPECT_EQ(stkAgain, stk);
  // Closing clears both instances, so pb and stk must not be called from here on.
  EXPECT_EQ(manager->CloseDevice(handle), MBIM_ERROR_SUCCESS);
  EXPECT_EQ(CMbnPhonebookService::Instance(), nullptr);
  EXPECT_EQ(CMbnStkService::Instance(), nullptr);
}

TEST_F(ServicesTest, WriteSendsTheGoldenBytesAndReturnsTheCardsStatus) {
  // An empty script is a completion with status 0 and no bytes, which is all a write needs for
  // success.
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_WRITE, {});
  PhonebookWriteEntry entry{1, 7, u"123", u"AB"};
  std::uint32_t id = 0;
  // The third argument from the end of the story here is the wait: 5 makes the call block until
  // its completion comes, where 0 would return at once.
  EXPECT_EQ(pb->PhonebookWrite(&entry, 5, &id), 0);
  FakeRequest sent = Pb().Last("SetCommand");
  EXPECT_EQ(sent.command_id, mbimpb::MBIM_CID_PHONEBOOK_WRITE);
  EXPECT_EQ(sent.request_id, id);
  // In UTF-16 "123" takes 6 bytes and "AB" takes 4, which leaves 24 of the 34 for the fixed part
  // of the request.
  EXPECT_EQ(sent.bytes.size(), 34u);
  EXPECT_EQ(sent.bytes, *mbimpb::BuildWriteRequest(entry));
  EXPECT_EQ(CMbnPhonebookService::Instance()->StoredCount(), 0u) << "the waiting write took its completion";

  // A new script for the same command replaces the earlier one. The card's failure status has to
  // come back unchanged, not turned into a general error.
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_WRITE, {platform::mbn::kHrGenFailure, {}});
  EXPECT_EQ(pb->PhonebookWrite(&entry, 5, nullptr), platform::mbn::kHrGenFailure);
  EXPECT_TRUE(LogHas("CMbnPhonebookService::PhonebookWrite fail with error code"));
  // A missing entry is answered with 1, whereas GetPhonebookConfig answers a null output with
  // kE_FAIL; callers may depend on the difference.
  EXPECT_EQ(pb->PhonebookWrite(nullptr, 5, nullptr), 1);
}

TEST_F(ServicesTest, ReadOfAllSendsIndexZeroAndHandsOutEveryEntry) {
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_READ,
                 {0, cardanswers::ReadInfo({{3, u"0312345678", u"\u5c71\u7530"}, {12, u"123", u"AB"}})});
  PhonebookReadResult result{};
  // Flag 0 asks for all entries, and the index 5 beside it is passed on purpose: it must not reach
  // the card, so the request is two zero words.
  ASSERT_EQ(pb->ReadPhonebook(&result, 0, 5, 5, nullptr), 0);
  EXPECT_EQ(Pb().Last("QueryCommand").bytes, Bytes(8, 0));
  ASSERT_EQ(result.entryCount, 2u);
  EXPECT_EQ(result.entries[1].entryIndex, 12u);
  // The name is handed out as bytes with a UTF-16 zero at its end, which is what lets this
  // constructor find where it stops.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(result.entries[0].name)), u"\u5c71\u7530");
  // A successful read gives the caller entries to release, and this call does it.
  FreePhonebookReadResult(&result);
  EXPECT_TRUE(LogHas("SendPBKReadCommand: success to wait PBK read set command!"));
  EXPECT_TRUE(LogHas("MbimPhonebook.cpp CMbnPhonebookService::ReadPhonebook leave with error code 0..."));
}

TEST_F(ServicesTest, ReadAnswersThatFailOrLieHandOutNothing) {
  Bytes cut = cardanswers::ReadInfo({{3, u"0312345678", u"AB"}});
  // One byte less than the answer claims to hold, so its last part runs past the end.
  cut.resize(cut.size() - 1);
  Bytes lying = cardanswers::ReadInfo({{3, u"0312345678", u"AB"}});
  // The word at byte 4 is the offset of the first entry. Added to a size of 16 in 32 bits,
  // 0xFFFFFFF0 wraps to 0, so a bounds check done on the plain sum would let it pass.
  cardanswers::Set32(lying, 4, 0xFFFFFFF0);
  struct Case {
    CardAnswerer::Script script;
    std::int32_t result;
  };
  // The first three cases report status 0 but carry bytes that cannot be parsed, and give kE_FAIL.
  // In the last the card itself fails, and its own status is what the caller gets.
  for (const Case& c : {Case{{0, cut}, kE_FAIL}, Case{{0, lying}, kE_FAIL}, Case{{0, {}}, kE_FAIL},
                        Case{{platform::mbn::kHrGenFailure, {}}, platform::mbn::kHrGenFailure}}) {
    pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_READ, c.script);
    // 99 is a marker that no answer here contains, so any write to the result would show.
    PhonebookReadResult result{99, nullptr};
    EXPECT_EQ(pb->ReadPhonebook(&result, 1, 3, 5, nullptr), c.result);
    EXPECT_EQ(result.entryCount, 99u) << "the caller's result is left alone";
  }
  EXPECT_TRUE(LogHas(" CMbnPhonebookService::ReadPhonebook ParseReadInfo fail..."));
  EXPECT_TRUE(LogHas("CMbnPhonebookService::ReadPhonebook return response with error code: "));
}

TEST_F(ServicesTest, ConfigurationIsCopiedOnlyWhenWholeAndOfItsOwnCommand) {
  // The words follow the order of the structure's fields: the second is the total number of
  // entries and the fifth the longest name.
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION, {0, Words({1, 250, 3, 40, 14})});
  MBIM_PHONEBOOK_CONFIGURATION_INFO info{};
  ASSERT_EQ(pb->GetPhonebookConfig(&info, 5, nullptr), 0);
  EXPECT_EQ(info.TotalNumberOfEntries, 250u);
  EXPECT_EQ(info.MaxNameLength, 14u);

  // Four words are 16 bytes where the structure needs 20.
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION, {0, Words({1, 250, 3, 40})});
  EXPECT_EQ(pb->GetPhonebookConfig(&info, 5, nullptr), kE_FAIL);
  EXPECT_EQ(pb->GetPhonebookConfig(nullptr, 5, nullptr), kE_FAIL);

  // A completion of another command under the query's request id: the hook stores it as it
  // comes (the sink matched it to a delete), and the query's wait then finds it.
  pbCard->Silence(mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION);
  // The two valid queries above are the first two requests, and the call with the null output must
  // not have sent one. If it had, this loop would end at once and pick up the id of an old
  // request.
  std::thread card([&] {
    while (Pb().Requests("QueryCommand").size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint32_t id = Pb().Last("QueryCommand").request_id;
    // The id is captured by value, since the posted function may run after this thread's function
    // has returned.
    mbb.Post([id] {
      DeviceServiceResponse r;
      r.request_id = id;
      r.command_id = mbimpb::MBIM_CID_PHONEBOOK_DELETE;
      r.service_type = SERVICE_TYPE_PHONEBOOK;
      r.completion_kind = COMPLETION_QUERY_COMMAND;
      // Store first, publish second: the waiting query wakes on the published event and then looks
      // for its completion in the store, so the other order could let it look too early.
      CMbnPhonebookService::CallbackAddPBResponseFromEvent(&r);
      DeviceServiceRequest published;
      published.request_id = id;
      published.event_kind = EM_QUERY_COMMAND_EVENT;
      CMbnDeviceServicesEvents::Instance()->PublishCompletion(&published);
    });
  });
  // The completion is found by its request id but names the delete command, so the query must
  // refuse it instead of reading it as a configuration.
  EXPECT_EQ(pb->GetPhonebookConfig(&info, 5, nullptr), kE_FAIL);
  card.join();
}

TEST_F(ServicesTest, WithoutAWaitTheIdComesBackAndTheCompletionIsStoredAndNotified) {
  // The same function is registered twice, and a null one after it. The first must still be called
  // once per completion and the null one must not be called.
  pb->RegisterCallBack(&Notifications::Callback);
  pb->RegisterCallBack(&Notifications::Callback);
  pb->RegisterCallBack(nullptr);
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_DELETE, {});
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_READ, {0, cardanswers::ReadInfo({{4, u"1", u"A"}, {5, u"2", u"B"}})});
  // The failing answer carries five full words, so the zeros expected below show that its data is
  // dropped and not merely absent.
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION, {platform::mbn::kHrGenFailure, Words({1, 2, 3, 4, 5})});
  std::uint32_t deleteId = 0, readId = 0, configId = 0;
  MBIM_PHONEBOOK_CONFIGURATION_INFO info{};
  PhonebookReadResult result{};
  // A wait of 0 returns 0 as soon as the request is out. Waiting for the notification after each
  // call fixes the order of the completions, which the indexes into seen and the stored ids rely
  // on.
  EXPECT_EQ(pb->PhonebookDelete(1, 4, 0, &deleteId), 0);
  ASSERT_TRUE(Notifications::Get().WaitFor(1));
  EXPECT_EQ(pb->ReadPhonebook(&result, 0, 0, 0, &readId), 0);
  ASSERT_TRUE(Notifications::Get().WaitFor(2));
  EXPECT_EQ(pb->GetPhonebookConfig(&info, 0, &configId), 0);
  ASSERT_TRUE(Notifications::Get().WaitFor(3));
  EXPECT_EQ(Pb().Last("SetCommand").bytes, (Bytes{1, 0, 0, 0, 4, 0, 0, 0}));

  auto seen = Notifications::Get().All();
  ASSERT_EQ(seen.size(), 3u) << "one call per completion although registered twice";
  EXPECT_EQ(seen[0].kind, MBN_NOTIFY_STATUS);
  EXPECT_EQ(seen[0].length, 4u);
  EXPECT_EQ(seen[0].request_id, deleteId);
  EXPECT_EQ(seen[0].payload, Bytes(4, 0)) << "the record's first word is the status";
  EXPECT_EQ(seen[1].kind, MBN_NOTIFY_PB_READ);
  EXPECT_EQ(seen[1].request_id, readId);
  EXPECT_EQ(seen[1].number, 2u);
  EXPECT_EQ(seen[1].payload, (Bytes{'A', 0, 0, 0, 'B', 0, 0, 0}));
  EXPECT_EQ(seen[2].kind, MBN_NOTIFY_PB_CONFIGURATION);
  EXPECT_EQ(seen[2].status, platform::mbn::kHrGenFailure);
  EXPECT_EQ(seen[2].payload, Bytes(20, 0)) << "a failed configuration is handed on as zeros";
  EXPECT_TRUE(LogHas("CMbnPhonebookService::CallbackAddPBResponseFromEvent callback with status"));
  // No call waited, so nothing took these completions out of the store and all three remain,
  // oldest first.
  EXPECT_EQ(CMbnPhonebookService::Instance()->StoredRequestIds(),
            (std::vector<std::uint32_t>{deleteId, readId, configId}));
  EXPECT_EQ(result.entryCount, 0u) << "nothing is filled without a wait";

  // A single call is enough although the function was registered twice; the delete that follows
  // must add no fourth record.
  pb->UnRegisterCallBack(&Notifications::Callback);
  EXPECT_EQ(pb->PhonebookDelete(0, 4, 5, nullptr), 0);
  EXPECT_EQ(Notifications::Get().All().size(), 3u);
}

TEST_F(ServicesTest, TheHundredAndSecondCompletionPushesOutTheOldest) {
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_DELETE, {});
  std::vector<std::uint32_t> ids;
  // None of these calls waits, so each completion stays in the store: 102 arrive and 101 are kept.
  for (int i = 0; i < 102; ++i) {
    std::uint32_t id = 0;
    ASSERT_EQ(pb->PhonebookDelete(0, 0, 0, &id), 0);
    ids.push_back(id);
  }
  // The card answers on its own time: wait for the last answer to be stored.
  auto* object = CMbnPhonebookService::Instance();
  // At most 5000 rounds of 1 ms. The last id at the back of the store means the earlier ones have
  // been through it too.
  for (int i = 0; i < 5000; ++i) {
    auto stored = object->StoredRequestIds();
    if (!stored.empty() && stored.back() == ids.back()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto stored = object->StoredRequestIds();
  ASSERT_EQ(stored.size(), 101u);
  // ids[0] is the one that was pushed out, so the store now runs from ids[1] to ids[101].
  EXPECT_EQ(stored.front(), ids[1]);
  EXPECT_EQ(stored.back(), ids[101]);
}

TEST_F(ServicesTest, ATimedOutWaitReturnsZeroAndLeavesTheOutputAlone) {
  // No answer is scripted in this test, so each wait runs out. The sevens are there to show
  // whether the structure was touched.
  MBIM_PHONEBOOK_CONFIGURATION_INFO info{7, 7, 7, 7, 7};
  std::uint32_t id = 0;
  // A timeout returns 0, the same as success. A caller can tell them apart only by the output that
  // was left alone, or by the log.
  EXPECT_EQ(pb->GetPhonebookConfig(&info, 1, &id), 0);
  EXPECT_EQ(info.PhonebookState, 7u);
  EXPECT_TRUE(LogHas("GetPhonebookConfig wait timeout...\n request id:" + std::to_string(id)));
  PhonebookReadResult result{5, nullptr};
  EXPECT_EQ(pb->ReadPhonebook(&result, 1, 1, 1, nullptr), 0);
  EXPECT_EQ(result.entryCount, 5u);
  EXPECT_TRUE(LogHas("SendPBKReadCommand: timeout to wait PBK read set command!"));
  EXPECT_EQ(pb->PhonebookDelete(1, 1, 1, nullptr), 0);
  EXPECT_TRUE(LogHas("CMbnPhonebookService::PhonebookDelete DeviceServiceWaitForEvent time out"));
}

TEST_F(ServicesTest, NamesAndNumbersNeverReachTheLog) {
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_WRITE, {});
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_READ, {0, cardanswers::ReadInfo({{1, u"09011112222", u"Suzuki"}})});
  PhonebookWriteEntry entry{0, 0, u"09011112222", u"Suzuki"};
  ASSERT_EQ(pb->PhonebookWrite(&entry, 5, nullptr), 0);
  PhonebookReadResult result{};
  ASSERT_EQ(pb->ReadPhonebook(&result, 0, 0, 5, nullptr), 0);
  FreePhonebookReadResult(&result);
  // The log may give sizes: 11 digits are 22 bytes in UTF-16 and the 6 letters of the name are 12.
  EXPECT_TRUE(LogHas("CMbnPhonebookService::PhonebookWrite number 22 bytes, name 12 bytes"));
  for (const auto& line : system.DebugLines()) {
    EXPECT_EQ(line.find("Suzuki"), std::string::npos) << line;
    // Looking for the first seven digits also catches a number that was logged in part.
    EXPECT_EQ(line.find("0901111"), std::string::npos) << line;
    // Finds the name logged as raw UTF-16. The length 3 is needed because the zero in the middle
    // would otherwise end the search text after "S".
    EXPECT_EQ(line.find("S\0u", 0, 3), std::string::npos) << line;
  }
}

TEST_F(ServicesTest, CallbacksMayComeAndGoWhileCompletionsArrive) {
  pbCard->Answer(mbimpb::MBIM_CID_PHONEBOOK_DELETE, {});
  std::atomic<bool> stop{false};
  // Changes the list of callbacks all the while completions are being notified from it. How often
  // Second gets called depends on timing, so no count is expected of it.
  std::thread churn([&] {
    while (!stop) {
      pb->RegisterCallBack(&Notifications::Second);
      pb->UnRegisterCallBack(&Notifications::Second);
    }
  });
  pb->RegisterCallBack(&Notifications::Callback);
  // Each delete waits for its completion, so the 40 completions are spread over the time the other
  // thread is busy.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(pb->PhonebookDelete(0, 0, 5, nullptr), 0);
  stop = true;
  churn.join();
  EXPECT_TRUE(Notifications::Get().WaitFor(40));
  pb->UnRegisterCallBack(&Notifications::Callback);
}

// ---- STK ----------------------------------------------------------------------------------

TEST_F(ServicesTest, TerminalResponseGoesOutWithItsLengthAndItsResultIsCopied) {
  const Bytes response = {0x81, 0x03, 0x01, 0x21, 0x00, 0x82, 0x02, 0x82, 0x81, 0x83};
  stkCard->Answer(mbimstk::MBIM_CID_STK_TERMINAL_RESPONSE, {0, cardanswers::TerminalResponseInfo(0x9000, {0xAB})});
  StkByteBlock block{10, response.data()};
  StkTerminalResponseResult result{};
  ASSERT_EQ(stk->STKSetTerminalRsp(&block, &result, 5, nullptr), 0);
  FakeRequest sent = Stk().Last("SetCommand");
  EXPECT_EQ(sent.command_id, mbimstk::MBIM_CID_STK_TERMINAL_RESPONSE);
  // Four bytes of length and the ten of the response; the length goes out with its low byte first.
  EXPECT_EQ(sent.bytes.size(), 14u);
  EXPECT_EQ(Bytes(sent.bytes.begin(), sent.bytes.begin() + 4), (Bytes{10, 0, 0, 0}));
  EXPECT_EQ(result.statusWords, 0x9000u);
  ASSERT_EQ(result.resultDataLength, 1u);
  EXPECT_EQ(result.resultData[0], 0xAB);
  // The result data is an array that passes to the caller, who frees it with delete[].
  delete[] result.resultData;

  Bytes lying = cardanswers::TerminalResponseInfo(0x9000, {0xAB});
  // The word at byte 4 is the length of the result data: it now claims 2 bytes where the answer
  // holds 1.
  cardanswers::Set32(lying, 4, 2);
  stkCard->Answer(mbimstk::MBIM_CID_STK_TERMINAL_RESPONSE, {0, lying});
  EXPECT_EQ(stk->STKSetTerminalRsp(&block, &result, 5, nullptr), kE_FAIL);
  stkCard->Answer(mbimstk::MBIM_CID_STK_TERMINAL_RESPONSE, {0, {}});
  // An answer with no bytes at all gives 1, while one with bytes that do not fit gives kE_FAIL.
  EXPECT_EQ(stk->STKSetTerminalRsp(&block, &result, 5, nullptr), 1);
  EXPECT_EQ(stk->STKSetTerminalRsp(nullptr, &result, 5, nullptr), kSTG_E_INVALIDPARAMETER);
  EXPECT_EQ(stk->STKSetTerminalRsp(&block, nullptr, 5, nullptr), kSTG_E_INVALIDPARAMETER);
  EXPECT_TRUE(LogHas("MbimSTK.cpp CMbnStkService::STKSetTerminalRsp leave with error code 1..."));
}

TEST_F(ServicesTest, EnvelopeGoesOutAsGivenAndItsSetCompletionIsAStatusNotice) {
  stk->RegisterCallBack(&Notifications::Callback);
  stkCard->Answer(mbimstk::MBIM_CID_STK_ENVELOPE, {});
  const Bytes envelope = {0xD3, 0x05, 0x82, 0x02, 0x01, 0x81, 0x90};
  StkByteBlock block{7, envelope.data()};
  EXPECT_EQ(stk->STKSetEnveEnvelope(&block, 5, nullptr), 0);
  // Unlike the terminal response, the envelope gets no length word in front of it.
  EXPECT_EQ(Stk().Last("SetCommand").bytes, envelope);
  ASSERT_TRUE(Notifications::Get().WaitFor(1));
  // The same command id gives a different kind when it completes a query; the support test below
  // sees MBN_NOTIFY_STK_ENVELOPE for that.
  EXPECT_EQ(Notifications::Get().All()[0].kind, MBN_NOTIFY_STATUS);
  EXPECT_EQ(Notifications::Get().All()[0].length, 4u);
  EXPECT_EQ(stk->STKSetEnveEnvelope(nullptr, 5, nullptr), kSTG_E_INVALIDPARAMETER);
}

TEST_F(ServicesTest, SupportQueriesCopyWholeAnswersOnlyAndTimeOutAsQueries) {
  stk->RegisterCallBack(&Notifications::Callback);
  Bytes pac(256);
  // Every byte holds its own index, so a shifted or partly copied answer would not compare equal.
  for (std::size_t i = 0; i < pac.size(); ++i) pac[i] = static_cast<std::uint8_t>(i);
  stkCard->Answer(mbimstk::MBIM_CID_STK_PAC, {0, pac});
  std::uint8_t support[256] = {};
  ASSERT_EQ(stk->STKQueryPac(support, 5, nullptr), 0);
  EXPECT_EQ(Bytes(support, support + 256), pac);
  ASSERT_TRUE(Notifications::Get().WaitFor(1));
  EXPECT_EQ(Notifications::Get().All()[0].kind, MBN_NOTIFY_STK_PAC);
  EXPECT_EQ(Notifications::Get().All()[0].payload, pac);

  stkCard->Answer(mbimstk::MBIM_CID_STK_PAC, {0, Bytes(200, 1)});
  EXPECT_EQ(stk->STKQueryPac(support, 5, nullptr), kE_FAIL);
  EXPECT_EQ(support[1], 1) << "a short answer is not copied";
  const std::uint8_t host[32] = {1};
  // The answer to setting the host's 32 bytes is again the 256-byte support, so the 200 bytes
  // still scripted for this command fail here as well.
  EXPECT_EQ(stk->STKSetPac(host, support, 5, nullptr), kE_FAIL);
  EXPECT_TRUE(LogHas("CMbnStkService::STKSetPac parseMbimStkPacInfofail ..."));
  EXPECT_EQ(stk->STKSetPac(nullptr, support, 5, nullptr), kSTG_E_INVALIDPARAMETER);

  stkCard->Answer(mbimstk::MBIM_CID_STK_ENVELOPE, {0, Bytes(32, 0x5A)});
  std::uint8_t envelope[32] = {};
  ASSERT_EQ(stk->STKQueryEnvelope(envelope, 5, nullptr), 0);
  EXPECT_EQ(envelope[31], 0x5A);
  // Four notices: the whole PAC query, the short one, the PAC set and this envelope query. The
  // calls refused for a null argument send nothing and add none, which is why the envelope is at
  // index 3.
  ASSERT_TRUE(Notifications::Get().WaitFor(4));
  EXPECT_EQ(Notifications::Get().All()[3].kind, MBN_NOTIFY_STK_ENVELOPE);
  EXPECT_EQ(Notifications::Get().All()[3].payload, Bytes(32, 0x5A));
  EXPECT_EQ(stk->STKQueryEnvelope(nullptr, 5, nullptr), kSTG_E_INVALIDPARAMETER);

  stkCard->Silence(mbimstk::MBIM_CID_STK_ENVELOPE);
  stkCard->Silence(mbimstk::MBIM_CID_STK_PAC);
  std::uint32_t id = 0;
  // This query reports its timeout as an error, whereas the PAC set below returns 0 when its wait
  // runs out.
  EXPECT_EQ(stk->STKQueryEnvelope(envelope, 1, &id), kCO_E_SERVER_START_TIMEOUT);
  EXPECT_TRUE(LogHas("CMbnStkService::STKQueryEnvelope wait timeout...\n request id:" + std::to_string(id)));
  EXPECT_EQ(stk->STKSetPac(host, support, 1, nullptr), 0);
  EXPECT_TRUE(LogHas("CMbnStkService::STKSetPac DeviceServiceWaitForEvent time out"));
}

TEST_F(ServicesTest, ProactiveCommandNoticeReachesTheCallbacksWithItsTypeAndCopy) {
  stk->RegisterCallBack(&Notifications::Callback);
  // Four bytes of type and 16 of command, 20 in all.
  Bytes notice = Words({0x21});
  for (std::uint8_t i = 1; i <= 16; ++i) notice.push_back(i);
  mbb.DeliverEvent(Stk(), mbimstk::MBIM_CID_STK_PAC, notice);
  // Two bytes cannot hold the type, yet the callbacks are still told: the second notice has type 0
  // and no command.
  mbb.DeliverEvent(Stk(), mbimstk::MBIM_CID_STK_PAC, {0x21, 0x00});  // cut inside the type
  ASSERT_TRUE(Notifications::Get().WaitFor(2));
  auto seen = Notifications::Get().All();
  EXPECT_EQ(seen[0].kind, MBN_NOTIFY_STK_PROACTIVE_COMMAND);
  EXPECT_EQ(seen[0].number, 0x21u);
  // The copy is one byte longer than the 16 that came, because a zero is put after them.
  ASSERT_EQ(seen[0].payload.size(), 17u);
  EXPECT_EQ(seen[0].payload[15], 16);
  EXPECT_EQ(seen[0].payload[16], 0);
  EXPECT_EQ(seen[1].kind, MBN_NOTIFY_STK_PROACTIVE_COMMAND);
  EXPECT_EQ(seen[1].number, 0u);
  EXPECT_TRUE(seen[1].payload.empty());
}

}  // namespace
