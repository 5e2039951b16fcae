#pragma once
// The simulated MBIM data card: serves one MBIM control channel on the master side of a
// pty from a thread of its own, as a card's cdc-wdm node would (the host opens the pty's
// slave where it would open /dev/cdc-wdm0). Behind the vendor AT service sits the same
// CardEngine as behind the serial card; the card also keeps a phonebook and an STK state.
//
//   cardsim::MbimCard card(engine);
//   card.Start(master_fd);   // the master fd stays the caller's
//   ...                      // libmbim on the slave path
//   card.Stop();
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/cardsim/CardEngine.h"
#include "tools/cardsim/HostileStream.h"
#include "tools/cardsim/LockedEngine.h"
#include "tools/cardsim/CardPhonebook.h"
#include "tools/cardsim/MbimCodec.h"

namespace cardsim {

enum class MbimFault {
  None,
  Unsupported,         // AT commands answered NO_DEVICE_SUPPORT
  FailureStatus,       // AT commands answered FAILURE
  CutShort,            // the AT answer's buffer ends inside its text
  LyingLength,         // the AT answer's text length word claims more than is there
  Silent,              // no COMMAND_DONE for AT commands
  RemovalMidRequest,   // the card leaves the bus while an AT command is outstanding
  SplitWrites,         // every message in small pieces with pauses between
  PhonebookCutShort,   // phonebook answers end early
  PhonebookBadOffsets, // phonebook answers point outside themselves
  PhonebookFailure,    // phonebook commands answered FAILURE
  OpenFails,           // MBIM_OPEN answered with the FAILURE status
  SimNotInserted,      // AT commands answered SIM_NOT_INSERTED
};

// "none", "unsupported", "failure-status", "cut-short", "lying-length", "mbim-silent",
// "removal", "split-writes", "phonebook-cut-short", "phonebook-bad-offsets",
// "phonebook-failure", "open-fails", "sim-not-inserted-status"; false for anything else.
bool ParseMbimFault(std::string_view name, MbimFault* fault);

class MbimCard : public LockedEngine {
 public:
  explicit MbimCard(CardEngine engine = CardEngine(),
                    CardPhonebook phonebook = CardPhonebook::Sample());
  ~MbimCard();
  MbimCard(const MbimCard&) = delete;
  MbimCard& operator=(const MbimCard&) = delete;

  // Serves `master_fd` (borrowed: the caller closes it after Stop), in raw mode and
  // non-blocking.
  bool Start(int master_fd);
  void Stop();

  // The AT faults apply to commands whose upper-cased text contains `only_for` (empty:
  // all); the others to everything.
  void SetFault(MbimFault fault, std::string only_for = {});
  // After the answer to an accepted AT^RESET has gone out the card restarts: `restart`
  // runs on the card's thread and returns the master fd of its new node (-1: the same).
  void SetRestartHandler(std::function<int()> restart);
  // Runs on the card's thread when the removal fault strikes (umockdev: unplug).
  void SetRemovalHandler(std::function<void()> removal);

  // A hostile card (before Start): the AT answers go out as the plan says, with vendor
  // service indications around them. `signal` runs on the card's thread when the plan's
  // signal strikes; when its hang-up strikes the card leaves the bus as with the removal
  // fault (the removal handler runs).
  // The hostile card's record of what it sent; read it after Stop.
  const HostileStream* Hostile() const { return m_hostile ? &*m_hostile : nullptr; }
  void SetHostile(HostilePlan plan, std::function<void(int)> signal);

  // A proactive command of the SIM toolkit: INDICATE_STATUS on STK CID 1 carrying the
  // command type and bytes. False when no host has the channel open.
  bool SendProactiveCommand(std::uint32_t type, const mbim::Bytes& command);

  // The engine's state comes through LockedEngine (Settings, Commands, Resets, ...).
  std::vector<PhonebookEntry> PhonebookEntries();
  bool Opened();
  // Waits until `n` restarts are over, or `n` removals have happened; false on time-out.
  bool WaitForRestarts(int n, int timeout_ms);
  bool WaitForRemovals(int n, int timeout_ms);
  // Waits until `n` COMMAND messages have arrived; false on time-out.
  bool WaitForCommands(int n, int timeout_ms);

  static constexpr std::uint32_t kProactiveDisplayText = 0x21;

 private:
  struct Reply {
    std::vector<mbim::Bytes> messages;
    bool restart = false;
    bool removal = false;
    int at_command = 0;  // the answer to the engine's k-th command
    std::uint32_t tid = 0;
  };
  void Run();
  Reply Handle(const mbim::HostEvent& event);
  Reply HandleCommand(const mbim::HostMessage& m);
  Reply Done(const mbim::HostMessage& m, std::uint32_t status, const mbim::Bytes& buffer = {});
  Reply BasicConnect(const mbim::HostMessage& m);
  Reply Dss(const mbim::HostMessage& m);
  Reply VendorAt(const mbim::HostMessage& m);
  Reply Phonebook(const mbim::HostMessage& m);
  Reply Stk(const mbim::HostMessage& m);
  bool AtFaultApplies(const std::string& text) const;
  // False when the stop request came while writing.
  bool Send(const std::vector<mbim::Bytes>& messages);
  bool Write(const std::uint8_t* data, std::size_t size);
  bool Pause(int ms);
  // The hostile card's writes for an AT answer; false when the stop request came.
  bool SendHostile(Reply& reply);
  void AfterRestart(int fd);

  CardPhonebook m_phonebook;
  MbimFault m_fault = MbimFault::None;
  std::string m_faultFilter;
  std::function<int()> m_restart;
  std::function<void()> m_removal;
  std::optional<HostileStream> m_hostile;
  std::function<void(int)> m_signal;
  mbim::HostReader m_reader;
  bool m_opened = false;
  std::uint32_t m_maxTransfer = 4096;
  std::uint32_t m_notifyValue = 0;
  std::string m_notifyData;
  std::vector<std::uint32_t> m_dssActive;
  std::uint8_t m_pacHostControl[32] = {};
  int m_commands = 0;
  int m_vendorRequests = 0;  // AT requests of the vendor service, for the hostile card's draws
  int m_restarts = 0;
  int m_removals = 0;
  bool m_gone = false;
  std::vector<mbim::Bytes> m_outbox;  // indications from other threads
  std::atomic<bool> m_stopping{false};
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace cardsim
