// The AT service and the device-service sessions over the platform double, whose worker
// thread delivers completions the way the real one does.
#include <atomic>
#include <thread>

#include "MbimFixture.h"
#include "mbim/MbnDeviceServices.h"
#include "mbim/MbnDeviceServicesEvents.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts with the card open, the AT service taken and its answer queue empty, but no command
// session yet: the first command opens that.
class MbimAtTest : public MbimFixture {
 protected:
  void SetUp() override {
    MbimFixture::SetUp();
    at = OpenAt();
    ASSERT_NE(at, nullptr);
    DrainQueue(at);
  }
  std::uint32_t Send(const std::string& command) {
    std::uint32_t id = 0;
    EXPECT_EQ(at->SendATCommand(handle, command.data(), static_cast<int>(command.size()), &id), 0u);
    return id;
  }
  IMbimAtService* at = nullptr;
};

// Two commands are outstanding at once and answered in reverse, so a library that paired answers
// by arrival would give them the wrong ids.
TEST_F(MbimAtTest, CommandGoesOutAsTheVendorPacketAndItsAnswerComesBackByRequestId) {
  ASSERT_EQ(at->RegisterATResponse(&AnswerLog::Callback), 0u);
  const std::uint32_t first = Send("AT+CGDCONT?");
  const std::uint32_t second = Send("AT^RESET");

  // One command session, opened by the first send; both sets carry the packet byte for byte.
  EXPECT_EQ(At().Requests("OpenCommandSession").size(), 1u);
  auto sets = At().Requests("SetCommand");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].command_id, CID_AT_COMMAND);
  EXPECT_EQ(sets[0].request_id, first);
  EXPECT_EQ(sets[0].bytes, BuildAtCommandPacket("AT+CGDCONT?", 11));
  EXPECT_EQ(sets[1].request_id, second);

  // Answers in the other order: each carries its own request id.
  mbb.DeliverSet(At(), second, AnswerBytes("\r\nOK\r\n"));
  mbb.DeliverSet(At(), first, AnswerBytes("+CGDCONT: 16,\"IP\",\"apn\"\r\nOK"));
  ASSERT_TRUE(AnswerLog::Get().WaitFor(2));
  auto answers = AnswerLog::Get().All();
  EXPECT_EQ(answers[0].request_id, second);
  EXPECT_EQ(answers[0].text, "\r\nOK\r\n");
  EXPECT_EQ(answers[0].kind, AT_RESPONSE_TEXT);
  EXPECT_EQ(answers[0].command_id, CID_AT_COMMAND);
  EXPECT_EQ(answers[1].request_id, first);
  EXPECT_EQ(answers[1].text, "+CGDCONT: 16,\"IP\",\"apn\"\r\nOK");
  // AT completions are delivered through the callbacks only, never published.
  EXPECT_NE(CMbnDeviceServicesEvents::Instance()->LastCompletedRequestId(), first);
  EXPECT_EQ(CMbnDeviceServicesEvents::Instance()->PendingCount(), 0u);
}

// The answer's callback reads the id the caller stored: it must already be there.
std::uint32_t g_stored_id = 0;
std::atomic<std::uint32_t> g_seen_stored{0}, g_seen_response{0};
// Notes what the caller's variable holds at the moment of the callback, next to the id the answer
// carries, then logs the answer so that WaitFor wakes.
void RecordStoredId(const AtResponse* r) {
  g_seen_stored = g_stored_id;
  g_seen_response = r->request_id;
  AnswerLog::Callback(r);
}

