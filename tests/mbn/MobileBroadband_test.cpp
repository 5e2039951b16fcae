// The libmbim implementation of the Mobile Broadband stand-in against a small MBIM function
// on a pty, through the real libmbim code: sessions, commands, status mapping, indications,
// time-outs, hang-ups, the connection point and request ids.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "PtyMbimResponder.h"
#include "RecordingSink.h"
#include "platform/Timing.h"
#include "platform/mbn/MbimCard.h"
#include "platform/mbn/MbimStatus.h"
#include "platform/mbn/MbnWorker.h"
#include "platform/mbn/MbnDeviceServicesManager.h"
#include "platform/mbn/RefCounted.h"

namespace {

using namespace mbntest;
using platform::mbn::Ref;

const std::u16string kVendorId = u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7CC}";
const std::u16string kPhonebookId = u"{4BF38476-1E6A-41DB-B1D8-BED289C25BDB}";

// Requests here are asynchronous: a call returns kS_OK and a request id once the work is queued,
// and the outcome arrives at the sink under that id. The helpers below pair each call with its
// completion, so a test must not read kS_OK from the call as success of the operation.
class MbimPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(card.Path().empty());
    IMbnDeviceServicesManager* m = nullptr;
    ASSERT_EQ(platform::MobileBroadband::Get().CreateDeviceServicesManager(&m), kS_OK);
    manager = Ref<IMbnDeviceServicesManager>::Adopt(m);
    void* container = nullptr;
    ASSERT_EQ(manager->QueryInterface(Iid::ConnectionPointContainer, &container), kS_OK);
    // Needed just to find the connection point, so this reference ends with SetUp.
    auto cpc = Ref<IConnectionPointContainer>::Adopt(static_cast<IConnectionPointContainer*>(container));
    IConnectionPoint* p = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(Iid::DeviceServicesEvents, &p), kS_OK);
    point = Ref<IConnectionPoint>::Adopt(p);
    // The sink is advised before the first request is made, so no completion can be missed.
    ASSERT_EQ(point->Advise(&sink, &cookie), kS_OK);
    IMbnDeviceServicesContext* c = nullptr;
    // The pty is no device in sysfs and no scan would find it, so the context is made from the
    // node's path through the concrete class.
    ASSERT_EQ(static_cast<platform::mbn::MbnDeviceServicesManager*>(manager.get())->ContextForControlNode(card.Path(), &c),
              kS_OK);
    context = Ref<IMbnDeviceServicesContext>::Adopt(c);
    vendor = Service(kVendorId);
  }
  // SetUp may have stopped halfway, so each reference is checked before use. An open session is
  // closed and its completion awaited while the sink is still advised, so the worker is done with
  // the card before the card and the sink are destroyed.
  void TearDown() override {
    if (vendor) {
      bool open = false;
      vendor->get_IsCommandSessionOpen(&open);
      if (open) {
        std::uint32_t id = 0;
        vendor->CloseCommandSession(&id);
        sink.WaitForRequest(id);
      }
    }
    vendor = {};
    context = {};
    if (point) point->Unadvise(cookie);
  }
  Ref<IMbnDeviceService> Service(const std::u16string& uuid) {
    IMbnDeviceService* s = nullptr;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT's bare
    // return.
    EXPECT_EQ(context->GetDeviceService(uuid, &s), kS_OK);
    return Ref<IMbnDeviceService>::Adopt(s);
  }
  // Two results are checked: the call's, which says that the request was queued, and the
  // completion's, which says that the card answered. An ASSERT that fails here leaves this helper
  // alone, not the test.
  void OpenSession(IMbnDeviceService* service) {
    std::uint32_t id = 0;
    ASSERT_EQ(service->OpenCommandSession(&id), kS_OK);
    auto done = sink.WaitForRequest(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->kind, "open");
    ASSERT_EQ(done->status, kS_OK);
  }
  // Sends on the vendor service, which must have an open command session. Without a completion it
  // returns an empty event, so the caller's comparisons fail instead of reading a missing value.
  SinkEvent Set(std::uint32_t cid, Bytes data, int ms = 10000) {
    ByteArray array{0, std::move(data)};
    std::uint32_t id = 0;
    EXPECT_EQ(vendor->SetCommand(cid, &array, &id), kS_OK);
    auto done = sink.WaitForRequest(id, ms);
    EXPECT_TRUE(done) << "no completion";
    return done.value_or(SinkEvent{});
  }

  // Members are destroyed in reverse order, so the references below go first, then the sink, and
  // the card last.
  PtyMbimResponder card;
  RecordingSink sink;
  Ref<IMbnDeviceServicesManager> manager;
  Ref<IConnectionPoint> point;
  Ref<IMbnDeviceServicesContext> context;
  Ref<IMbnDeviceService> vendor;
  std::uint32_t cookie = 0;
};

