/*
 * Turns phonebook operations into little-endian request bytes, sends them through m_Client and
 * turns the completions back into structs. The build and parse functions in mbimpb touch no
 * service state; they check offsets and lengths against the bytes received before copying a text.
 * The service methods share one path: build the request, call SendAndTake, then judge the outcome
 * by its result, status and body. Completions enter through a static callback, which finds the
 * current service in an atomic pointer, stores them with the client and, if callbacks are
 * registered, parses them again for a notification. A read list owns its memory and must be given
 * back through FreePhonebookReadResult.
 */
#include "mbim/MbimPhonebook.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "log/MbimLog.h"
#include "mbim/DeviceServiceBytes.h"
#include "mbim/MbnDeviceServices.h"

using mbimbytes::AppendLe32;
using mbimbytes::Inside;
using mbimbytes::ReadLe32;

// Frees the texts before the array that holds their pointers. entryCount must cover only entries
// whose texts are null or came from new[]. The result is left empty, so a second call does
// nothing.
void FreePhonebookReadResult(PhonebookReadResult* result) {
  if (result == nullptr) return;
  for (std::uint32_t i = 0; result->entries != nullptr && i < result->entryCount; ++i) {
    delete[] result->entries[i].name;
    delete[] result->entries[i].number;
  }
  delete[] result->entries;
  result->entries = nullptr;
  result->entryCount = 0;
}