// Forces the race between a send and its completion. The on_set hook keeps the platform call from
// returning until the worker has begun delivering, so the completion comes in before the library
// can have noted the request id. The library must hold it back until the request is pending and
// the caller's id is stored; otherwise it counts as unmatched and loses its command id.
TEST_F(MbimAtTest, AnswerArrivingBeforeSetCommandReturnsStillFindsItsRequestAndId) {
  ASSERT_EQ(at->RegisterATResponse(&RecordStoredId), 0u);
  std::atomic<bool> delivery_started{false};
  std::atomic<bool> delivery_done{false};
  At().on_set = [&](const FakeRequest& request) {
    // The worker answers at once, while the platform call has not yet returned its id.
    mbb.Post([&, id = request.request_id] {
      delivery_started = true;
      mbb.ToSinks([&](FakeMobileBroadband::Sink* sink) {
        platform::mbn::ByteArray data;
        data.bytes = AnswerBytes("OK");
        sink->OnSetCommandComplete(&At(), 1, &data, 0, id);
      });
      delivery_done = true;
    });
    while (!delivery_started) std::this_thread::yield();
    // Give an unguarded completion every chance to finish before the id is recorded.
    for (int i = 0; i < 100 && !delivery_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::string command = "AT";
  ASSERT_EQ(at->SendATCommand(handle, command.data(), 2, &g_stored_id), 0u);
  // Kept in a variable because a failed assertion returns at once, and the worker's job could then
  // still be using this function's locals.
  const bool answered = AnswerLog::Get().WaitFor(1);
  mbb.Flush();  // the delivery job refers to this frame
  ASSERT_TRUE(answered);
  auto answer = AnswerLog::Get().All().at(0);
  EXPECT_EQ(answer.command_id, CID_AT_COMMAND);
  EXPECT_EQ(answer.text, "OK");
  EXPECT_EQ(g_seen_response.load(), g_stored_id);
  EXPECT_EQ(g_seen_stored.load(), g_stored_id) << "the answer ran before the caller knew its id";
  At().on_set = nullptr;
  at->UnregisterATResponse(&RecordStoredId);
}

// The status decides the text: "not supported" puts a fixed text in place of the delivered
// "ignored", another failure leaves the text empty although "OK" was delivered, and both pass the
// status on unchanged.
TEST_F(MbimAtTest, StatusesAndUnmatchedCompletions) {
  at->RegisterATResponse(&AnswerLog::Callback);
  const std::uint32_t id = Send("AT+FOO");
  mbb.DeliverSet(At(), id, AnswerBytes("ignored"), platform::mbn::kHrNotSupported);
  ASSERT_TRUE(AnswerLog::Get().WaitFor(1));
  auto a = AnswerLog::Get().All()[0];
  EXPECT_EQ(a.status, platform::mbn::kHrNotSupported);
  EXPECT_EQ(a.text, "\r\nCOMMAND NOT SUPPORT\r\n");

  const std::uint32_t id2 = Send("AT");
  mbb.DeliverSet(At(), id2, AnswerBytes("OK"), platform::mbn::kHrGenFailure);
  ASSERT_TRUE(AnswerLog::Get().WaitFor(2));
  EXPECT_EQ(AnswerLog::Get().All()[1].text, "");
  EXPECT_EQ(AnswerLog::Get().All()[1].status, platform::mbn::kHrGenFailure);

  // A completion no request is waiting for carries command id 0 and service type 0: it never
  // reaches the AT callbacks.
  mbb.DeliverSet(At(), 99999, AnswerBytes("stray"));
  // No answer will come to wait for, so the flush makes sure the stray completion has been handled
  // before the count is taken.
  mbb.Flush();
  EXPECT_EQ(AnswerLog::Get().All().size(), 2u);
}

// Setting a notification carries a packet and querying one carries none. The query's answer and
// the event arrive through the same AT callback, told apart by request id.
TEST_F(MbimAtTest, NotificationSetQueryAndEvents) {
  at->RegisterATResponse(&AnswerLog::Callback);
  const std::uint8_t data[] = {9, 8};
  std::uint32_t id = 0;
  ASSERT_EQ(at->SetAtNotification(handle, data, 2, 3, &id), 0u);
  auto set = At().Last("SetCommand");
  EXPECT_EQ(set.command_id, CID_AT_NOTIFICATION);
  EXPECT_EQ(set.bytes, BuildAtNotificationPacket(3, data, 2));
  EXPECT_EQ(set.request_id, id);

  std::uint32_t query_id = 0;
  ASSERT_EQ(at->QueryATNotifcation(handle, &query_id), 0u);
  auto query = At().Last("QueryCommand");
  EXPECT_EQ(query.command_id, CID_AT_NOTIFICATION);
  EXPECT_FALSE(query.has_data);
  // The letters at the end come back as "A BC ": the pieces "A" and "BC", with a space after the
  // last one too.
  Bytes items = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                 32, 0, 0, 0, 1, 0, 0, 0, 33, 0, 0, 0, 2, 0, 0, 0, 'A', 'B', 'C'};
  mbb.DeliverQuery(At(), query_id, items);
  // An event of the service: id 1 is read as a command answer, but of no request.
  mbb.DeliverEvent(At(), 1, AnswerBytes("RING"));
  ASSERT_TRUE(AnswerLog::Get().WaitFor(2));
  auto answers = AnswerLog::Get().All();
  EXPECT_EQ(answers[0].text, "A BC ");
  EXPECT_EQ(answers[0].request_id, query_id);
  EXPECT_EQ(answers[1].text, "RING");
  EXPECT_EQ(answers[1].command_id, 1u);
  EXPECT_EQ(answers[1].request_id, kNoRequestId);
}

// Unlike a command, raw data reaches the platform without a packet around it and opens the data
// session. Its completion brings a status instead of a text.
TEST_F(MbimAtTest, RawDataGoesOnTheDataSessionAndItsCompletionIsAStatus) {
  at->RegisterATResponse(&AnswerLog::Callback);
  const std::uint8_t raw[] = {1, 2, 3};
  std::uint32_t id = 0;
  ASSERT_EQ(at->SendATData(handle, raw, 3, &id), 0u);
  EXPECT_EQ(At().Requests("OpenDataSession").size(), 1u);
  EXPECT_EQ(At().Last("WriteData").bytes, (Bytes{1, 2, 3}));
  mbb.DeliverWriteComplete(At(), id, platform::mbn::kHrGenFailure);
  ASSERT_TRUE(AnswerLog::Get().WaitFor(1));
  EXPECT_EQ(AnswerLog::Get().All()[0].kind, AT_RESPONSE_WRITE_STATUS);
  EXPECT_EQ(AnswerLog::Get().All()[0].status, platform::mbn::kHrGenFailure);
}

// Null handles, null or empty commands and lengths of 512 are refused with 87 before a session is
// opened, so the platform sees nothing of them.
TEST_F(MbimAtTest, BadArgumentsSendNothing) {
  std::uint32_t id = 0;
  const std::string big(512, 'a');
  EXPECT_EQ(at->SendATCommand(handle, "AT", 0, &id), 87u);
  EXPECT_EQ(at->SendATCommand(handle, nullptr, 2, &id), 87u);
  EXPECT_EQ(at->SendATCommand(nullptr, "AT", 2, &id), 87u);
  EXPECT_EQ(at->SendATCommand(handle, big.data(), 512, &id), 87u);
  EXPECT_EQ(at->SendATData(handle, nullptr, 3, &id), 87u);
  // The buffer holds far less than 512 bytes: the length has to be refused before the data is
  // read.
  EXPECT_EQ(at->SetAtNotification(handle, "x", 512, 0, &id), 87u);
  EXPECT_EQ(at->QueryATNotifcation(nullptr, &id), 87u);
  EXPECT_TRUE(At().Requests("SetCommand").empty());
  EXPECT_TRUE(At().Requests("OpenCommandSession").empty());
  // The longest command fits.
  EXPECT_EQ(at->SendATCommand(handle, big.data(), 511, &id), 0u);
  EXPECT_EQ(At().Last("SetCommand").bytes.size(), 540u);
}

// Tells two failures apart: a refused SetCommand returns the platform's own code, while a session
// that cannot be opened returns 1.
TEST_F(MbimAtTest, PlatformRefusalsAreReturned) {
  mbb.Fail("SetCommand", platform::mbn::kHrDeviceGone);
  std::uint32_t id = 7;
  EXPECT_EQ(at->SendATCommand(handle, "AT", 2, &id), static_cast<std::uint32_t>(platform::mbn::kHrDeviceGone));
  EXPECT_EQ(id, 7u) << "no id for a command that was not sent";
  mbb.Fail("SetCommand", 0);
  mbb.Fail("OpenCommandSession", platform::mbn::kE_FAIL);
  // The first send left the session open; marked closed, it has to be opened again, and that is
  // how the failure set above is reached.
  At().SetCommandSessionOpen(false);
  EXPECT_EQ(at->SendATCommand(handle, "AT", 2, &id), 1u);
  EXPECT_TRUE(LogHas("MbimSetCommand fail..."));
}

// Reads the queue that fills while no callback is registered. "first" comes out, the empty answer
// is skipped, and "second-longer" with its 13 characters is refused with 87 for a 4-byte buffer
// but stays queued for the 16-byte one. An empty queue gives 1.
TEST_F(MbimAtTest, QueueHandsOutTextsOldestFirstPastEmptyOnesAndWithinTheBuffer) {
  // No callback registered: the answers queue up.
  for (const char* text : {"first", "", "second-longer"}) mbb.DeliverSet(At(), Send("AT"), AnswerBytes(text));
  mbb.Flush();
  char buffer[16] = {};
  int length = 0;
  EXPECT_EQ(at->ReadATResponse(handle, buffer, sizeof buffer, &length), 0u);
  EXPECT_EQ(std::string(buffer, length), "first");
  // The empty answer is dropped; a text longer than the buffer stays queued.
  EXPECT_EQ(at->ReadATResponse(handle, buffer, 4, &length), 87u);
  EXPECT_EQ(at->ReadATResponse(handle, buffer, sizeof buffer, &length), 0u);
  EXPECT_EQ(std::string(buffer, length), "second-longer");
  EXPECT_EQ(at->ReadATResponse(handle, buffer, sizeof buffer, &length), 1u);
}

// Unregisters itself from inside its own call.
IMbimAtService* g_at_for_self_removal = nullptr;
std::atomic<int> g_self_removal_calls{0};
// Runs while the library is handing out an answer, so UnregisterATResponse must neither wait for
// that call to end nor upset the walk over the callbacks.
void RemovesItself(const AtResponse*) {
  ++g_self_removal_calls;
  g_at_for_self_removal->UnregisterATResponse(&RemovesItself);
}

// One callback registered twice is called once per answer: two commands give two log entries, not
// four. The other removes itself on the first answer and misses the second.
TEST_F(MbimAtTest, CallbacksAreKeptOnceAndMayRemoveThemselves) {
  at->RegisterATResponse(&AnswerLog::Callback);
  at->RegisterATResponse(&AnswerLog::Callback);
  g_at_for_self_removal = at;
  at->RegisterATResponse(&RemovesItself);
  mbb.DeliverSet(At(), Send("AT"), AnswerBytes("OK"));
  mbb.DeliverSet(At(), Send("AT"), AnswerBytes("OK"));
  mbb.Flush();
  EXPECT_EQ(AnswerLog::Get().All().size(), 2u);
  EXPECT_EQ(g_self_removal_calls.load(), 1);
}

// The name is masked as well as the password. The first check proves that the command was logged
// at all; without it the two negative checks would pass on an empty log.
TEST_F(MbimAtTest, LogNeverHoldsThePassword) {
  const std::string command = "AT^AUTHDATA=16,2,\"\",\"secret-pw\",\"alice\"";
  std::uint32_t id = 0;
  ASSERT_EQ(at->SendATCommand(handle, command.data(), static_cast<int>(command.size()), &id), 0u);
  EXPECT_TRUE(LogHas("Send At command :AT^AUTHDATA=16,2,\"\",\"***\",\"***\""));
  EXPECT_FALSE(LogHas("secret-pw"));
  EXPECT_FALSE(LogHas("alice"));
}

// ---- the sink and the waits -----------------------------------------------------------------

std::vector<DeviceServiceResponse> g_responses;
std::mutex g_responses_mutex;
// Keeps the fields but drops the data pointer, so no test can read through it once the callback
// has returned.
void RecordResponse(DeviceServiceResponse* r) {
  std::lock_guard<std::mutex> lock(g_responses_mutex);
  DeviceServiceResponse copy = *r;
  copy.data = nullptr;
  g_responses.push_back(copy);
}

// Works below the AT service, on the sink and the request layer directly. Creating the manager is
// enough to have both; SetUp opens no card.
class SinkTest : public MbimFixture {
 protected:
  void SetUp() override {
    MbimFixture::SetUp();
    GetDeviceInstance();
    sink = CMbnDeviceServicesEvents::Instance();
    services = CMbnDeviceServices::Instance();
    ASSERT_NE(sink, nullptr);
    std::lock_guard<std::mutex> lock(g_responses_mutex);
    g_responses.clear();
  }
  void TearDown() override {
    sink->RemoveCommandCallback(&RecordResponse);
    MbimFixture::TearDown();
  }
  FakeDeviceService& Phonebook() { return mbb.Service(kPhonebookServiceUuid); }
  CMbnDeviceServicesEvents* sink = nullptr;
  CMbnDeviceServices* services = nullptr;
};

// Follows a request through its life: MbimSetCommand sends it and fills in its request id, the
// completion with that id finds it among the pending ones, the callback gets its command id and
// service type, and publishing ends the wait.
TEST_F(SinkTest, SetCompletionOfANonAtServiceIsMatchedHandedOutAndPublished) {
  sink->AddCommandCallback(&RecordResponse);
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  DeviceServiceRequest request;
  request.command_id = 4;
  request.service_type = SERVICE_TYPE_PHONEBOOK;
  request.event_kind = EM_SET_COMMAND_EVENT;
  request.data = MakeByteSafeArray(bytes, 4);
  ASSERT_EQ(services->MbimSetCommand(&request, &Phonebook()), 0);
  EXPECT_EQ(Phonebook().Last("SetCommand").bytes, (Bytes{1, 2, 3, 4}));

  mbb.DeliverSet(Phonebook(), request.request_id, {7, 7, 7});
  // The responses are read right after this wait without a flush, so the library has to run
  // callbacks before it publishes.
  EXPECT_EQ(services->DeviceServiceWaitForEvent(request, 120), 0u);
  std::lock_guard<std::mutex> lock(g_responses_mutex);
  ASSERT_EQ(g_responses.size(), 1u);
  EXPECT_EQ(g_responses[0].command_id, 4u);
  EXPECT_EQ(g_responses[0].service_type, SERVICE_TYPE_PHONEBOOK);
  EXPECT_EQ(g_responses[0].completion_kind, COMPLETION_SET_COMMAND);
  EXPECT_EQ(g_responses[0].data_length, 4u);
  EXPECT_EQ(g_responses[0].request_id, request.request_id);
  EXPECT_EQ(sink->LastCompleted().command_id, 4u);
}

// The callback still runs, with command id and service type 0, but the sink's last completion
// stays untouched, so a stray answer cannot end a wait for another request.
TEST_F(SinkTest, UnmatchedSetCompletionHasNoCommandAndPublishesNoEvent) {
  sink->AddCommandCallback(&RecordResponse);
  mbb.DeliverSet(Phonebook(), 4242, {1});
  mbb.Flush();
  std::lock_guard<std::mutex> lock(g_responses_mutex);
  ASSERT_EQ(g_responses.size(), 1u);
  EXPECT_EQ(g_responses[0].command_id, 0u);
  EXPECT_EQ(g_responses[0].service_type, 0u);
  EXPECT_EQ(sink->LastCompletedRequestId(), 0u);
  EXPECT_EQ(sink->WaitKindEvent(EM_SET_COMMAND_EVENT, 0), CMbnDeviceServicesEvents::kWaitTimeout);
}

// The fields are command id, request id, data, service type and event kind. Request id 50 is
// shared by three entries, so taking needs the service as well: phonebook gives 1, AT gives 2,
// phonebook again gives 3.
TEST_F(SinkTest, TakingMatchesRequestIdAndServiceTypeOldestFirst) {
  DeviceServiceRequest a{1, 50, nullptr, SERVICE_TYPE_PHONEBOOK, 0};
  DeviceServiceRequest b{2, 50, nullptr, SERVICE_TYPE_AT, 0};
  DeviceServiceRequest c{3, 50, nullptr, SERVICE_TYPE_PHONEBOOK, 0};
  sink->AddPendingRequest(a);
  sink->AddPendingRequest(b);
  sink->AddPendingRequest(c);
  DeviceServiceRequest out;
  ASSERT_TRUE(sink->TakePendingRequest(50, &Phonebook(), &out));
  EXPECT_EQ(out.command_id, 1u);
  ASSERT_TRUE(sink->TakePendingRequest(50, &At(), &out));
  EXPECT_EQ(out.command_id, 2u);
  ASSERT_TRUE(sink->TakePendingRequest(50, &Phonebook(), &out));
  EXPECT_EQ(out.command_id, 3u);
  // A marker: a take that finds nothing, or is given no service, must leave the output as it was.
  out.command_id = 77;
  EXPECT_FALSE(sink->TakePendingRequest(50, &Phonebook(), &out));
  EXPECT_FALSE(sink->TakePendingRequest(50, nullptr, &out));
  EXPECT_EQ(out.command_id, 77u);
  EXPECT_EQ(sink->GetServiceType(&mbb.Service(u"{3c83a6ed-801e-4340-98f0-f8dc33baa7cc}")), 0u) << "case counts";
}

// Starts as true so that the test fails if the callback does not run at all.
bool g_arrival_signalled_in_callback = true;
void CheckNotYetPublished(const std::u16string&, std::uint32_t) {
  g_arrival_signalled_in_callback = CMbnDeviceServicesEvents::Instance()->WaitKindEvent(EM_INTERFACE_ARRIVAL_EVENT, 0) == 0;
}

// A poll made inside the callback must find the arrival still unpublished. Afterwards the two
// kinds are polled separately: an arrival does not answer for a removal, and after the removal the
// arrival no longer answers.
TEST_F(SinkTest, InterfaceStateCallbacksRunBeforeTheStateIsPublished) {
  sink->RegisterInterfaceStateCallback(&CheckNotYetPublished);
  mbb.DeliverInterfaceState(u"{other}", platform::mbn::kInterfaceArrival);
  mbb.Flush();
  EXPECT_FALSE(g_arrival_signalled_in_callback);
  EXPECT_EQ(sink->InterfaceState(), platform::mbn::kInterfaceArrival);
  EXPECT_EQ(sink->WaitKindEvent(EM_INTERFACE_REMOVAL_EVENT, 0), CMbnDeviceServicesEvents::kWaitTimeout);
  EXPECT_EQ(sink->WaitKindEvent(EM_INTERFACE_ARRIVAL_EVENT, 0), 0u);
  mbb.DeliverInterfaceState(u"{other}", platform::mbn::kInterfaceRemoval);
  mbb.Flush();
  EXPECT_EQ(sink->WaitKindEvent(EM_INTERFACE_ARRIVAL_EVENT, 0), CMbnDeviceServicesEvents::kWaitTimeout);
  EXPECT_EQ(sink->WaitKindEvent(EM_INTERFACE_REMOVAL_EVENT, 0), 0u);
}

// A limit of 120 s at the fixture's scale of 0.001 takes 120 ms, and the lower bound shows that
// the wait did not give up early. A completion published before the wait starts still counts,
// provided its kind has an event.
TEST_F(SinkTest, WaitsRunOutOnScaledTime) {
  DeviceServiceRequest never{0, 12345, nullptr, SERVICE_TYPE_PHONEBOOK, EM_SET_COMMAND_EVENT};
  auto start = platform::MonotonicMs();
  EXPECT_EQ(services->DeviceServiceWaitForEvent(never, 120), 258u);
  EXPECT_GE(platform::MonotonicMs() - start, platform::ScaledMs(120 * 1000));

  // A completion of a request whose kind has no event is never waited for successfully.
  DeviceServiceRequest no_event{0, 777, nullptr, SERVICE_TYPE_PHONEBOOK, EM_NO_EVENT};
  sink->PublishCompletion(&no_event);
  EXPECT_EQ(services->DeviceServiceWaitForEvent(no_event, 1), 258u);

  DeviceServiceRequest published{0, 778, nullptr, SERVICE_TYPE_PHONEBOOK, EM_QUERY_COMMAND_EVENT};
  sink->PublishCompletion(&published);
  EXPECT_EQ(services->DeviceServiceWaitForEvent(published, 120), 0u);
}

// A waiter without a limit sleeps until the sink reports on its request: each way of
// ending the wait must wake it, whether it comes before the wait starts or during it (a
// lost wake-up hangs the test). A later completion overwriting the one waited for is
// never taken for it.
TEST_F(SinkTest, EveryAnswerEndsAWaitWithoutLimit) {
  struct Case {
    const char* name;
    void (*answer)(CMbnDeviceServicesEvents& sink, const DeviceServiceRequest& request);
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"published", [](CMbnDeviceServicesEvents& s, const DeviceServiceRequest& r) { s.PublishCompletion(&r); }, 0},
      {"failed", [](CMbnDeviceServicesEvents& s, const DeviceServiceRequest& r) { s.RecordFailedRequest(r.request_id); },
       CMbnDeviceServicesEvents::kWaitFailed},
      {"other request failed, then published",
       [](CMbnDeviceServicesEvents& s, const DeviceServiceRequest& r) {
         // The failure of the neighbouring id must not end this wait: the expected 0 shows that it
         // went on to the publication.
         s.RecordFailedRequest(r.request_id + 1);
         s.PublishCompletion(&r);
       },
       0},
      {"aborted", [](CMbnDeviceServicesEvents& s, const DeviceServiceRequest&) { s.Abort(); },
       CMbnDeviceServicesEvents::kWaitAbandoned},
  };
  std::uint32_t id = 900;
  for (const Case& c : cases) {
    for (bool before : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (before ? ", before the wait" : ", during the wait"));
      // Ids go up by 10, as 910, 920, 930, so neither an answer left from an earlier round nor the
      // id + 1 that one case fails can match a later request.
      const DeviceServiceRequest request{0, id += 10, nullptr, SERVICE_TYPE_PHONEBOOK, EM_OPEN_SESSION_EVENT};
      if (before) c.answer(*sink, request);
      std::thread answerer([&] {
        if (!before) c.answer(*sink, request);
      });
      EXPECT_EQ(services->DeviceServiceWaitForEvent(request, -1), c.expected);
      answerer.join();
    }
  }
}