TEST_F(MbimPty, SessionSetQueryAndCloseThroughLibmbim) {
  // The last byte tells a set (1) from a query (0), so the test can see which kind of command an
  // answer belongs to. The handler also answers the subscribe command that opening sends.
  card.OnCommand([](const Command& c) { return Answer{true, 0, {0x5E, 0x4F, 0x4B, 0x0D, c.command_type == 1 ? uint8_t(1) : uint8_t(0)}}; });
  OpenSession(vendor.get());
  bool open = false;
  EXPECT_EQ(vendor->get_IsCommandSessionOpen(&open), kS_OK);
  EXPECT_TRUE(open);
  EXPECT_EQ(card.Opens(), 1);

  // The subscribe list named the vendor (CIDs 1, 2), phonebook (1-4) and STK (1-3).
  auto commands = card.Commands();
  // Opening the session sends this one command, a set of Basic Connect's subscribe list, CID 19.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].service, kBasicConnect);
  EXPECT_EQ(commands[0].cid, 19u);
  EXPECT_EQ(commands[0].command_type, 1u);
  const Bytes& list = commands[0].data;
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(GetU32(list, 0), 3u);
  // Elements follow the three offset/size pairs: vendor first.
  const std::uint32_t first = GetU32(list, 4);
  // An element is a 16-byte UUID, a 4-byte count and that many 4-byte CIDs: 16 + 4 + 2 * 4 = 28
  // for the vendor. The check keeps the reads below inside the buffer.
  ASSERT_LE(first + 28u, list.size());
  EXPECT_TRUE(std::equal(kVendor.begin(), kVendor.end(), list.begin() + first));
  EXPECT_EQ(GetU32(list, first + 16), 2u);
  EXPECT_EQ(GetU32(list, first + 20), 1u);
  EXPECT_EQ(GetU32(list, first + 24), 2u);

  const Bytes at = {'A', 'T', '\r', 0};
  SinkEvent set = Set(1, at);
  EXPECT_EQ(set.kind, "set");
  EXPECT_EQ(set.status, kS_OK);
  EXPECT_EQ(set.data, (Bytes{0x5E, 0x4F, 0x4B, 0x0D, 1}));
  // The event names the very object the caller holds, so callers can compare pointers to tell
  // services apart.
  EXPECT_EQ(set.service, vendor.get());
  // Completions arrive on a different thread from the one that made the request, so a sink has to
  // guard whatever it shares with the caller.
  EXPECT_NE(set.thread, std::this_thread::get_id());
  commands = card.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].service, kVendor);
  EXPECT_EQ(commands[1].cid, 1u);
  EXPECT_EQ(commands[1].command_type, 1u);
  EXPECT_EQ(commands[1].data, at);
  // For a completed command, response_id is the transaction id the card saw; for an indication it
  // is the CID, as IndicationsReachServicesWithAnOpenCommandSession shows.
  EXPECT_EQ(set.response_id, commands[1].transaction_id);

  std::uint32_t qid = 0;
  // A null array is allowed for a query and goes out as an empty information buffer.
  ASSERT_EQ(vendor->QueryCommand(2, nullptr, &qid), kS_OK);
  auto query = sink.WaitForRequest(qid);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->kind, "query");
  EXPECT_EQ(query->data, (Bytes{0x5E, 0x4F, 0x4B, 0x0D, 0}));
  EXPECT_EQ(card.Commands().back().command_type, 0u);
  EXPECT_TRUE(card.Commands().back().data.empty());

  std::uint32_t cid = 0;
  ASSERT_EQ(vendor->CloseCommandSession(&cid), kS_OK);
  auto closed = sink.WaitForRequest(cid);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, "close");
  EXPECT_EQ(closed->status, kS_OK);
  // The flag is read after the close has completed, when the state has settled; right after the
  // call it might still say open.
  vendor->get_IsCommandSessionOpen(&open);
  EXPECT_FALSE(open);
  // The last session's close sends MBIM CLOSE.
  EXPECT_TRUE(card.WaitForCloses(1, 5000));
}

