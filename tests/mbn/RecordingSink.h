/*
 * Turns callbacks into records that a test can wait for or inspect. Each callback builds a
 * SinkEvent with Ev and passes it to Add, which notes the calling thread, appends under the mutex
 * and wakes WaitFor. Events are not removed, so a wait also finds one that arrived before it
 * began.
 */
#pragma once
// An events sink that records every call (with the thread it came on) for tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MobileBroadband.h"

namespace mbntest {

using namespace platform::mbn;

struct SinkEvent {
  std::string kind;  // "open", "close", "set", "query", "event", "supported", "opendata", ...
  // Kept without AddRef: good for comparing identity, but it does not keep the service alive.
  IMbnDeviceService* service = nullptr;
  HRESULT status = 0;
  std::uint32_t request_id = 0;
  std::uint32_t response_id = 0;  // set/query; the event id of "event"
  // Tells a null array from an empty one, since both leave the data empty.
  bool data_null = true;
  std::vector<std::uint8_t> data;
  std::u16string interface_id;
  std::uint32_t state = 0;
  std::thread::id thread;
};

class RecordingSink final : public IMbnDeviceServicesEvents {
 public:
  HRESULT QueryInterface(Iid iid, void** out) override {
    if (!out) return kE_POINTER;
    if (iid != Iid::Unknown && iid != Iid::DeviceServicesEvents) {
      *out = nullptr;
      return kE_NOINTERFACE;
    }
    // The caller receives its own reference and has to release it.
    AddRef();
    *out = static_cast<IMbnDeviceServicesEvents*>(this);
    return kS_OK;
  }
  std::uint32_t AddRef() override { return ++refs; }
  // Reaching zero deletes nothing; the count starts at 1 for the test, so balanced callers bring
  // it back to 1.
  std::uint32_t Release() override { return --refs; }  // owned by the test

  HRESULT OnQuerySupportedCommandsComplete(IMbnDeviceService* s, const ByteArray* ids, HRESULT st,
                                           std::uint32_t id) override {
    return Add(Ev("supported", s, st, id, 0, ids));
  }
  HRESULT OnOpenCommandSessionComplete(IMbnDeviceService* s, HRESULT st, std::uint32_t id) override {
    return Add(Ev("open", s, st, id));
  }
  HRESULT OnCloseCommandSessionComplete(IMbnDeviceService* s, HRESULT st, std::uint32_t id) override {
    return Add(Ev("close", s, st, id));
  }
  HRESULT OnSetCommandComplete(IMbnDeviceService* s, std::uint32_t rid, const ByteArray* d, HRESULT st,
                               std::uint32_t id) override {
    return Add(Ev("set", s, st, id, rid, d));
  }
  HRESULT OnQueryCommandComplete(IMbnDeviceService* s, std::uint32_t rid, const ByteArray* d, HRESULT st,
                                 std::uint32_t id) override {
    return Add(Ev("query", s, st, id, rid, d));
  }
  HRESULT OnEventNotification(IMbnDeviceService* s, std::uint32_t eid, const ByteArray* d) override {
    // An event has neither status nor request id, so both are 0 and the event id goes in
    // response_id.
    return Add(Ev("event", s, 0, 0, eid, d));
  }
  HRESULT OnOpenDataSessionComplete(IMbnDeviceService* s, HRESULT st, std::uint32_t id) override {
    return Add(Ev("opendata", s, st, id));
  }
  HRESULT OnCloseDataSessionComplete(IMbnDeviceService* s, HRESULT st, std::uint32_t id) override {
    return Add(Ev("closedata", s, st, id));
  }
  HRESULT OnWriteDataComplete(IMbnDeviceService* s, HRESULT st, std::uint32_t id) override {
    return Add(Ev("write", s, st, id));
  }
  HRESULT OnReadData(IMbnDeviceService* s, const ByteArray* d) override { return Add(Ev("read", s, 0, 0, 0, d)); }
  HRESULT OnInterfaceStateChange(const std::u16string& id, std::uint32_t state) override {
    SinkEvent e = Ev("state", nullptr);
    e.interface_id = id;
    e.state = state;
    return Add(e);
  }

  // The first recorded event matching `pred`, waiting up to `ms`.
  std::optional<SinkEvent> WaitFor(const std::function<bool(const SinkEvent&)>& pred, int ms = 10000) {
    // The predicate runs with this mutex held, so it must not call Events or WaitFor on the same
    // sink. A timeout without a match returns nullopt.
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<SinkEvent> found;
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      // Every wake-up searches from the oldest event, so the earliest match wins even if several
      // came at once.
      for (const auto& e : m_events)
        if (pred(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }
  std::optional<SinkEvent> WaitForRequest(std::uint32_t request_id, int ms = 10000) {
    // Events, read data and state changes carry request id 0, so waiting for 0 would match those.
    return WaitFor([&](const SinkEvent& e) { return e.request_id == request_id; }, ms);
  }
  std::vector<SinkEvent> Events() {
    // Returns a copy, which later callbacks do not change.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  // Atomic because references may be taken and dropped on different threads.
  std::atomic<std::uint32_t> refs{1};

 private:
  static SinkEvent Ev(const char* kind, IMbnDeviceService* s, HRESULT st = 0, std::uint32_t id = 0,
                      std::uint32_t rid = 0, const ByteArray* d = nullptr) {
    SinkEvent e;
    e.kind = kind;
    e.service = s;
    e.status = st;
    e.request_id = id;
    e.response_id = rid;
    e.data_null = d == nullptr;
    // Copies the bytes, so the record does not depend on the caller's array after the callback
    // returns.
    if (d) e.data = d->bytes;
    return e;
  }
  HRESULT Add(SinkEvent e) {
    // Taken here because Add runs directly inside the callback, on the thread that delivered it.
    e.thread = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::move(e));
    }
    // Notified after unlocking, so a woken waiter can take the mutex at once.
    m_cv.notify_all();
    return kS_OK;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<SinkEvent> m_events;
};

}  // namespace mbntest