namespace mbimpb {

namespace {

// With filterFlag 0 the index is sent as 0 whatever the caller passed: (0, 7) gives eight zero
// bytes, while (1, 7) gives 01 00 00 00 07 00 00 00.
std::vector<std::uint8_t> FilterRequest(std::uint32_t filterFlag, std::uint32_t index) {
  std::vector<std::uint8_t> out;
  AppendLe32(out, filterFlag);
  AppendLe32(out, filterFlag == 0 ? 0 : index);
  return out;
}

// Counts bytes, not characters, and leaves out the terminator: u"12" gives 4. A null text counts
// as empty.
std::size_t TextBytes(const char16_t* text) {
  return text == nullptr ? 0 : std::char_traits<char16_t>::length(text) * sizeof(char16_t);
}

// Writes the low byte of each unit first on any host, so 0x0041 becomes 41 00. With bytes 0 the
// loop never reads text, which may then be null.
void AppendText(std::vector<std::uint8_t>& out, const char16_t* text, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    out.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
    out.push_back(static_cast<std::uint8_t>(text[i] >> 8));
  }
}

// A copy of the text's bytes and two zero bytes.
std::uint8_t* CopyText(const std::uint8_t* text, std::size_t length) {
  // The length is in bytes, and the two extra ones form a 16-bit zero that ends the text. An empty
  // text still gets its own two-byte array, so every parsed entry is freed the same way.
  auto* copy = new std::uint8_t[length + 2];
  if (length != 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  copy[length + 1] = 0;
  return copy;
}

// One MBIM_PHONEBOOK_ENTRY at `at`; its texts' offsets count from the entry's start.
bool ParseEntry(const std::uint8_t* bytes, std::size_t received, std::size_t at,
                PhonebookReadEntry* entry) {
  std::uint32_t index, numberOffset, numberLength, nameOffset, nameLength;
  if (!Inside(received, at, kReadEntryHeaderSize) || !ReadLe32(bytes, received, at, &index) ||
      !ReadLe32(bytes, received, at + 4, &numberOffset) ||
      !ReadLe32(bytes, received, at + 8, &numberLength) ||
      !ReadLe32(bytes, received, at + 12, &nameOffset) ||
      !ReadLe32(bytes, received, at + 16, &nameLength))
    return false;
  // Added in 64 bits so that a large offset cannot wrap where size_t has 32: 20 + 0xFFFFFFF0 would
  // come out as 4 and pass for a valid position.
  const std::uint64_t numberAt = static_cast<std::uint64_t>(at) + numberOffset;
  const std::uint64_t nameAt = static_cast<std::uint64_t>(at) + nameOffset;
  // Both ranges are checked before either text is copied, so a false return has allocated nothing
  // and left the entry as it was. ParseReadInfo's cleanup relies on this.
  if (!Inside(received, numberAt, numberLength) || !Inside(received, nameAt, nameLength))
    return false;
  entry->entryIndex = index;
  entry->number = CopyText(bytes + numberAt, numberLength);
  entry->numberLength = numberLength;
  entry->name = CopyText(bytes + nameAt, nameLength);
  entry->nameLength = nameLength;
  return true;
}

}  // namespace

// Read and delete share one request layout; only the command id in the exchange tells them apart.
std::vector<std::uint8_t> BuildReadRequest(std::uint32_t filterFlag, std::uint32_t index) {
  return FilterRequest(filterFlag, index);
}

std::vector<std::uint8_t> BuildDeleteRequest(std::uint32_t filterFlag, std::uint32_t index) {
  return FilterRequest(filterFlag, index);
}

// Writes six words, then the number, then the name, with offsets counted from the start of the
// request. A 6-byte number and a 4-byte name get the offsets kWriteHeaderSize and kWriteHeaderSize
// + 6. Returns nullopt when the total would not fit in 32 bits.
std::optional<std::vector<std::uint8_t>> BuildWriteRequest(const PhonebookWriteEntry& entry) {
  const std::size_t numberBytes = TextBytes(entry.number);
  const std::size_t nameBytes = TextBytes(entry.name);
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Compares by subtracting, since adding the sizes could itself wrap. The first test must stay
  // first: it keeps the subtraction in the second from going below zero.
  if (numberBytes > kMax - kWriteHeaderSize || nameBytes > kMax - kWriteHeaderSize - numberBytes)
    return std::nullopt;
  const auto l1 = static_cast<std::uint32_t>(numberBytes);
  const auto l2 = static_cast<std::uint32_t>(nameBytes);
  std::vector<std::uint8_t> out;
  out.reserve(kWriteHeaderSize + numberBytes + nameBytes);
  AppendLe32(out, entry.saveFlag);
  AppendLe32(out, entry.saveFlag == 0 ? 0 : entry.saveIndex);
  AppendLe32(out, kWriteHeaderSize);
  AppendLe32(out, l1);
  AppendLe32(out, kWriteHeaderSize + l1);
  AppendLe32(out, l2);
  // The texts follow without terminators or padding, in the order the offsets above were worked
  // out for.
  AppendText(out, entry.number, numberBytes);
  AppendText(out, entry.name, nameBytes);
  return out;
}

bool ParseConfigurationInfo(const std::uint8_t* bytes, std::size_t received,
                            MBIM_PHONEBOOK_CONFIGURATION_INFO* info) {
  // The words are gathered here first, so a body shorter than 20 bytes leaves *info untouched.
  std::uint32_t words[5];
  for (std::size_t i = 0; i < 5; ++i)
    if (!ReadLe32(bytes, received, 4 * i, &words[i])) return false;
  *info = {words[0], words[1], words[2], words[3], words[4]};
  return true;
}

// The body is a count, then one offset and length pair per entry, with offsets counted from the
// start of the body. The result is either the whole list, owned by the caller, or empty; one bad
// entry fails the whole read.
bool ParseReadInfo(const std::uint8_t* bytes, std::size_t received, PhonebookReadResult* result) {
  *result = {0, nullptr};
  std::uint32_t count = 0;
  if (!ReadLe32(bytes, received, 0, &count)) return false;
  // Every pair must have arrived before anything is allocated for it.
  if (!Inside(received, 4, static_cast<std::uint64_t>(count) * 8)) return false;
  // An empty list is a success with a null array.
  if (count == 0) return true;
  // The trailing parentheses zero the entries, so their text pointers start as null. built only
  // borrows the array, to let the failure path below free it.
  std::unique_ptr<PhonebookReadEntry[]> entries(new PhonebookReadEntry[count]());
  PhonebookReadResult built{0, entries.get()};
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = 0, length = 0;
    // These two reads need no check because the whole pair table was found inside the body above.
    // Pair 2, for example, lies at bytes 20 and 24.
    ReadLe32(bytes, received, 4 + 8 * static_cast<std::size_t>(i), &offset);
    ReadLe32(bytes, received, 8 + 8 * static_cast<std::size_t>(i), &length);
    if (!Inside(received, offset, length) ||
        !ParseEntry(bytes, received, offset, &entries[i])) {
      FreePhonebookReadResult(&built);  // takes the array with it
      // The array has just been deleted through built; without this release the unique_ptr would
      // delete it a second time.
      entries.release();
      return false;
    }
    // Raised only once the entry has its texts. If entry 2 fails, the count is 2 and the texts of
    // entries 0 and 1 are freed.
    built.entryCount = i + 1;
  }
  result->entryCount = count;
  result->entries = entries.release();
  return true;
}

}  // namespace mbimpb

// ---- the service ----------------------------------------------------------------------------

