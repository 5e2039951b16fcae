#include "at/ATMBNService.h"

#include <algorithm>
#include <cstring>

#include "at/AtAnswerAssembler.h"
#include "at/MbimLibrary.h"
#include "mbim/MbimAT.h"
#include "mbim/MbimDeviceManager.h"
#include "platform/CodePage.h"
#include "platform/ShownText.h"
#include "platform/Timing.h"
#include "platform/MbimStatusTable.h"

std::atomic<IMbnDeviceManager*> g_pMbnDeviceManager{nullptr};
std::atomic<IMbimAtService*> g_pMbimAtService{nullptr};

namespace {

// Answers that may arrive while one command is being handed over: the command's own and
// perhaps a late one of an earlier command. Anything past this is not ours to keep.
constexpr std::size_t kMaxHeldAnswers = 8;

}  // namespace

void ATMBNResponseCallback(const AtResponse* response) {
  CATService* service = g_pATService.load();
  if (service && response) service->OnATResponse(response);
}

void ATMBNDeviceCallback(std::int32_t event) {
  CATService* service = g_pATService.load();
  if (service) service->OnDeviceEvent(event);
}

CATMBNService::CATMBNService() {
  // The library is loaded here, the first time the MBIM transport is taken.
  const MbimLibraryEntryPoints* library = MbimLibrary::Get().EntryPoints();
  if (library) m_library = *library;
  IMbnDeviceManager* manager = m_library.GetDeviceInstance ? m_library.GetDeviceInstance() : nullptr;
  g_pMbnDeviceManager = manager;
  if (manager) manager->RegisterDeviceCallBack(&ATMBNDeviceCallback);
}

CATMBNService::~CATMBNService() {
  Close();
  // Released with the manager below, whether or not the close went through.
  g_pMbimAtService = nullptr;
  if (g_pMbnDeviceManager.exchange(nullptr)) m_library.ReleaseDeviceInstance();
}

bool CATMBNService::Open(const char16_t* device_name) {
  m_openProblem.clear();
  IMbnDeviceManager* manager = g_pMbnDeviceManager;
  if (!manager || !device_name) {
    m_openProblem = "the MBIM device-service library is not loaded";
    return false;
  }
  const std::string name = WideToAnsi(std::u16string(device_name));
  void* device = nullptr;
  if (const int opened = manager->OpenDevice(name.c_str(), &device); opened != MBIM_ERROR_SUCCESS) {
    m_openProblem = "cannot open the MBIM device " + platform::ShownQuoted(name) + " (error " +
                    std::to_string(opened) + ")";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hDevice = device;
  }
  IMbimAtService* service = nullptr;
  if (const int got = manager->GetAtServiceInterface(&service); got != MBIM_ERROR_SUCCESS || !service) {
    m_openProblem = "the MBIM device " + platform::ShownQuoted(name) + " offers no AT device service (error " +
                    std::to_string(got) + ")";
    return false;
  }
  g_pMbimAtService = service;
  service->RegisterATResponse(&ATMBNResponseCallback);
  return true;
}

void CATMBNService::Close() {
  if (IMbimAtService* service = g_pMbimAtService) service->UnregisterATResponse(&ATMBNResponseCallback);
  IMbnDeviceManager* manager = g_pMbnDeviceManager;
  if (!manager) return;
  manager->UnRegisterDeviceCallBack(&ATMBNDeviceCallback);
  void* device;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    device = m_hDevice;
  }
  if (device && manager->CloseDevice(device) == MBIM_ERROR_SUCCESS) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hDevice = nullptr;
    g_pMbimAtService = nullptr;
  }
}

CATMBNService::Answer CATMBNService::CopyAnswer(const AtResponse& response) {
  Answer a;
  a.request_id = response.request_id;
  a.status = static_cast<std::int32_t>(response.status);
  a.kind = response.kind;
  if (a.kind == AT_RESPONSE_TEXT && response.text && response.length > 0) {
    const std::size_t n = response.length;
    a.cut = n > kMaxAnswer;
    a.text.assign(static_cast<const char*>(response.text), std::min(n, kMaxAnswer));
  }
  return a;
}

void CATMBNService::TakeAnswerLocked(Answer answer) {
  m_answer = std::move(answer);
  m_bAnswered = true;
  m_bWaiting = false;
  m_evAnswer.Set();
}

