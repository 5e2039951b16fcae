#include "platform/mbn/MbimCard.h"

#include <algorithm>
#include <set>

#include "platform/mbn/MbimProxyProbe.h"
#include "platform/mbn/MbimStatus.h"
#include "platform/mbn/MbnWorker.h"
#include "platform/mbn/ServiceUuid.h"

namespace platform::mbn {
namespace {

std::map<std::string, std::shared_ptr<MbimCard>>& Table() {
  // Worker thread only; never destroyed, so the worker's own shutdown can still use it
  // whatever the order of static destruction.
  static auto* table = new std::map<std::string, std::shared_ptr<MbimCard>>;
  return *table;
}

// Control nodes whose interface left (worker thread only, never destroyed like the table).
std::set<std::string>& Departed() {
  static auto* departed = new std::set<std::string>;
  return *departed;
}

using WeakCard = std::weak_ptr<MbimCard>;

// The card of each command in flight, by the key its completion carries. Worker thread only,
// never destroyed like the table: a completion may come after the card has gone (libmbim's
// time-out ends a dropped card's commands) and then finds no entry.
std::map<std::uint64_t, WeakCard>& InFlight() {
  static auto* in_flight = new std::map<std::uint64_t, WeakCard>;
  return *in_flight;
}

std::uint64_t NextCommandKey() {
  static std::uint64_t next = 1;  // worker thread only
  return next++;
}

void DeleteWeak(gpointer data, GClosure*) { delete static_cast<WeakCard*>(data); }

// The HRESULT of a response: the card's status of a COMMAND_DONE, a failure for anything
// else (a FUNCTION_ERROR is an answer, only not a usable one).
HRESULT ResponseResult(const MbimMessage* response) {
  if (mbim_message_get_message_type(response) != MBIM_MESSAGE_TYPE_COMMAND_DONE) return kHrGenFailure;
  return HResultFromMbimStatus(mbim_message_command_done_get_status_code(response));
}

}  // namespace

std::vector<std::uint8_t> InformationBuffer(const MbimMessage* message) {
  if (!message) return {};
  guint32 raw_len = 0;
  const guint8* raw = mbim_message_get_raw(message, &raw_len, nullptr);
  guint32 len = 0;
  const guint8* buf = nullptr;
  switch (mbim_message_get_message_type(message)) {
    case MBIM_MESSAGE_TYPE_COMMAND_DONE:
      buf = mbim_message_command_done_get_raw_information_buffer(message, &len);
      break;
    case MBIM_MESSAGE_TYPE_INDICATE_STATUS:
      buf = mbim_message_indicate_status_get_raw_information_buffer(message, &len);
      break;
    default:
      return {};
  }
  if (!raw || !buf || len == 0) return {};
  if (buf < raw || len > raw_len || static_cast<std::size_t>(buf - raw) > raw_len - len) return {};
  return std::vector<std::uint8_t>(buf, buf + len);
}

MbimMessage* SubscribeListRequest(std::uint32_t transaction_id, GError** error) {
  guint32 vendor_cids[] = {1, 2};
  guint32 phonebook_cids[] = {MBIM_CID_PHONEBOOK_CONFIGURATION, MBIM_CID_PHONEBOOK_READ,
                              MBIM_CID_PHONEBOOK_DELETE, MBIM_CID_PHONEBOOK_WRITE};
  guint32 stk_cids[] = {MBIM_CID_STK_PAC, MBIM_CID_STK_TERMINAL_RESPONSE, MBIM_CID_STK_ENVELOPE};
  MbimEventEntry vendor{}, phonebook{}, stk{};
  vendor.device_service_id = *AsMbimUuid(kVendorServiceUuid);
  vendor.cids_count = 2;
  vendor.cids = vendor_cids;
  phonebook.device_service_id = *MBIM_UUID_PHONEBOOK;
  phonebook.cids_count = 4;
  phonebook.cids = phonebook_cids;
  stk.device_service_id = *MBIM_UUID_STK;
  stk.cids_count = 3;
  stk.cids = stk_cids;
  const MbimEventEntry* entries[] = {&vendor, &phonebook, &stk, nullptr};
  MbimMessage* m = mbim_message_device_service_subscribe_list_set_new(3, entries, error);
  if (m) mbim_message_set_transaction_id(m, transaction_id);
  return m;
}

std::shared_ptr<MbimCard> MbimCard::Get(const std::string& node) {
  auto& table = Table();
  auto it = table.find(node);
  if (it != table.end()) return it->second;
  auto card = std::make_shared<MbimCard>(node);
  // What still answers on the node of an interface that left is not the card (a stale node
  // can keep an open waiting for libmbim's 30 s): no open until the interface is back.
  if (Departed().count(node)) {
    card->m_state = State::Gone;
    return card;
  }
  table.emplace(node, card);
  return card;
}

void MbimCard::Arrived(const std::string& node) { Departed().erase(node); }

std::shared_ptr<MbimCard> MbimCard::Find(const std::string& node) {
  auto& table = Table();
  auto it = table.find(node);
  return it == table.end() ? nullptr : it->second;
}

void MbimCard::Drop(const std::string& node, HRESULT why) {
  Departed().insert(node);
  auto card = Find(node);
  if (!card) return;
  Table().erase(node);
  card->Fail(why, true);
}

void MbimCard::DropAllAtExit() {
  auto table = std::move(Table());
  Table().clear();
  for (auto& [node, card] : table) card->Fail(kHrDeviceGone, false);
}

MbimCard::MbimCard(std::string node) : m_node(std::move(node)) {}

MbimCard::~MbimCard() {
  ForgetCommands();
  ReleaseDevice();
}

void MbimCard::ForgetCommands() {
  // Their completions, when libmbim's time-out brings them, find nothing and are dropped.
  // Cancelling them instead would cost every command a signal connection to a cancellable,
  // a sixth of an exchange, to free a few hundred bytes sooner after a card is gone.
  for (const auto& [key, p] : m_pending) InFlight().erase(key);
}

void MbimCard::Attach(MbimCardClient* client, std::function<void(HRESULT)> done) {
  if (std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end()) {
    done(kS_OK);
    return;
  }
  client->Hold();
  Use([self = shared_from_this(), client, done = std::move(done)](HRESULT hr) {
    auto& clients = self->m_clients;
    if (hr == kS_OK) {
      if (std::find(clients.begin(), clients.end(), client) == clients.end()) {
        clients.push_back(client);
        client->Hold();  // the attachment's own
      } else {
        self->Unuse();  // attached meanwhile: one user is enough
      }
    }
    done(hr);
    client->Unhold();
  });
}

void MbimCard::Detach(MbimCardClient* client) {
  auto it = std::find(m_clients.begin(), m_clients.end(), client);
  if (it == m_clients.end()) return;
  m_clients.erase(it);
  client->Unhold();
  Unuse();
}

void MbimCard::Request(MbimBuild build, MbimReply reply) {
  if (m_state == State::Ready) {
    // Open already: sent now, without waiting as a waiter.
    ++m_users;
    SendAsUser(build, std::move(reply));
    return;
  }
  Use([self = shared_from_this(), build = std::move(build), reply = std::move(reply)](HRESULT hr) mutable {
    if (hr != kS_OK) {
      reply(hr, 0, nullptr);
      return;
    }
    self->SendAsUser(build, std::move(reply));
  });
}

void MbimCard::SendAsUser(const MbimBuild& build, MbimReply reply) {
  Send(build, [self = shared_from_this(), reply = std::move(reply)](HRESULT r, std::uint32_t txn,
                                                                     const MbimMessage* m) {
    reply(r, txn, m);
    self->Unuse();
  });
}

void MbimCard::Use(std::function<void(HRESULT)> ready) {
  if (m_state == State::Gone) {
    ready(kHrDeviceGone);
    return;
  }
  ++m_users;
  if (m_state == State::Ready) {
    ready(kS_OK);
    return;
  }
  m_waiters.push_back(std::move(ready));
  if (m_state == State::Closed) StartOpen();
}

void MbimCard::Unuse() {
  if (m_state == State::Gone || m_users == 0) return;
  if (--m_users == 0 && m_state == State::Ready) StartClose();
}

void MbimCard::StartOpen() {
  m_state = State::Opening;
  m_open_cancel = g_cancellable_new();
  GFile* file = g_file_new_for_path(m_node.c_str());
  mbim_device_new(file, m_open_cancel, &MbimCard::OnDeviceNew, new WeakCard(weak_from_this()));
  g_object_unref(file);
}

void MbimCard::OnDeviceNew(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakCard> weak(static_cast<WeakCard*>(data));
  GError* error = nullptr;
  MbimDevice* device = mbim_device_new_finish(result, &error);
  auto self = weak->lock();
  if (!self || self->m_state != State::Opening) {
    if (device) g_object_unref(device);
    if (error) g_error_free(error);
    return;
  }
  if (!device) {
    HRESULT hr = HResultFromMbimError(error);
    if (error) g_error_free(error);
    self->OpenFailed(hr);
    return;
  }
  self->m_device = device;
  self->m_handlers.push_back(g_signal_connect_data(device, MBIM_DEVICE_SIGNAL_INDICATE_STATUS,
                                                   G_CALLBACK(&MbimCard::OnIndicateStatus),
                                                   new WeakCard(self), &DeleteWeak, GConnectFlags(0)));
  self->m_handlers.push_back(g_signal_connect_data(device, MBIM_DEVICE_SIGNAL_REMOVED,
                                                   G_CALLBACK(&MbimCard::OnRemoved), new WeakCard(self),
                                                   &DeleteWeak, GConnectFlags(0)));
  // Through the proxy only when one runs: asked to use it, libmbim would start one.
  const auto flags = MbimProxyRunning() ? MBIM_DEVICE_OPEN_FLAGS_PROXY : MBIM_DEVICE_OPEN_FLAGS_NONE;
  mbim_device_open_full(device, flags, RequestTimeoutSeconds(), self->m_open_cancel, &MbimCard::OnOpened,
                        new WeakCard(self));
}

void MbimCard::OnOpened(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakCard> weak(static_cast<WeakCard*>(data));
  GError* error = nullptr;
  const bool ok = mbim_device_open_full_finish(MBIM_DEVICE(source), result, &error);
  const HRESULT hr = ok ? kS_OK : HResultFromMbimError(error);
  if (error) g_error_free(error);
  auto self = weak->lock();
  if (!self || self->m_state != State::Opening) return;
  if (!ok) {
    self->OpenFailed(hr);
    return;
  }
  // libmbim reads the device through a watch whose data is the device. Dispatching a watch
  // that may not recurse takes its descriptor out of the poll set and puts it back, and each
  // change wakes the loop once more for nothing: one idle turn of the loop per answer. Nothing
  // on this thread runs the loop from inside a dispatch, so the watch may recurse. A libmbim
  // that reads another way is simply left as it is.
  if (GSource* watch = g_main_context_find_source_by_user_data(MbnWorker::Instance().Context(), source))
    g_source_set_can_recurse(watch, TRUE);
  // Through mbim-proxy the card's notifications reach us only for what the list names.
  // A card that refuses the list still works (opened directly it sends them anyway); one
  // that does not answer does not.
  self->Send(&SubscribeListRequest, [self](HRESULT r, std::uint32_t, const MbimMessage* response) {
    if (self->m_state != State::Opening) return;
    if (!response) self->OpenFailed(r);
    else self->Opened();
  });
}

void MbimCard::Opened() {
  m_state = State::Ready;
  auto waiters = std::move(m_waiters);
  m_waiters.clear();
  for (auto& w : waiters) w(kS_OK);
}

void MbimCard::OpenFailed(HRESULT hr) {
  auto self = shared_from_this();
  ReleaseDevice();
  m_state = State::Closed;
  auto waiters = std::move(m_waiters);
  m_waiters.clear();
  m_users -= static_cast<int>(waiters.size());
  if (m_users <= 0) {
    m_users = 0;
    auto it = Table().find(m_node);
    if (it != Table().end() && it->second == self) Table().erase(it);
    m_state = State::Gone;
  }
  for (auto& w : waiters) w(hr);
}

void MbimCard::StartClose() {
  m_state = State::Closing;
  mbim_device_close(m_device, RequestTimeoutSeconds(), nullptr, &MbimCard::OnClosed,
                    new WeakCard(weak_from_this()));
}

void MbimCard::OnClosed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakCard> weak(static_cast<WeakCard*>(data));
  GError* error = nullptr;
  // A card that does not answer the CLOSE is closed all the same on our side.
  mbim_device_close_finish(MBIM_DEVICE(source), result, &error);
  if (error) g_error_free(error);
  auto self = weak->lock();
  if (!self || self->m_state != State::Closing) return;
  self->ReleaseDevice();
  self->m_state = State::Closed;
  if (!self->m_waiters.empty()) {
    self->StartOpen();  // asked for again while it closed
    return;
  }
  auto it = Table().find(self->m_node);
  if (it != Table().end() && it->second == self) Table().erase(it);
  self->m_state = State::Gone;
}