namespace {

using platform::mbn::kE_FAIL;

CMbimLog& Log() { return CMbimLog::Instance(); }

constexpr const char* kFile = "MbimPhonebook.cpp";
constexpr const char* kRead = "CMbnPhonebookService::ReadPhonebook";
constexpr const char* kDelete = "CMbnPhonebookService::PhonebookDelete";
constexpr const char* kWrite = "CMbnPhonebookService::PhonebookWrite";

// The client's callback is a plain function with no object argument, so it reaches the service
// through this pointer.
std::atomic<CMbnPhonebookService*> g_pPhonebookService{nullptr};

std::int32_t Leave(const char* name, std::int32_t result) { return LogLeave(kFile, name, result); }

// A set (delete or write) whose completion carries only its status.
std::int32_t StatusOf(const char* name, const CMbnServiceClient::Outcome& outcome) {
  // A result set by the client wins; the completion's status decides only when there is none.
  return outcome.result ? *outcome.result : LogFailingStatus(name, outcome.completion.status);
}

// A completion without data counts as a failure here, unlike in GetPhonebookConfig.
bool ParseReadCompletion(const StoredCompletion& completion, PhonebookReadResult* result) {
  if (completion.command_id != mbimpb::MBIM_CID_PHONEBOOK_READ || completion.status != 0 || !completion.has_data)
    return false;
  return mbimpb::ParseReadInfo(completion.received.data(), completion.received.size(), result);
}

}  // namespace

CMbnPhonebookService* CMbnPhonebookService::Instance() { return g_pPhonebookService.load(); }

// The pointer is published in the body, after m_Client has been built, so a callback that finds
// the object finds a complete client. A later object takes over as the target.
CMbnPhonebookService::CMbnPhonebookService(platform::mbn::IMbnDeviceService* service)
    : m_Client(service, mbimpb::kServiceType, &CallbackAddPBResponseFromEvent) {
  g_pPhonebookService.store(this);
}

// Clears the pointer only while it still names this object, so a newer service stays registered.
// This happens before m_Client is destroyed. The exchange needs a local copy because it overwrites
// its expected value on a mismatch.
CMbnPhonebookService::~CMbnPhonebookService() {
  CMbnPhonebookService* self = this;
  g_pPhonebookService.compare_exchange_strong(self, nullptr);
}

std::int32_t CMbnPhonebookService::GetPhonebookConfig(MBIM_PHONEBOOK_CONFIGURATION_INFO* info, int waitSeconds,
                                                      std::uint32_t* requestId) {
  if (!info || !m_Client.DeviceServices()) return kE_FAIL;
  CMbnServiceClient::Exchange exchange{
      mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION, false, "Fail to send PBK config query command!",
      [](std::uint32_t id) {
        Log().LogError("GetPhonebookConfig wait timeout...\n request id:%d\n", static_cast<int>(id));
      },
      0, true};
  auto outcome = m_Client.SendAndTake(exchange, std::nullopt, waitSeconds, requestId);
  if (outcome.result) return *outcome.result;
  const StoredCompletion& completion = outcome.completion;
  if (completion.status != 0) return completion.status;
  if (completion.command_id != mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION) return kE_FAIL;
  // Success without a body returns 0 and leaves *info as the caller had it, so callers should
  // initialise it.
  if (!completion.has_data) return 0;
  MBIM_PHONEBOOK_CONFIGURATION_INFO parsed{};
  if (!mbimpb::ParseConfigurationInfo(completion.received.data(), completion.received.size(), &parsed))
    return kE_FAIL;
  *info = parsed;
  return 0;
}

// On success the caller owns the list and frees it with FreePhonebookReadResult. Whatever *result
// held before is overwritten, not freed; on failure it is left alone.
std::int32_t CMbnPhonebookService::ReadPhonebook(PhonebookReadResult* result, std::uint32_t filterFlag,
                                                 std::uint32_t index, int waitSeconds, std::uint32_t* requestId) {
  Log().LogInfo("%s %s enter...", kFile, kRead);
  if (!result || !m_Client.DeviceServices()) return Leave(kRead, kE_FAIL);
  CMbnServiceClient::Exchange exchange{
      mbimpb::MBIM_CID_PHONEBOOK_READ, false, "SendPBKReadCommand: Fail to send PBK read set command!",
      [](std::uint32_t) { Log().LogError("SendPBKReadCommand: timeout to wait PBK read set command!"); }, 0,
      false};
  auto outcome = m_Client.SendAndTake(exchange, mbimpb::BuildReadRequest(filterFlag, index), waitSeconds, requestId);
  if (outcome.result) return Leave(kRead, *outcome.result);
  Log().LogInfo("SendPBKReadCommand: success to wait PBK read set command!");
  const StoredCompletion& completion = outcome.completion;
  // Tested before parsing so that the caller gets the card's own status; ParseReadCompletion would
  // reduce it to kE_FAIL.
  if (completion.status != 0) {
    Log().LogError("%s return response with error code: %d", kRead, static_cast<int>(completion.status));
    return Leave(kRead, completion.status);
  }
  PhonebookReadResult parsed{0, nullptr};
  if (!ParseReadCompletion(completion, &parsed)) {
    Log().LogError(" CMbnPhonebookService::ReadPhonebook ParseReadInfo fail...");
    return Leave(kRead, kE_FAIL);
  }
  *result = parsed;
  return Leave(kRead, 0);
}