// The card's status reaches the completion through the one table.
TEST_F(MbimPty, CardStatusBecomesTheCompletionsHresult) {
  struct Case {
    std::uint32_t status;
    HRESULT hr;
  } cases[] = {{9, static_cast<HRESULT>(0x80070032u)},  // NO_DEVICE_SUPPORT
               {2, kHrGenFailure},                      // FAILURE
               {1, HResultFromWin32(170)},              // BUSY
               {0, kS_OK}};
  // The session is opened before the handler is replaced, or the failing status would already meet
  // the subscribe command.
  OpenSession(vendor.get());
  for (const auto& c : cases) {
    // The handler refers to the loop's current case. That holds because Set waits for the
    // completion before the loop moves on.
    card.OnCommand([&](const Command&) { return Answer{true, c.status, {}}; });
    SinkEvent done = Set(1, {'A'});
    EXPECT_EQ(done.status, c.hr) << c.status;
    // A failure delivers an empty array and not a null one, so a sink may read the data without
    // checking the status first.
    EXPECT_FALSE(done.data_null);
    EXPECT_TRUE(done.data.empty());
  }
}

TEST_F(MbimPty, IndicationsReachServicesWithAnOpenCommandSession) {
  auto phonebook = Service(kPhonebookId);  // no session: hears nothing
  OpenSession(vendor.get());
  card.SendIndication(kVendor, 7, {1, 2, 3});
  auto event = sink.WaitFor([](const SinkEvent& e) { return e.kind == "event"; });
  ASSERT_TRUE(event);
  EXPECT_EQ(event->service, vendor.get());
  // For an indication this field carries the CID, here 7 as sent above.
  EXPECT_EQ(event->response_id, 7u);
  EXPECT_EQ(event->data, (Bytes{1, 2, 3}));
  // Another service's indication, then one more of ours: only ours arrives.
  const Uuid16 phonebook_uuid = {0x4B, 0xF3, 0x84, 0x76, 0x1E, 0x6A, 0x41, 0xDB,
                                 0xB1, 0xD8, 0xBE, 0xD2, 0x89, 0xC2, 0x5B, 0xDB};
  // The card sends in order, so once CID 8 has arrived, this one has been dealt with too. The
  // count below therefore needs no extra wait: it finds 7 and 8.
  card.SendIndication(phonebook_uuid, 1, {9});
  card.SendIndication(kVendor, 8, {});
  ASSERT_TRUE(sink.WaitFor([](const SinkEvent& e) { return e.kind == "event" && e.response_id == 8; }));
  int events = 0;
  for (const auto& e : sink.Events()) events += e.kind == "event";
  EXPECT_EQ(events, 2);
}

// Silence ends in kHrTimeout with an empty array within the scaled limit (1 s at least).
TEST_F(MbimPty, SilenceCompletesWithTimeout) {
  platform::ScopedTimeScale fast(0.01);
  OpenSession(vendor.get());
  // The false makes the card take the command and say nothing. It is set after the session is
  // open, because opening needs an answer.
  card.OnCommand([](const Command&) { return Answer{false, 0, {}}; });
  const auto start = platform::MonotonicMs();
  SinkEvent done = Set(1, {'A'}, 5000);
  EXPECT_EQ(done.status, kHrTimeout);
  EXPECT_FALSE(done.data_null);
  EXPECT_TRUE(done.data.empty());
  // The bound leaves room above the limit's floor of one second, yet an unscaled time-out would
  // exceed it.
  EXPECT_LT(platform::MonotonicMs() - start, 4000);
}