void MbimCard::Send(const MbimBuild& build, MbimReply reply) {
  const std::uint32_t txn = mbim_device_get_next_transaction_id(m_device);
  GError* error = nullptr;
  MbimMessage* message = build(txn, &error);
  if (!message) {
    if (error) g_error_free(error);
    reply(kE_INVALIDARG, txn, nullptr);
    return;
  }
  const std::uint64_t key = NextCommandKey();
  Pending& p = m_pending[key];
  p.reply = std::move(reply);
  p.transaction_id = txn;
  InFlight().emplace(key, weak_from_this());
  mbim_device_command(m_device, message, RequestTimeoutSeconds(), nullptr, &MbimCard::OnCommandDone,
                      reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(key)));
  mbim_message_unref(message);
}

void MbimCard::OnCommandDone(GObject* source, GAsyncResult* result, gpointer data) {
  const std::uint64_t key = reinterpret_cast<std::uintptr_t>(data);
  GError* error = nullptr;
  MbimMessage* response = mbim_device_command_finish(MBIM_DEVICE(source), result, &error);
  const HRESULT failure = HResultFromMbimError(error);
  if (error) g_error_free(error);
  std::shared_ptr<MbimCard> self;
  if (auto card = InFlight().find(key); card != InFlight().end()) {
    self = card->second.lock();
    InFlight().erase(card);
  }
  auto it = self ? self->m_pending.find(key) : decltype(self->m_pending.end()){};
  if (!self || it == self->m_pending.end()) {
    if (response) mbim_message_unref(response);  // already answered (dropped card)
    return;
  }
  Pending p = std::move(it->second);
  self->m_pending.erase(it);
  p.reply(response ? ResponseResult(response) : failure, p.transaction_id, response);
  if (response) mbim_message_unref(response);
}

