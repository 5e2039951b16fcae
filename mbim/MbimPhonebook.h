#pragma once
// The card's phonebook device service: the records a caller exchanges with it, the request
// bytes it sends and the parsing of the card's answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mbim/MbnServiceClient.h"

// The card's phonebook configuration, 20 bytes as the card sends them.
struct MBIM_PHONEBOOK_CONFIGURATION_INFO {
  std::uint32_t PhonebookState;
  std::uint32_t TotalNumberOfEntries;
  std::uint32_t UsedEntries;
  std::uint32_t MaxNumberLength;
  std::uint32_t MaxNameLength;
};
static_assert(sizeof(MBIM_PHONEBOOK_CONFIGURATION_INFO) == 20);

// One entry to write. Texts are UTF-16 and zero-terminated; a null text is an empty one.
struct PhonebookWriteEntry {
  std::uint32_t saveFlag;   // 0: the first free entry, 1: the entry at saveIndex
  std::uint32_t saveIndex;
  const char16_t* number;
  const char16_t* name;
};

// One entry read. Each text is a new buffer of its length in bytes followed by two zero
// bytes, so it also reads as a zero-terminated UTF-16 string.
struct PhonebookReadEntry {
  std::uint32_t entryIndex;
  std::uint8_t* name;
  std::uint32_t nameLength;
  std::uint8_t* number;
  std::uint32_t numberLength;
};

// The caller owns the array and the texts: FreePhonebookReadResult gives them back.
struct PhonebookReadResult {
  std::uint32_t entryCount;
  PhonebookReadEntry* entries;
};

// Frees the entries' texts and the array, and leaves the result empty.
void FreePhonebookReadResult(PhonebookReadResult* result);

namespace mbimpb {

constexpr std::uint32_t kServiceType = 2;

enum : std::uint32_t {
  MBIM_CID_PHONEBOOK_CONFIGURATION = 1,
  MBIM_CID_PHONEBOOK_READ = 2,
  MBIM_CID_PHONEBOOK_DELETE = 3,
  MBIM_CID_PHONEBOOK_WRITE = 4,
};

constexpr std::size_t kConfigurationInfoSize = sizeof(MBIM_PHONEBOOK_CONFIGURATION_INFO);
constexpr std::size_t kReadEntryHeaderSize = 20;
constexpr std::size_t kWriteHeaderSize = 24;

// MBIM_PHONEBOOK_READ_REQ and MBIM_PHONEBOOK_DELETE_REQ: filter flag (0 all, 1 one),
// then the index, written as 0 when the flag is 0.
std::vector<std::uint8_t> BuildReadRequest(std::uint32_t filterFlag, std::uint32_t index);
std::vector<std::uint8_t> BuildDeleteRequest(std::uint32_t filterFlag, std::uint32_t index);

// MBIM_PHONEBOOK_WRITE_REQ: the number's text directly after the 24-byte header and the
// name's directly after it. Nothing when a text does not fit a 32-bit length.
std::optional<std::vector<std::uint8_t>> BuildWriteRequest(const PhonebookWriteEntry& entry);

// The configuration as received; false when fewer than 20 bytes arrived.
bool ParseConfigurationInfo(const std::uint8_t* bytes, std::size_t received,
                            MBIM_PHONEBOOK_CONFIGURATION_INFO* info);

// MBIM_PHONEBOOK_READ_INFO into a new read result. False, with the result left empty, when
// any pair, entry or text reaches past the bytes received.
bool ParseReadInfo(const std::uint8_t* bytes, std::size_t received, PhonebookReadResult* result);

}  // namespace mbimpb

// ---- the service --------------------------------------------------------------------------
//
// Every sending operation sends its request, stores the request id in *requestId (when
// given) and, with waitSeconds 0, returns 0 at once: the answer then reaches the callbacks.
// Any other waitSeconds (-1: no limit) waits for the completion and returns its result:
// 0 success, E_FAIL for a missing argument, a missing stored answer or one that cannot be
// parsed, the card's failing status, or the failure of the send. A wait that runs out
// returns 0 with the output left untouched.
//
// Callbacks receive, by kind: 2 the configuration (command 1), 3 a read result (command 2;
// its texts are freed when the callbacks return), 4 the completion record, whose first
// word is the status (commands 3 and 4).
//
// Names and numbers are personal data: the MBIM log gets their lengths, never their text.
class IMbnPhonebookService {
 public:
  virtual std::int32_t GetPhonebookConfig(MBIM_PHONEBOOK_CONFIGURATION_INFO* info, int waitSeconds,
                                          std::uint32_t* requestId) = 0;
  // The caller frees a filled result with FreePhonebookReadResult.
  virtual std::int32_t ReadPhonebook(PhonebookReadResult* result, std::uint32_t filterFlag, std::uint32_t index,
                                     int waitSeconds, std::uint32_t* requestId) = 0;
  // A missing entry gives 1.
  virtual std::int32_t PhonebookWrite(const PhonebookWriteEntry* entry, int waitSeconds,
                                      std::uint32_t* requestId) = 0;
  virtual std::int32_t PhonebookDelete(std::uint32_t filterFlag, std::uint32_t index, int waitSeconds,
                                       std::uint32_t* requestId) = 0;
  virtual void RegisterCallBack(MbnServiceCallback callback) = 0;
  virtual void UnRegisterCallBack(MbnServiceCallback callback) = 0;

 protected:
  ~IMbnPhonebookService() = default;
};

class CMbnPhonebookService final : public IMbnPhonebookService {
 public:
  // The process-wide object while one exists.
  static CMbnPhonebookService* Instance();

  // Keeps the reference to `service` it is given; there is one object per process.
  explicit CMbnPhonebookService(platform::mbn::IMbnDeviceService* service);
  ~CMbnPhonebookService();
  CMbnPhonebookService(const CMbnPhonebookService&) = delete;
  CMbnPhonebookService& operator=(const CMbnPhonebookService&) = delete;

  std::int32_t GetPhonebookConfig(MBIM_PHONEBOOK_CONFIGURATION_INFO* info, int waitSeconds,
                                  std::uint32_t* requestId) override;
  std::int32_t ReadPhonebook(PhonebookReadResult* result, std::uint32_t filterFlag, std::uint32_t index,
                             int waitSeconds, std::uint32_t* requestId) override;
  std::int32_t PhonebookWrite(const PhonebookWriteEntry* entry, int waitSeconds, std::uint32_t* requestId) override;
  std::int32_t PhonebookDelete(std::uint32_t filterFlag, std::uint32_t index, int waitSeconds,
                               std::uint32_t* requestId) override;
  void RegisterCallBack(MbnServiceCallback callback) override { m_Client.RegisterCallBack(callback); }
  void UnRegisterCallBack(MbnServiceCallback callback) override { m_Client.UnRegisterCallBack(callback); }

  // The sink's completion hook: stores completions of the phonebook service and notifies.
  static void CallbackAddPBResponseFromEvent(DeviceServiceResponse* response);

  std::size_t StoredCount() { return m_Client.StoredCount(); }
  std::vector<std::uint32_t> StoredRequestIds() { return m_Client.StoredRequestIds(); }

 private:
  void OnCompletion(const DeviceServiceResponse* response);

  CMbnServiceClient m_Client;
};