void CATMBNService::OnATResponse(const AtResponse* response) {
  // An indication answers no request, whatever its CID.
  if (!response || response->request_id == kNoRequestId) return;
  Answer answer = CopyAnswer(*response);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bSending) {
    if (m_held.size() < kMaxHeldAnswers) m_held.push_back(std::move(answer));
    return;
  }
  if (!m_bWaiting || answer.request_id != m_dwRequestId) return;
  TakeAnswerLocked(std::move(answer));
}

void CATMBNService::OnDeviceEvent(int event) {
  if (event != AT_EVENT_REMOVED) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  g_pMbimAtService = nullptr;
  m_hDevice = nullptr;
  // The card is gone: a command in flight will get no answer; end its wait now.
  if (m_bWaiting || m_bSending) {
    m_bWaiting = false;
    m_bGone = true;
    m_evAnswer.Set();
  }
}

int CATMBNService::SendATCommand(const char* command, char* answer, std::uint32_t* length,
                                 std::uint32_t timeout_ms) {
  if (!g_pMbimAtService.load()) return AT_NO_TRANSPORT;
  if (!command || !answer || !length) return AT_NO_TRANSPORT;
  if (m_evGate.Wait(platform::kInfinite) != platform::WaitResult::Signaled) {
    m_evGate.Set();
    return AT_FAILED;
  }
  struct GiveBack {
    platform::CEvent& gate;
    ~GiveBack() { gate.Set(); }
  } give_back{m_evGate};

  IMbimAtService* service = g_pMbimAtService;
  void* device;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    device = m_hDevice;
    if (!service || !device) return AT_NO_TRANSPORT;
    m_bAnswered = false;
    m_bGone = false;
    m_answer = Answer{};
    m_held.clear();
    m_bSending = true;
    m_evAnswer.ResetEvent();
  }
  const std::size_t command_length = std::strlen(command);
  std::uint32_t request_id = 0;
  const std::uint32_t sent = service->SendATCommand(
      device, command, static_cast<int>(command_length), &request_id);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSending = false;
    std::vector<Answer> held;
    held.swap(m_held);
    // Gone while sending: a command that did not go out was never carried out.
    if (m_bGone) return sent == 0 ? AT_GONE : AT_NO_TRANSPORT;
    // An id no answer can carry would leave the command waiting for nothing.
    if (sent != 0 || request_id == kNoRequestId) return AT_FAILED;
    m_dwRequestId = request_id;
    m_bWaiting = true;
    for (Answer& a : held)
      if (a.request_id == request_id) {
        TakeAnswerLocked(std::move(a));
        break;
      }
  }

  m_evAnswer.Wait(platform::ScaledMs(timeout_ms));
  Answer got;
  bool answered;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bWaiting = false;
    if (m_bGone) return AT_GONE;
    answered = m_bAnswered;
    // Not answered in time: the command went out and its outcome is unknown, told as on
    // the serial port by an answer without a final result. A late completion carries this
    // request's id, which the next command does not wait for.
    if (answered) got = std::move(m_answer);
  }
  if (answered) {
    if (got.status == platform::mbn::kHrDeviceGone) return AT_GONE;
    if (got.status != 0) {
      // The card's own word on the command, told by its name: the SIM statuses are the
      // user's to see to, the others a refusal with the status as its reason.
      const std::string name = platform::mbn::MbimStatusName(got.status);
      if (name.empty()) return AT_FAILED;
      if (*length > 0) {
        const std::size_t n = std::min<std::size_t>(name.size(), *length - 1);
        std::memcpy(answer, name.data(), n);
        answer[n] = '\0';
      }
      *length = static_cast<std::uint32_t>(name.size());
      return platform::mbn::IsSimStatus(got.status) ? AT_SIM_STATUS : AT_CARD_STATUS;
    }
    if (got.kind != AT_RESPONSE_TEXT || got.text.empty()) return AT_FAILED;
  }

  // The card's text as its port would send it; the caller gets the same form as from the
  // serial port: information lines and the final result, no echo, no reports. An answer
  // without a final result is handed over as one that timed out.
  atjudge::CAtAnswerAssembler assembler;
  assembler.Start(command);
  assembler.Feed(got.text);
  // One message carries the whole answer: whatever follows its final result is no report
  // that came later, and reading on past it, or stopping at it, would both guess.
  if (assembler.MoreAfterFinal()) return AT_MORE_AFTER_FINAL;
  const std::string& text = assembler.Answer();
  const std::uint32_t capacity = *length;
  *length = got.cut || assembler.Cut() ? kAnswerCut : static_cast<std::uint32_t>(text.size());
  if (capacity > 0) {
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';
  }
  return AT_OK;
}
