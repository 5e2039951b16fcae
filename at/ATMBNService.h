#pragma once
// The AT service over MBIM: each AT command travels inside the card's vendor device
// service, through the MBIM device-service library, and its answer comes back on the
// library's thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "at/ATService.h"
#include "at/AtCommandTable.h"
#include "at/MbimLibrary.h"
#include "platform/Event.h"

class IMbnDeviceManager;
class IMbimAtService;

// The library's callbacks; both forward to the process-wide AT service.
void ATMBNResponseCallback(const AtResponse* response);
void ATMBNDeviceCallback(std::int32_t event);

class CATMBNService : public CATService {
 public:
  CATMBNService();
  ~CATMBNService() override;
  CATMBNService(const CATMBNService&) = delete;
  CATMBNService& operator=(const CATMBNService&) = delete;

  bool Open(const char16_t* device_name) override;
  void Close() override;
  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override;
  void OnATResponse(const AtResponse* response) override;
  void OnDeviceEvent(int event) override;

  // Longest answer text kept, with room for the echo and reports around the longest
  // answer; past it the answer counts as cut.
  static constexpr std::size_t kMaxAnswer = 2 * std::size_t{atcmd::kMaxAnswerBytes};

 private:
  // The library's entry points this service took its manager from (none: no library).
  MbimLibraryEntryPoints m_library;
  void* m_hDevice = nullptr;
  // One answer record as it came from the library's thread.
  struct Answer {
    std::uint32_t request_id = 0;
    std::int32_t status = 0;
    std::uint32_t kind = 0;
    std::string text;
    bool cut = false;
  };
  static Answer CopyAnswer(const AtResponse& response);
  // Stores the answer of the command in flight and wakes its waiter (under m_mutex).
  void TakeAnswerLocked(Answer answer);

  std::uint32_t m_dwRequestId = 0;
  // Guards everything below against the library's thread.
  std::mutex m_mutex;
  // The command is being handed to the library: its request id is not known yet.
  bool m_bSending = false;
  // Answers that arrived while the command was being handed over; matched once the
  // library has returned the id (the library may answer before it returns).
  std::vector<Answer> m_held;
  // m_dwRequestId names the command in flight: an answer to an earlier, timed-out command
  // must not end this one.
  bool m_bWaiting = false;
  bool m_bAnswered = false;
  // The card left while the command was outstanding.
  bool m_bGone = false;
  Answer m_answer;
  platform::CEvent m_evAnswer{platform::CEvent::Reset::Auto, false};
  platform::CEvent m_evGate{platform::CEvent::Reset::Auto, true};
};

// The device manager and the AT service handed out by the library (process-wide).
extern std::atomic<IMbnDeviceManager*> g_pMbnDeviceManager;
extern std::atomic<IMbimAtService*> g_pMbimAtService;
