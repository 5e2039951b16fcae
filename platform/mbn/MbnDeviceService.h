#pragma once
// One device service of one card. The request operations take a request id and queue the
// work for the worker; everything libmbim does for them, and the sink calls that report
// them, happen on the worker. A queued request holds a reference to the service until it
// has run, and a service with an open session holds the card open (and is held by it).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/MobileBroadband.h"
#include "platform/NetCfgInstanceId.h"
#include "platform/mbn/MbimCard.h"
#include "platform/mbn/MbnConnectionPoint.h"
#include "platform/mbn/MbnWorker.h"
#include "platform/mbn/RefCounted.h"

namespace platform::mbn {

class MbnDeviceService final : public RefCounted<MbnDeviceService, IMbnDeviceService>, private MbimCardClient {
 public:
  MbnDeviceService(Ref<MbnConnectionPoint> sinks, std::string control_node, const Uuid& uuid)
      : m_sinks(std::move(sinks)), m_node(std::move(control_node)), m_uuid(uuid), m_id(ServiceIdText(uuid)) {}

  HRESULT QueryInterface(Iid iid, void** out) override;
  HRESULT get_DeviceServiceID(std::u16string* id) override;
  HRESULT get_IsCommandSessionOpen(bool* open) override;
  HRESULT get_IsDataSessionOpen(bool* open) override;
  HRESULT QuerySupportedCommands(std::uint32_t* request_id) override;
  HRESULT OpenCommandSession(std::uint32_t* request_id) override;
  HRESULT CloseCommandSession(std::uint32_t* request_id) override;
  // kHrSessionNotOpen (no request) while the command session is not open.
  HRESULT SetCommand(std::uint32_t command_id, const ByteArray* data, std::uint32_t* request_id) override;
  HRESULT QueryCommand(std::uint32_t command_id, const ByteArray* data, std::uint32_t* request_id) override;
  HRESULT OpenDataSession(std::uint32_t* request_id) override;
  HRESULT CloseDataSession(std::uint32_t* request_id) override;
  // Completes with kE_NOTIMPL: cdc_mbim offers no stream for a device service's data.
  HRESULT WriteData(const ByteArray* data, std::uint32_t* request_id) override;

 private:
  using Work = void (MbnDeviceService::*)(std::uint32_t request_id);
  // Gives the request its id and posts `work(service, id)` to the worker; the work is held
  // in the posted closure itself, not in a function object of its own.
  template <class Work>
  HRESULT Queue(std::uint32_t* request_id, Work work) {
    const std::uint32_t id = NextRequestId();
    *request_id = id;
    MbnWorker::Instance().Post([self = Ref<MbnDeviceService>(this), id, work = std::move(work)]() mutable {
      work(self.get(), id);
    });
    return kS_OK;
  }
  template <class F>
  void Tell(F&& f) {
    m_sinks->Notify(f);
  }

  // Worker thread.
  void DoOpenCommand(std::uint32_t id);
  void DoCloseCommand(std::uint32_t id);
  void DoCommand(std::uint32_t id, std::uint32_t cid, std::vector<std::uint8_t> bytes, bool set);
  void DoQuerySupported(std::uint32_t id);
  void DoOpenData(std::uint32_t id);
  void DoCloseData(std::uint32_t id);
  void Attached(std::function<void(HRESULT)> done);
  void MaybeDetach();
  static std::u16string ServiceIdText(const Uuid& uuid);
  void OnCardIndication(const Uuid& service, std::uint32_t cid, const std::vector<std::uint8_t>& data) override;
  void OnCardLost() override;
  void Hold() override { AddRef(); }
  void Unhold() override { Release(); }

  Ref<MbnConnectionPoint> m_sinks;
  const std::string m_node;
  const Uuid m_uuid;
  // libmbim's number for the service, looked up on the first command (worker thread only).
  guint m_mbim_service = MBIM_SERVICE_INVALID;
  // Asked for on every completion (the sink finds the request's service by it): made once.
  const std::u16string m_id;
  // Read on any thread, written on the worker before the completion is reported.
  std::atomic<bool> m_command_open{false};
  std::atomic<bool> m_data_open{false};
  // Worker thread only.
  std::shared_ptr<MbimCard> m_card;  // while attached
  int m_session_ops = 0;             // session opens and closes under way
};

}  // namespace platform::mbn