void MbimCard::OnIndicateStatus(MbimDevice*, MbimMessage* message, gpointer data) {
  auto self = static_cast<WeakCard*>(data)->lock();
  if (!self || self->m_state == State::Gone) return;
  if (mbim_message_get_message_type(message) != MBIM_MESSAGE_TYPE_INDICATE_STATUS) return;
  const MbimUuid* service = mbim_message_indicate_status_get_service_id(message);
  if (!service) return;
  const Uuid uuid = FromMbimUuid(service);
  const std::uint32_t cid = mbim_message_indicate_status_get_cid(message);
  const std::vector<std::uint8_t> data_bytes = InformationBuffer(message);
  auto clients = self->m_clients;
  for (auto* c : clients) c->Hold();
  for (auto* c : clients) c->OnCardIndication(uuid, cid, data_bytes);
  for (auto* c : clients) c->Unhold();
}

void MbimCard::OnRemoved(MbimDevice*, gpointer data) {
  // libmbim is still inside its own read handler: the device is let go from the queue.
  std::weak_ptr<MbimCard> weak = *static_cast<WeakCard*>(data);
  MbnWorker::Instance().Post([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto it = Table().find(self->m_node);
    if (it != Table().end() && it->second == self) Table().erase(it);
    self->Fail(kHrDeviceGone, true);
  });
}