// The card hangs up while a request waits: it ends at once with kHrDeviceGone, and the
// session is over.
TEST_F(MbimPty, HangupMidRequestCompletesWithDeviceGone) {
  OpenSession(vendor.get());
  card.OnCommand([](const Command&) { return Answer{false, 0, {}}; });
  ByteArray array{0, {'A'}};
  std::uint32_t id = 0;
  ASSERT_EQ(vendor->SetCommand(1, &array, &id), kS_OK);
  // The first command is the subscribe list and the second this set. Waiting for both makes sure
  // the request is really pending at the card when it hangs up, and not still in the queue.
  ASSERT_TRUE(card.WaitForCommands(2, 5000));
  const auto start = platform::MonotonicMs();
  card.Hangup();
  auto done = sink.WaitForRequest(id, 10000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kHrDeviceGone);
  EXPECT_FALSE(done->data_null);
  EXPECT_TRUE(done->data.empty());
  EXPECT_LT(platform::MonotonicMs() - start, 5000);  // not libmbim's 30 s time-out
  // The completion may reach the sink before the session is marked closed, so the flag is polled
  // for up to 100 * 10 ms, one second.
  bool open = true;
  for (int i = 0; i < 100 && open; ++i) {
    vendor->get_IsCommandSessionOpen(&open);
    if (open) platform::SleepMs(10);
  }
  EXPECT_FALSE(open);
  // A later request finds no session.
  EXPECT_EQ(vendor->SetCommand(1, &array, &id), platform::mbn::kHrSessionNotOpen);
}

// Runs `work` on the platform's worker thread and waits for it.
void OnWorker(std::function<void()> work) {
  // The captures by reference are sound because the wait below outlasts the task. Calling this
  // from the worker itself would never return, since the task could not start while its thread
  // waits.
  std::promise<void> done;
  platform::mbn::MbnWorker::Instance().Post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// Once its interface has left, whatever still answers on a control node is not opened (no
// MBIM OPEN, no wait for libmbim's time-out): the open ends at once with kHrDeviceGone,
// until the interface is back.
TEST_F(MbimPty, ANodeWhoseInterfaceLeftIsNotOpenedUntilItIsBack) {
  // The pty is still there and would answer an OPEN, so the mark set by Drop is all that holds the
  // open back. Drop and Arrived run on the worker, in turn with its other work on the card.
  OnWorker([&] { platform::mbn::MbimCard::Drop(card.Path(), kHrDeviceGone); });
  std::uint32_t id = 0;
  // The call itself succeeds; the refusal comes with the completion.
  ASSERT_EQ(vendor->OpenCommandSession(&id), kS_OK);
  auto done = sink.WaitForRequest(id, 5000);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kHrDeviceGone);
  EXPECT_EQ(card.Opens(), 0);
  bool open = true;
  vendor->get_IsCommandSessionOpen(&open);
  EXPECT_FALSE(open);

  OnWorker([&] { platform::mbn::MbimCard::Arrived(card.Path()); });
  // The same service object opens again with no new context. The card counts its first OPEN now,
  // which shows that the refused attempt never reached it.
  OpenSession(vendor.get());
  EXPECT_EQ(card.Opens(), 1);
}

TEST_F(MbimPty, OpeningANodeThatIsNotThereFails) {
  IMbnDeviceServicesContext* c = nullptr;
  // A context for a missing path is made without complaint, since the node is not touched until a
  // session is opened. The failure then arrives in the open's completion.
  ASSERT_EQ(static_cast<platform::mbn::MbnDeviceServicesManager*>(manager.get())
                ->ContextForControlNode("/dev/apnora-no-such-node", &c),
            kS_OK);
  auto ctx = Ref<IMbnDeviceServicesContext>::Adopt(c);
  IMbnDeviceService* s = nullptr;
  ASSERT_EQ(ctx->GetDeviceService(kVendorId, &s), kS_OK);
  auto service = Ref<IMbnDeviceService>::Adopt(s);
  std::uint32_t id = 0;
  ASSERT_EQ(service->OpenCommandSession(&id), kS_OK);
  auto done = sink.WaitForRequest(id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kHrDeviceGone);
  bool open = true;
  service->get_IsCommandSessionOpen(&open);
  EXPECT_FALSE(open);
}

