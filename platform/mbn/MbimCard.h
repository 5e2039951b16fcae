#pragma once
// One card's MbimDevice, shared by every device service of the card (one per control node,
// /dev/cdc-wdmN). Worker thread only.
//
// The device is opened (MBIM OPEN, through mbim-proxy when one runs) when the first user
// needs it, then the card is told which notifications to send (the subscribe list of the
// vendor, phonebook and STK services), and closed (MBIM CLOSE) when the last user has let
// it go. Users are the attached clients (services with an open session) and the requests
// in flight. Every request is answered exactly once: by the card, by libmbim's time-out, or
// with kHrDeviceGone when the card is dropped (removal, hang-up).
#include <libmbim-glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MobileBroadband.h"
#include "platform/NetCfgInstanceId.h"

namespace platform::mbn {

// A device service holding the card open; kept alive (Hold) while attached.
class MbimCardClient {
 public:
  virtual void OnCardIndication(const Uuid& service, std::uint32_t cid, const std::vector<std::uint8_t>& data) = 0;
  // The card went away: the client's sessions are over.
  virtual void OnCardLost() = 0;
  virtual void Hold() = 0;
  virtual void Unhold() = 0;

 protected:
  ~MbimCardClient() = default;
};

// The answer to one request: the HRESULT (the card's status through the status table, or
// the failure), the transaction id, and the response (null without one).
using MbimReply = std::function<void(HRESULT hr, std::uint32_t transaction_id, const MbimMessage* response)>;
// Builds the request for a transaction id; null (with the error set) when it cannot.
using MbimBuild = std::function<MbimMessage*(std::uint32_t transaction_id, GError** error)>;

// The information buffer of a COMMAND_DONE, bounds-checked against the message's bytes;
// empty when there is none or it does not fit.
std::vector<std::uint8_t> InformationBuffer(const MbimMessage* response);

// The subscribe list the card is given at open: the vendor service (CIDs 1 and 2), the
// phonebook (CIDs 1-4) and STK (CIDs 1-3).
MbimMessage* SubscribeListRequest(std::uint32_t transaction_id, GError** error);

class MbimCard : public std::enable_shared_from_this<MbimCard> {
 public:
  // The card of the node, made (closed) when missing.
  static std::shared_ptr<MbimCard> Get(const std::string& node);
  static std::shared_ptr<MbimCard> Find(const std::string& node);
  // The card left: every request, waiter and client of it ends with `why`, and the node is
  // not opened again (requests end with kHrDeviceGone at once) until Arrived(node).
  static void Drop(const std::string& node, HRESULT why);
  // An interface with this control node is present (again).
  static void Arrived(const std::string& node);
  // Process exit: devices are let go without completions.
  static void DropAllAtExit();

  explicit MbimCard(std::string node);
  ~MbimCard();

  // Attaches the client once the device is open (done(kS_OK)), or reports why it cannot be
  // opened. Attaching an attached client changes nothing.
  void Attach(MbimCardClient* client, std::function<void(HRESULT)> done);
  // The client lets the card go; the last user closes the device.
  void Detach(MbimCardClient* client);
  // Sends a command once the device is open; `reply` runs exactly once.
  void Request(MbimBuild build, MbimReply reply);

  const std::string& Node() const { return m_node; }

 private:
  enum class State { Closed, Opening, Ready, Closing, Gone };
  struct Pending {
    MbimReply reply;
    std::uint32_t transaction_id = 0;
  };

  // Runs `ready` once the device is open, taking one user for the caller (given back by
  // Unuse); on failure the user is given back here and `ready` gets the reason.
  void Use(std::function<void(HRESULT)> ready);
  void Unuse();
  void StartOpen();
  void OpenFailed(HRESULT hr);
  void Opened();
  void StartClose();
  void Send(const MbimBuild& build, MbimReply reply);
  // Sends for a caller that holds one user, given back once the reply has run.
  void SendAsUser(const MbimBuild& build, MbimReply reply);
  void ReleaseDevice();
  void Fail(HRESULT why, bool complete);
  void ForgetCommands();

  static void OnDeviceNew(GObject* source, GAsyncResult* result, gpointer data);
  static void OnOpened(GObject* source, GAsyncResult* result, gpointer data);
  static void OnClosed(GObject* source, GAsyncResult* result, gpointer data);
  static void OnCommandDone(GObject* source, GAsyncResult* result, gpointer data);
  static void OnIndicateStatus(MbimDevice* device, MbimMessage* message, gpointer data);
  static void OnRemoved(MbimDevice* device, gpointer data);

  std::string m_node;
  State m_state = State::Closed;
  MbimDevice* m_device = nullptr;
  GCancellable* m_open_cancel = nullptr;
  std::vector<gulong> m_handlers;
  int m_users = 0;
  std::vector<std::function<void(HRESULT)>> m_waiters;
  std::vector<MbimCardClient*> m_clients;
  std::map<std::uint64_t, Pending> m_pending;
};

}  // namespace platform::mbn