// The second completion replaces the first. Both have the same kind, so the wait for 31 has to
// compare ids and run out with 258, while the wait for 32 succeeds.
TEST_F(SinkTest, ACompletionOverwrittenBeforeTheWaitIsNotTakenForIt) {
  const DeviceServiceRequest first{0, 31, nullptr, SERVICE_TYPE_PHONEBOOK, EM_OPEN_SESSION_EVENT};
  const DeviceServiceRequest second{0, 32, nullptr, SERVICE_TYPE_PHONEBOOK, EM_OPEN_SESSION_EVENT};
  sink->PublishCompletion(&first);
  sink->PublishCompletion(&second);
  EXPECT_EQ(services->DeviceServiceWaitForEvent(first, 1), 258u);
  EXPECT_EQ(services->DeviceServiceWaitForEvent(second, 1), 0u);
}

// The first query opens the command session and the second finds it open: one open, two queries,
// one service counted. OnCloseDevice then closes the open session and brings the count to 0.
TEST_F(SinkTest, SessionsOpenOnceAndCloseOnCloseDevice) {
  DeviceServiceRequest query{5, 0, nullptr, SERVICE_TYPE_PHONEBOOK, EM_QUERY_COMMAND_EVENT};
  ASSERT_EQ(services->MbimQueryCommand(&query, &Phonebook()), 0);
  ASSERT_EQ(services->MbimQueryCommand(&query, &Phonebook()), 0);
  EXPECT_EQ(Phonebook().Requests("OpenCommandSession").size(), 1u);
  EXPECT_EQ(Phonebook().Requests("QueryCommand").size(), 2u);
  EXPECT_EQ(services->OpenedServiceCount(), 1u);
  // Closing a session that is not open asks nothing of the platform.
  EXPECT_EQ(services->CloseDataSession(&Phonebook()), 0);
  EXPECT_TRUE(Phonebook().Requests("CloseDataSession").empty());

  EXPECT_EQ(services->OnCloseDevice(), 30000);
  EXPECT_EQ(Phonebook().Requests("CloseCommandSession").size(), 1u);
  EXPECT_FALSE(Phonebook().CommandSessionOpen());
  EXPECT_EQ(services->OpenedServiceCount(), 0u);
}