TEST_F(MbimPty, SupportedCommandsAndDataSession) {
  std::uint32_t id = 0;
  ASSERT_EQ(vendor->QuerySupportedCommands(&id), kS_OK);
  auto supported = sink.WaitForRequest(id);
  ASSERT_TRUE(supported);
  EXPECT_EQ(supported->kind, "supported");
  EXPECT_EQ(supported->status, kS_OK);
  // The CIDs 1 and 2 as little-endian 32-bit numbers, the same two the subscribe list names for
  // the vendor.
  EXPECT_EQ(supported->data, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));

  ASSERT_EQ(vendor->OpenDataSession(&id), kS_OK);
  auto opened = sink.WaitForRequest(id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, kS_OK);
  bool open = false;
  vendor->get_IsDataSessionOpen(&open);
  EXPECT_TRUE(open);
  auto dss = card.Commands().back();
  EXPECT_EQ(dss.service, kDss);
  EXPECT_TRUE(std::equal(kVendor.begin(), kVendor.end(), dss.data.begin()));
  // The data holds the 16-byte service UUID, a 4-byte session id and then the link state, which is
  // why the state is read at offset 20.
  EXPECT_EQ(GetU32(dss.data, 20), 1u);  // activate

  // The request is accepted and gets an id, and the refusal comes through the sink. As it needs no
  // session, other tests use this call as a simple way to get one completion.
  ASSERT_EQ(vendor->WriteData(nullptr, &id), kS_OK);
  auto written = sink.WaitForRequest(id);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, kE_NOTIMPL);

  ASSERT_EQ(vendor->CloseDataSession(&id), kS_OK);
  // The completion must be in before the card's last command is read, or back() could still be the
  // activation.
  ASSERT_TRUE(sink.WaitForRequest(id));
  EXPECT_EQ(GetU32(card.Commands().back().data, 20), 0u);  // deactivate
  vendor->get_IsDataSessionOpen(&open);
  EXPECT_FALSE(open);
}

// A caller may drop its last reference right after queuing: the completion still names a
// live service.
TEST_F(MbimPty, QueuedWorkKeepsTheServiceAlive) {
  OpenSession(vendor.get());
  card.OnCommand([](const Command&) { return Answer{true, 0, {7}}; });
  ByteArray array{0, {'A'}};
  std::uint32_t set_id = 0, close_id = 0;
  ASSERT_EQ(vendor->SetCommand(1, &array, &set_id), kS_OK);
  // The close has to be queued here, because TearDown finds no vendor service left and closes
  // nothing.
  ASSERT_EQ(vendor->CloseCommandSession(&close_id), kS_OK);
  // Kept for the pointer comparison and never dereferenced, as the reference behind it is given up
  // on the next line.
  IMbnDeviceService* raw = vendor.get();
  vendor = {};
  auto set = sink.WaitForRequest(set_id);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->service, raw);
  EXPECT_EQ(set->data, Bytes{7});
  EXPECT_TRUE(sink.WaitForRequest(close_id));
}

TEST_F(MbimPty, RefusedArgumentsAndStates) {
  IMbnDeviceService* s = nullptr;
  // In turn: no braces, a digit short, a plus sign for a hyphen, a letter beyond F, and empty
  // text.
  for (const auto* bad : {u"3C83A6ED-801E-4340-98F0-F8DC33BAA7CC", u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7C}",
                          u"{3C83A6ED+801E-4340-98F0-F8DC33BAA7CC}", u"{3C83A6ED-801E-4340-98F0-F8DC33BAA7CG}", u""})
    EXPECT_EQ(context->GetDeviceService(bad, &s), kE_INVALIDARG) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  std::u16string id;
  auto lower = Service(u"{3c83a6ed-801e-4340-98f0-f8dc33baa7cc}");
  // The id is reported in uppercase whatever the caller wrote, so callers can compare ids as text.
  lower->get_DeviceServiceID(&id);
  EXPECT_EQ(id, kVendorId);
  std::uint32_t rid = 0;
  ByteArray array{0, {'A'}};
  // Without a session these calls fail at once with their own return value, unlike errors of the
  // card, which come through the sink.
  EXPECT_EQ(vendor->SetCommand(1, &array, &rid), platform::mbn::kHrSessionNotOpen);
  EXPECT_EQ(vendor->QueryCommand(1, &array, &rid), platform::mbn::kHrSessionNotOpen);
  EXPECT_EQ(vendor->OpenCommandSession(nullptr), kE_POINTER);
  IMbnDeviceServicesContext* c = nullptr;
  EXPECT_TRUE(Failed(manager->GetDeviceServicesContext(u"{00000000-0000-5000-8000-000000000000}", &c)));
  // A failed lookup leaves the out pointer null, so there is nothing to release.
  EXPECT_EQ(c, nullptr);
  IConnectionPoint* other = nullptr;
  void* v = nullptr;
  manager->QueryInterface(Iid::ConnectionPointContainer, &v);
  auto cpc = Ref<IConnectionPointContainer>::Adopt(static_cast<IConnectionPointContainer*>(v));
  EXPECT_EQ(cpc->FindConnectionPoint(Iid::Unknown, &other), kE_NOINTERFACE);
}