void MbimCard::ReleaseDevice() {
  if (m_open_cancel) {
    g_cancellable_cancel(m_open_cancel);
    g_object_unref(m_open_cancel);
    m_open_cancel = nullptr;
  }
  if (!m_device) return;
  for (gulong h : m_handlers) g_signal_handler_disconnect(m_device, h);
  m_handlers.clear();
  GError* error = nullptr;
  // Whatever state it is in (opening, open, hung up), nothing of it stays behind.
  if (!mbim_device_close_force(m_device, &error) && error) g_error_free(error);
  g_object_unref(m_device);
  m_device = nullptr;
}

void MbimCard::Fail(HRESULT why, bool complete) {
  if (m_state == State::Gone) return;
  auto self = shared_from_this();
  m_state = State::Gone;
  auto pending = std::move(m_pending);
  m_pending.clear();
  auto waiters = std::move(m_waiters);
  m_waiters.clear();
  auto clients = std::move(m_clients);
  m_clients.clear();
  m_users = 0;
  for (const auto& [key, p] : pending) InFlight().erase(key);
  ReleaseDevice();
  if (complete) {
    for (auto& [key, p] : pending) p.reply(why, p.transaction_id, nullptr);
    for (auto& w : waiters) w(why);
    for (auto* c : clients) c->OnCardLost();
  }
  for (auto* c : clients) c->Unhold();
}

}  // namespace platform::mbn