// An open the platform completes with a failure (the card left) ends the wait at once, on
// real time, and leaves the removal a removal thread waits for the last completion; one
// that is never completed runs the wait out.
TEST_F(SinkTest, FailedOpenEndsTheWaitAndIsReturnedUnansweredOneTimesOut) {
  {
    platform::ScopedTimeScale real_time(1.0);  // the wait's limit is 120 s
    // Published before the failing open, and flushed so that it is in place: the wait at the end
    // of this block finds it provided the failure was recorded without overwriting it.
    mbb.DeliverInterfaceState(kCardInterface, platform::mbn::kInterfaceRemoval);
    mbb.Flush();
    mbb.session_status = platform::mbn::kHrDeviceGone;
    DeviceServiceRequest query{5, 0, nullptr, SERVICE_TYPE_PHONEBOOK, EM_QUERY_COMMAND_EVENT};
    const auto start = platform::MonotonicMs();
    EXPECT_EQ(services->MbimQueryCommand(&query, &Phonebook()), 1);
    EXPECT_LT(platform::MonotonicMs() - start, 10000);
    EXPECT_TRUE(LogHas("Open command seesion fail, and request id: "));
    EXPECT_FALSE(LogHas("wait EM_OPEN_SESSION_EVENT timeout"));
    EXPECT_TRUE(Phonebook().Requests("QueryCommand").empty());
    EXPECT_EQ(services->OpenedServiceCount(), 0u);
    DeviceServiceRequest removal;
    removal.event_kind = EM_INTERFACE_REMOVAL_EVENT;
    EXPECT_EQ(services->DeviceServiceWaitForEvent(removal, 1), 0u);
  }
  // From here opens get no completion, so the failure status set above is not delivered and the
  // wait runs to its limit: 258 instead of the 1 of a failed open.
  mbb.auto_complete_sessions = false;
  DeviceServiceRequest query{5, 0, nullptr, SERVICE_TYPE_PHONEBOOK, EM_QUERY_COMMAND_EVENT};
  EXPECT_EQ(services->MbimQueryCommand(&query, &Phonebook()), 258);
  EXPECT_TRUE(LogHas("CMbnDeviceServices::OpenCommandSessions   wait EM_OPEN_SESSION_EVENT timeout"));
  EXPECT_TRUE(Phonebook().Requests("QueryCommand").empty());
}

}  // namespace