// Advise holds one reference until Unadvise; an unadvised sink hears nothing more.
TEST_F(MbimPty, AdviseAndUnadvise) {
  RecordingSink second;
  std::uint32_t cookie2 = 0;
  ASSERT_EQ(point->Advise(&second, &cookie2), kS_OK);
  EXPECT_NE(cookie2, cookie);
  // One reference is the sink's own and one is held by the connection point.
  EXPECT_EQ(second.refs.load(), 2u);
  std::uint32_t id = 0;
  vendor->WriteData(nullptr, &id);
  ASSERT_TRUE(second.WaitForRequest(id));
  ASSERT_TRUE(sink.WaitForRequest(id));
  EXPECT_EQ(point->Unadvise(cookie2), kS_OK);
  // The count must be back to one before the test ends, because the sink is a local object and a
  // reference held beyond that would point at nothing.
  EXPECT_EQ(second.refs.load(), 1u);
  EXPECT_TRUE(Failed(point->Unadvise(cookie2)));
  vendor->WriteData(nullptr, &id);
  // The first sink serves as the clock: once it has this completion, a delivery to the second
  // would be due as well. The short sleep covers one that is slightly later, and the wait of 0 ms
  // then just looks.
  ASSERT_TRUE(sink.WaitForRequest(id));
  platform::SleepMs(20);
  EXPECT_FALSE(second.WaitForRequest(id, 0));
  // Refuses each interface it is asked for, so Advise has to pass that refusal on. The constant
  // counts fit an object on the stack that no release may delete.
  struct NotASink final : IUnknown {
    HRESULT QueryInterface(Iid, void** out) override {
      *out = nullptr;
      return kE_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
  } not_a_sink;
  std::uint32_t c3 = 0;
  EXPECT_EQ(point->Advise(&not_a_sink, &c3), kE_NOINTERFACE);
}

// Ids come from one counter, whatever thread asks; every request completes once.
TEST_F(MbimPty, RequestIdsAreDistinctAcrossThreads) {
  constexpr int kThreads = 4, kEach = 50;
  // One vector for each thread, sized beforehand, lets the threads store ids without a lock. They
  // are read after the joins.
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::uint32_t id = 0;
        vendor->WriteData(nullptr, &id);
        ids[static_cast<std::size_t>(t)].push_back(id);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (auto& v : ids) all.insert(v.begin(), v.end());
  // 4 * 50 = 200 ids, and a set of that size means no two were equal. Zero is never handed out, so
  // it can stand for no request.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  // Polls for up to 500 * 10 ms, five seconds, until as many events as ids are in.
  for (int i = 0; i < 500 && sink.Events().size() < all.size(); ++i) platform::SleepMs(10);
  std::set<std::uint32_t> completed;
  for (const auto& e : sink.Events()) completed.insert(e.request_id);
  // Equal sets show that each id was completed and no stranger appeared; the equal count then
  // rules out an id completed twice, which a set would hide.
  EXPECT_EQ(completed, all);
  EXPECT_EQ(sink.Events().size(), all.size());
}

// Apartments are per thread: the first kind sticks, the same kind again is S_FALSE, the
// other kind fails and changes nothing.
TEST(Apartments, CoInitializeExRules) {
  // A thread of its own keeps the apartment away from the test runner's thread and starts with
  // none chosen.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(Apartment::SingleThreaded), kS_OK);
    EXPECT_EQ(CoInitializeEx(Apartment::MultiThreaded), kRPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitializeEx(Apartment::SingleThreaded), kS_FALSE);
    // Each successful call needs its CoUninitialize, and S_FALSE counts as success while the
    // refused mode does not: two successes, two calls. After them the thread is free to choose the
    // other kind, which the next line relies on.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(Apartment::MultiThreaded), kS_OK);
    CoUninitialize();
  }).join();
  std::thread([] { EXPECT_EQ(CoInitializeEx(Apartment::MultiThreaded), kS_OK); CoUninitialize(); }).join();
}

}  // namespace