std::int32_t CMbnPhonebookService::PhonebookWrite(const PhonebookWriteEntry* entry, int waitSeconds,
                                                  std::uint32_t* requestId) {
  // A missing entry gives 1 rather than kE_FAIL, and nothing is logged.
  if (!entry) return 1;
  auto request = mbimpb::BuildWriteRequest(*entry);
  if (!request) return Leave(kWrite, kE_FAIL);
  // The texts themselves are personal data.
  std::uint32_t numberBytes = 0, nameBytes = 0;
  // Bytes 12 and 20 hold the two text lengths, the fourth and sixth words written by
  // BuildWriteRequest. Reordering the words there means changing these positions too.
  ReadLe32(request->data(), request->size(), 12, &numberBytes);
  ReadLe32(request->data(), request->size(), 20, &nameBytes);
  Log().LogInfo("%s number %u bytes, name %u bytes", kWrite, numberBytes, nameBytes);
  CMbnServiceClient::Exchange exchange{mbimpb::MBIM_CID_PHONEBOOK_WRITE, true, "", nullptr, 0, false};
  return Leave(kWrite, StatusOf(kWrite, m_Client.SendAndTake(exchange, request, waitSeconds, requestId)));
}

std::int32_t CMbnPhonebookService::PhonebookDelete(std::uint32_t filterFlag, std::uint32_t index, int waitSeconds,
                                                   std::uint32_t* requestId) {
  Log().LogInfo("%s %s enter...", kFile, kDelete);
  CMbnServiceClient::Exchange exchange{
      mbimpb::MBIM_CID_PHONEBOOK_DELETE, true,
      " CMbnPhonebookService::PhonebookDelete m_DeviceService->MbimSetCommand fail...",
      [](std::uint32_t) { Log().LogError("CMbnPhonebookService::PhonebookDelete DeviceServiceWaitForEvent time out"); },
      0, false};
  auto outcome = m_Client.SendAndTake(exchange, mbimpb::BuildDeleteRequest(filterFlag, index), waitSeconds, requestId);
  return Leave(kDelete, StatusOf(kDelete, outcome));
}

// A completion that comes when no service is registered is dropped.
void CMbnPhonebookService::CallbackAddPBResponseFromEvent(DeviceServiceResponse* response) {
  // Runs under the sink's callback lock: the object cannot go away meanwhile.
  if (CMbnPhonebookService* service = Instance()) service->OnCompletion(response);
}

// The client stores the completion first, and nothing is notified if it declines it or has no
// callbacks. The notification points at locals or at the response itself, so a callback must copy
// what it wants to keep.
void CMbnPhonebookService::OnCompletion(const DeviceServiceResponse* response) {
  if (!m_Client.Store(response) || !m_Client.HasCallbacks()) return;
  AtResponse notification;
  notification.status = response->status;
  notification.command_id = response->command_id;
  notification.request_id = response->request_id;
  if (response->status != 0)
    Log().LogError("%s callback with status %d", "CMbnPhonebookService::CallbackAddPBResponseFromEvent",
                   static_cast<int>(response->status));
  const std::size_t received = mbimbytes::ReceivedBytes(response->data_length, response->data);
  switch (response->command_id) {
    case mbimpb::MBIM_CID_PHONEBOOK_CONFIGURATION: {
      MBIM_PHONEBOOK_CONFIGURATION_INFO info{};
      // Callbacks are told of failures too: a failing status or a short body yields an all-zero
      // struct.
      if (response->status != 0 || !mbimpb::ParseConfigurationInfo(response->data, received, &info)) info = {};
      notification.kind = MBN_NOTIFY_PB_CONFIGURATION;
      notification.text = &info;
      notification.length = sizeof info;
      m_Client.Notify(notification);
      return;
    }
    case mbimpb::MBIM_CID_PHONEBOOK_READ: {
      PhonebookReadResult result{0, nullptr};
      // After a failing status or an unreadable body the list stays empty, so the notification and
      // the free below work in every case.
      if (response->status == 0) mbimpb::ParseReadInfo(response->data, received, &result);
      notification.kind = MBN_NOTIFY_PB_READ;
      notification.text = &result;
      notification.length = sizeof result;
      m_Client.Notify(notification);
      FreePhonebookReadResult(&result);
      return;
    }
    // Both share one notification kind; the command_id set above tells a listener which of them
    // ended.
    case mbimpb::MBIM_CID_PHONEBOOK_DELETE:
    case mbimpb::MBIM_CID_PHONEBOOK_WRITE:
      notification.kind = MBN_NOTIFY_STATUS;
      notification.text = response;
      notification.length = 4;
      m_Client.Notify(notification);
      return;
    default:
      return;
  }
}
