/*
 * Carries out the requests made on one device service and reports their results to the advised
 * sinks. The public calls check their arguments, give out a request id and queue a closure; the Do
 * methods then run on the worker and talk to the card. Opening a session goes through Attached,
 * which takes the card, and MaybeDetach lets it go once both sessions are closed and m_session_ops
 * is zero. The session flags may be read on the calling thread, but m_card and the counter belong
 * to the worker.
 */
#include "platform/mbn/MbnDeviceService.h"

#include "platform/mbn/MbimStatus.h"
#include "platform/mbn/MbnInterfaceManager.h"
#include "platform/mbn/MbnWorker.h"
#include "platform/mbn/ServiceUuid.h"

namespace platform::mbn {
namespace {

// The CIDs of the service in the DEVICE_SERVICES answer, 4 bytes little-endian each.
// kHrNotSupported when the card does not list the service, kHrGenFailure when the answer
// cannot be read.
HRESULT SupportedCommands(const MbimMessage* response, const Uuid& uuid, std::vector<std::uint8_t>* out) {
  guint32 count = 0;
  MbimDeviceServiceElementArray* services = nullptr;
  GError* error = nullptr;
  if (!mbim_message_device_services_response_parse(response, &count, nullptr, &services, &error)) {
    if (error) g_error_free(error);
    return kHrGenFailure;
  }
  HRESULT hr = kHrNotSupported;
  // Ends at the count or at a null element, whichever comes first, and does nothing when the array
  // itself is null.
  for (guint32 i = 0; services && i < count && services[i]; ++i) {
    if (FromMbimUuid(&services[i]->device_service_id) != uuid) continue;
    // Shifting fixes the byte order whatever the host's: CID 0x102 is appended as 02 01 00 00.
    for (guint32 k = 0; k < services[i]->cids_count; ++k)
      for (int b = 0; b < 4; ++b) out->push_back(static_cast<std::uint8_t>(services[i]->cids[k] >> (8 * b)));
    // A service listed without CIDs still succeeds, with an empty list.
    hr = kS_OK;
    break;
  }
  mbim_device_service_element_array_free(services);
  return hr;
}

}  // namespace

HRESULT MbnDeviceService::QueryInterface(Iid iid, void** out) { return QueryUnknownOnly(this, iid, out); }

HRESULT MbnDeviceService::get_DeviceServiceID(std::u16string* id) {
  if (!id) return kE_POINTER;
  *id = m_id;
  return kS_OK;
}

std::u16string MbnDeviceService::ServiceIdText(const Uuid& uuid) { return Widen(BracedUuidText(uuid)); }

HRESULT MbnDeviceService::get_IsCommandSessionOpen(bool* open) {
  if (!open) return kE_POINTER;
  *open = m_command_open.load();
  return kS_OK;
}

HRESULT MbnDeviceService::get_IsDataSessionOpen(bool* open) {
  if (!open) return kE_POINTER;
  *open = m_data_open.load();
  return kS_OK;
}

HRESULT MbnDeviceService::QuerySupportedCommands(std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  return Queue(request_id, [](MbnDeviceService* s, std::uint32_t id) { s->DoQuerySupported(id); });
}

HRESULT MbnDeviceService::OpenCommandSession(std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  return Queue(request_id, [](MbnDeviceService* s, std::uint32_t id) { s->DoOpenCommand(id); });
}

HRESULT MbnDeviceService::CloseCommandSession(std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  return Queue(request_id, [](MbnDeviceService* s, std::uint32_t id) { s->DoCloseCommand(id); });
}

HRESULT MbnDeviceService::SetCommand(std::uint32_t command_id, const ByteArray* data, std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  // An open that is only queued does not count yet. DoCommand checks again, as the session may end
  // before the worker gets there.
  if (!m_command_open) return kHrSessionNotOpen;
  // Copied because the work runs after this call may have returned; null data becomes an empty
  // buffer.
  std::vector<std::uint8_t> bytes = data ? data->bytes : std::vector<std::uint8_t>{};
  return Queue(request_id, [command_id, bytes = std::move(bytes)](MbnDeviceService* s, std::uint32_t id) mutable {
    s->DoCommand(id, command_id, std::move(bytes), true);
  });
}

HRESULT MbnDeviceService::QueryCommand(std::uint32_t command_id, const ByteArray* data, std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  if (!m_command_open) return kHrSessionNotOpen;
  std::vector<std::uint8_t> bytes = data ? data->bytes : std::vector<std::uint8_t>{};
  return Queue(request_id, [command_id, bytes = std::move(bytes)](MbnDeviceService* s, std::uint32_t id) mutable {
    s->DoCommand(id, command_id, std::move(bytes), false);
  });
}

HRESULT MbnDeviceService::OpenDataSession(std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  return Queue(request_id, [](MbnDeviceService* s, std::uint32_t id) { s->DoOpenData(id); });
}

HRESULT MbnDeviceService::CloseDataSession(std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  return Queue(request_id, [](MbnDeviceService* s, std::uint32_t id) { s->DoCloseData(id); });
}

HRESULT MbnDeviceService::WriteData(const ByteArray*, std::uint32_t* request_id) {
  if (!request_id) return kE_POINTER;
  // The failure travels through the queue like other results, so the call itself returns kS_OK
  // with a valid id.
  return Queue(request_id, [](MbnDeviceService* s, std::uint32_t id) {
    s->Tell([&](IMbnDeviceServicesEvents* sink) { sink->OnWriteDataComplete(s, kE_NOTIMPL, id); });
  });
}

// ---- worker thread --------------------------------------------------------------------

void MbnDeviceService::Attached(std::function<void(HRESULT)> done) {
  // Counted while the operation runs, so a close handled meanwhile cannot detach the card under
  // it.
  ++m_session_ops;
  // The callback must run before the count drops, since it sets the session flag. For a first
  // OpenCommandSession the count goes 0 to 1, the flag is set, the count returns to 0, and
  // MaybeDetach then sees the flag and keeps the card.
  auto finish = [self = Ref<MbnDeviceService>(this), done = std::move(done)](HRESULT hr) {
    done(hr);
    --self->m_session_ops;
    self->MaybeDetach();
  };
  if (m_card) {
    finish(kS_OK);
    return;
  }
  auto card = MbimCard::Get(m_node);
  card->Attach(this, [self = Ref<MbnDeviceService>(this), card, finish](HRESULT hr) {
    // Stored before finish runs, because the callback may use m_card at once, as the one in
    // DoOpenData does.
    if (hr == kS_OK) self->m_card = card;
    finish(hr);
  });
}

void MbnDeviceService::MaybeDetach() {
  if (!m_card || m_command_open || m_data_open || m_session_ops > 0) return;
  // The local pointer keeps the card alive until Detach has returned.
  auto card = std::move(m_card);
  m_card.reset();
  card->Detach(this);  // may give up the card's reference to this service last
}

void MbnDeviceService::DoOpenCommand(std::uint32_t id) {
  // A bare this is enough here: the closure in Attached holds a reference until this callback is
  // done.
  Attached([this, id](HRESULT hr) {
    // Set ahead of the report, so a sink that calls SetCommand from inside its completion is not
    // refused.
    if (hr == kS_OK) m_command_open = true;
    Tell([&](IMbnDeviceServicesEvents* sink) { sink->OnOpenCommandSessionComplete(this, hr, id); });
  });
}

void MbnDeviceService::DoCloseCommand(std::uint32_t id) {
  // The card stays open while anything else of it is in use; the last user's leaving
  // sends MBIM CLOSE.
  m_command_open = false;
  // MaybeDetach may take away the card's reference to this service, and the report after it still
  // needs the object.
  Ref<MbnDeviceService> keep(this);
  MaybeDetach();
  Tell([&](IMbnDeviceServicesEvents* sink) { sink->OnCloseCommandSessionComplete(this, kS_OK, id); });
}

void MbnDeviceService::DoCommand(std::uint32_t id, std::uint32_t cid, std::vector<std::uint8_t> bytes, bool set) {
  auto report = [self = Ref<MbnDeviceService>(this), id, set](HRESULT hr, std::uint32_t txn, const MbimMessage* response) {
    ByteArray data{0, InformationBuffer(response)};
    self->Tell([&](IMbnDeviceServicesEvents* sink) {
      if (set) sink->OnSetCommandComplete(self.get(), txn, &data, hr, id);
      else sink->OnQueryCommandComplete(self.get(), txn, &data, hr, id);
    });
  };
  if (!m_card || !m_command_open) {
    report(kHrDeviceGone, 0, nullptr);  // the card left after the request was queued
    return;
  }
  // If the lookup finds no number, the field stays invalid and the next command looks again.
  if (m_mbim_service == MBIM_SERVICE_INVALID) m_mbim_service = MbimServiceFor(m_uuid);
  // The request may be built only after this method has returned, once the device is open, so the
  // builder captures values.
  const guint service = m_mbim_service;
  m_card->Request(
      [service, cid, bytes = std::move(bytes), set](std::uint32_t txn, GError**) {
        MbimMessage* m = mbim_message_command_new(txn, static_cast<MbimService>(service), cid,
                                                  set ? MBIM_MESSAGE_COMMAND_TYPE_SET : MBIM_MESSAGE_COMMAND_TYPE_QUERY);
        if (m && !bytes.empty()) mbim_message_command_append(m, bytes.data(), static_cast<guint32>(bytes.size()));
        return m;
      },
      std::move(report));
}

void MbnDeviceService::DoQuerySupported(std::uint32_t id) {
  // Without a session the card is opened for this one request.
  auto card = m_card ? m_card : MbimCard::Get(m_node);
  card->Request(
      [](std::uint32_t txn, GError** error) {
        MbimMessage* m = mbim_message_device_services_query_new(error);
        // The constructor takes no transaction id, so the card's is written in afterwards.
        if (m) mbim_message_set_transaction_id(m, txn);
        return m;
      },
      [self = Ref<MbnDeviceService>(this), id](HRESULT hr, std::uint32_t, const MbimMessage* response) {
        ByteArray list{0, {}};
        // A card that answers well but does not list this service turns kS_OK into
        // kHrNotSupported, with an empty list.
        if (hr == kS_OK && response) hr = SupportedCommands(response, self->m_uuid, &list.bytes);
        self->Tell([&](IMbnDeviceServicesEvents* sink) {
          sink->OnQuerySupportedCommandsComplete(self.get(), &list, hr, id);
        });
      });
}

void MbnDeviceService::DoOpenData(std::uint32_t id) {
  auto report = [self = Ref<MbnDeviceService>(this), id](HRESULT hr) {
    self->Tell([&](IMbnDeviceServicesEvents* sink) { sink->OnOpenDataSessionComplete(self.get(), hr, id); });
  };
  // A session already open completes at once, without a second connect to the card.
  if (m_data_open) {
    report(kS_OK);
    return;
  }
  // Attached gives up its own count when its callback returns, usually before the answer. The
  // count then runs 1, 2, back to 1, and reaches 0 only in done.
  ++m_session_ops;  // held until the card has answered the connect
  Attached([self = Ref<MbnDeviceService>(this), report](HRESULT hr) {
    auto done = [self, report](HRESULT r) {
      report(r);
      --self->m_session_ops;
      self->MaybeDetach();
    };
    if (hr != kS_OK || !self->m_card) {
      done(hr != kS_OK ? hr : kHrDeviceGone);
      return;
    }
    const Uuid uuid = self->m_uuid;
    self->m_card->Request(
        [uuid](std::uint32_t txn, GError** error) {
          MbimMessage* m = mbim_message_dss_connect_set_new(AsMbimUuid(uuid), 0, MBIM_DSS_LINK_STATE_ACTIVATE, error);
          if (m) mbim_message_set_transaction_id(m, txn);
          return m;
        },
        [self, done](HRESULT r, std::uint32_t, const MbimMessage*) {
          // m_card is empty if the card was lost while the connect was under way; the flag then
          // stays false, as no card is held.
          if (r == kS_OK && self->m_card) self->m_data_open = true;
          done(r);
        });
  });
}

void MbnDeviceService::DoCloseData(std::uint32_t id) {
  auto report = [self = Ref<MbnDeviceService>(this), id](HRESULT hr) {
    self->Tell([&](IMbnDeviceServicesEvents* sink) { sink->OnCloseDataSessionComplete(self.get(), hr, id); });
  };
  // With no session open or no card held there is nothing to disconnect, so the close succeeds
  // without a request.
  if (!m_data_open || !m_card) {
    m_data_open = false;
    report(kS_OK);
    return;
  }
  // Two closes may both be sent before either is answered. The first answer clears the flag and
  // takes the count from 2 to 1, so the card stays attached until the second brings it to 0.
  ++m_session_ops;
  const Uuid uuid = m_uuid;
  m_card->Request(
      [uuid](std::uint32_t txn, GError** error) {
        MbimMessage* m = mbim_message_dss_connect_set_new(AsMbimUuid(uuid), 0, MBIM_DSS_LINK_STATE_DEACTIVATE, error);
        if (m) mbim_message_set_transaction_id(m, txn);
        return m;
      },
      [self = Ref<MbnDeviceService>(this), report](HRESULT r, std::uint32_t, const MbimMessage*) {
        // Closed on our side whatever the card says.
        self->m_data_open = false;
        report(r);
        --self->m_session_ops;
        self->MaybeDetach();
      });
}

void MbnDeviceService::OnCardIndication(const Uuid& service, std::uint32_t cid, const std::vector<std::uint8_t>& data) {
  // A service attached only for its data session gets indications too, but passes none on.
  if (service != m_uuid || !m_command_open) return;
  ByteArray bytes{0, data};
  Tell([&](IMbnDeviceServicesEvents* sink) { sink->OnEventNotification(this, cid, &bytes); });
}

void MbnDeviceService::OnCardLost() {
  // The card has ended the attachment itself, so there is no Detach. m_session_ops is left alone,
  // because operations under way still count themselves down when their callbacks run.
  m_card.reset();
  m_command_open = false;
  m_data_open = false;
}

}  // namespace platform::mbn
