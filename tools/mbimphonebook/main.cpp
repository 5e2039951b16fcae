// mbimphonebook: the phonebook and SIM toolkit of an MBIM card, through the MBIM library's
// exported entry points (GetDeviceInstance, OpenDevice, the service getters), as any
// program outside the library would use them.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mbim/MbimDeviceManager.h"
#include "mbim/MbimPhonebook.h"
#include "mbim/MbimSTK.h"
#include "PhonebookText.h"

namespace {

constexpr const char* kUsage =
    "usage: mbimphonebook --card NAME [--wait SECONDS] COMMAND\n"
    "commands:\n"
    "  config                   the phonebook's state, size and text limits\n"
    "  list                     every entry: index, number, name\n"
    "  write NUMBER NAME        write to the first free entry\n"
    "  write --index N NUMBER NAME\n"
    "                           write to entry N\n"
    "  delete N | delete --all  delete entry N, or every entry\n"
    "  stk-pac                  the card's proactive-command support (256 bytes)\n"
    "  stk-envelope             the card's envelope support (32 bytes)\n"
    "NAME is the card's name as the system lists it; texts are UTF-8.\n";

// Completions the library handed to the callbacks, by request id: a wait that runs out
// returns 0 like a success, so an answer is recognised by its notification.
std::mutex g_seenLock;
std::set<std::uint32_t> g_seen;
// The lock allows the library to deliver completions on a thread other than the one that asks
// Answered.
void Seen(const AtResponse* notification) {
  std::lock_guard<std::mutex> lock(g_seenLock);
  g_seen.insert(notification->request_id);
}
bool Answered(std::uint32_t requestId) {
  std::lock_guard<std::mutex> lock(g_seenLock);
  return g_seen.count(requestId) != 0;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mbimphonebook: %s\n", message.c_str());
  return 1;
}

// The cast shows a negative result as its bit pattern: -2147467259 prints as 0x80004005.
std::string Hex(std::int32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<std::uint32_t>(result));
  return text;
}

// Accepts a whole decimal string that fits 32 bits. strtoul on its own would take an empty string
// as 0, stop quietly at trailing text and wrap a negative number, so each of these is checked; the
// upper limit matters where unsigned long has 64 bits.
bool ParseIndex(const char* text, std::uint32_t* index) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (!*text || *end || errno || value > 0xFFFFFFFFul || text[0] == '-') return false;
  *index = static_cast<std::uint32_t>(value);
  return true;
}

void PrintBytes(const std::uint8_t* bytes, std::size_t size) {
  // A line ends after sixteen bytes or after the last byte, so 32 bytes make two full lines and no
  // empty third one.
  for (std::size_t i = 0; i < size; ++i) std::printf("%02X%s", bytes[i], (i % 16 == 15 || i + 1 == size) ? "\n" : " ");
}

// Cleans up on every return path of main: the device is closed while the manager still exists,
// then the library instance is released. A null handle means there is no device to close.
struct Session {
  IMbnDeviceManager* manager = nullptr;
  void* handle = nullptr;
  ~Session() {
    if (manager && handle) manager->CloseDevice(handle);
    if (manager) ReleaseDeviceInstance();
  }
};

// The card's own failing status, or an answer the library could not read.
std::string Refusal(const std::string& what, std::int32_t result) {
  // This one code is reported as an unreadable answer; other failures are shown as the card's
  // refusal.
  if (result == platform::mbn::kE_FAIL) return "the card's answer to " + what + " could not be read (" + Hex(result) + ")";
  return "the card refused " + what + " (" + Hex(result) + ")";
}

// A failing result is reported first. A zero result is not enough, so the request id must also
// have been seen by the callback before info is trusted; otherwise the zeroed struct would be
// printed as if the card had sent it.
int Config(IMbnPhonebookService* pb, int wait) {
  MBIM_PHONEBOOK_CONFIGURATION_INFO info{};
  std::uint32_t id = 0;
  std::int32_t result = pb->GetPhonebookConfig(&info, wait, &id);
  if (result != 0) return Fail(Refusal("the phonebook configuration query", result));
  if (!Answered(id)) return Fail("no answer from the card within " + std::to_string(wait) + " seconds");
  static const char* kStates[] = {"not initialized", "initialized"};
  std::printf("state: %s\nentries: %u used of %u\nnumber length: %u at most\nname length: %u at most\n",
              info.PhonebookState < 2 ? kStates[info.PhonebookState] : "unknown", info.UsedEntries,
              info.TotalNumberOfEntries, info.MaxNumberLength, info.MaxNameLength);
  return 0;
}

int List(IMbnPhonebookService* pb, int wait) {
  PhonebookReadResult result{0, nullptr};
  std::uint32_t id = 0;
  std::int32_t hr = pb->ReadPhonebook(&result, 0, 0, wait, &id);
  if (hr != 0) return Fail(Refusal("the phonebook read", hr));
  if (!Answered(id)) return Fail("no answer from the card within " + std::to_string(wait) + " seconds");
  for (std::uint32_t i = 0; i < result.entryCount; ++i) {
    // The reference points into the result, so its texts must be converted and printed before
    // FreePhonebookReadResult below.
    const PhonebookReadEntry& e = result.entries[i];
    std::printf("%u\t%s\t%s\n", e.entryIndex, pbtext::Utf16ToPrintableUtf8(e.number, e.numberLength).c_str(),
                pbtext::Utf16ToPrintableUtf8(e.name, e.nameLength).c_str());
  }
  if (result.entryCount == 0) std::printf("(no entries)\n");
  FreePhonebookReadResult(&result);
  return 0;
}

// Takes its arguments by value because the --index prefix is cut off, after which both forms leave
// exactly NUMBER and NAME. "write --index 5 123 Bob" sets saveIndex 5 and saveFlag 1 and goes on
// with "123" and "Bob"; without the prefix both fields stay 0, which leaves the choice of entry to
// the card's side.
int Write(IMbnPhonebookService* pb, int wait, std::vector<const char*> args) {
  PhonebookWriteEntry entry{0, 0, nullptr, nullptr};
  if (args.size() == 4 && std::strcmp(args[0], "--index") == 0) {
    if (!ParseIndex(args[1], &entry.saveIndex)) return Fail(std::string("not an entry index: ") + args[1]);
    entry.saveFlag = 1;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto number = pbtext::Utf8ToUtf16(args[0]);
  auto name = pbtext::Utf8ToUtf16(args[1]);
  if (!number || !name) return Fail("the number and the name must be UTF-8 text");
  // The entry borrows these buffers, so number and name must stay alive and unchanged until
  // PhonebookWrite has returned.
  entry.number = number->c_str();
  entry.name = name->c_str();
  std::uint32_t id = 0;
  std::int32_t hr = pb->PhonebookWrite(&entry, wait, &id);
  if (hr != 0) return Fail("the card refused the entry (" + Hex(hr) + ")");
  if (!Answered(id)) return Fail("no answer from the card within " + std::to_string(wait) + " seconds");
  std::printf("written\n");
  return 0;
}

// Emptying the phonebook takes an explicit --all, which sends filter 0 with index 0; a missing
// argument prints the usage text. "delete 7" sends filter 1 with index 7.
int Delete(IMbnPhonebookService* pb, int wait, const std::vector<const char*>& args) {
  std::uint32_t index = 0, filter = 1;
  if (args.size() == 1 && std::strcmp(args[0], "--all") == 0) {
    filter = 0;
  } else if (args.size() != 1 || !ParseIndex(args[0], &index)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::uint32_t id = 0;
  std::int32_t hr = pb->PhonebookDelete(filter, index, wait, &id);
  if (hr != 0) return Fail("the card refused to delete (" + Hex(hr) + ")");
  if (!Answered(id)) return Fail("no answer from the card within " + std::to_string(wait) + " seconds");
  std::printf("deleted\n");
  return 0;
}

// Needs no request id or callback, because these queries report a missing answer through a result
// code of their own. The buffer has room for the larger reply; the envelope query prints just its
// first 32 bytes.
int StkSupport(IMbnStkService* stk, int wait, bool pac) {
  std::uint8_t support[256] = {};
  std::int32_t hr = pac ? stk->STKQueryPac(support, wait, nullptr) : stk->STKQueryEnvelope(support, wait, nullptr);
  // Tested before the general failure, so that a silent card is not reported as one that refused.
  if (hr == kCO_E_SERVER_START_TIMEOUT) return Fail("no answer from the card within " + std::to_string(wait) + " seconds");
  if (hr != 0) return Fail(std::string("the card refused the ") + (pac ? "PAC" : "envelope") + " query (" + Hex(hr) + ")");
  PrintBytes(support, pac ? 256 : 32);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string card;
  int wait = 10;
  int i = 1;
  // Options come before the command, and the first argument without a dash ends them. An unknown
  // option also ends the loop and is then read as the command, so "--card X --foo" ends with
  // "unknown command: --foo".
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) break;
    if (std::strcmp(argv[i], "--card") == 0) {
      card = argv[++i];
    } else if (std::strcmp(argv[i], "--wait") == 0) {
      std::uint32_t seconds = 0;
      // Zero is refused along with anything above 3600, so the conversion to int below cannot
      // overflow.
      if (!ParseIndex(argv[++i], &seconds) || seconds == 0 || seconds > 3600)
        return Fail("--wait takes a number of seconds from 1 to 3600");
      wait = static_cast<int>(seconds);
    } else {
      break;
    }
  }
  if (card.empty() || i >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[i];
  const std::vector<const char*> args(argv + i + 1, argv + argc);
  static const std::set<std::string> kCommands = {"config", "list", "write", "delete", "stk-pac", "stk-envelope"};
  // Checked before the library starts, so a mistyped command never opens the card.
  if (!kCommands.count(command)) {
    std::fprintf(stderr, "mbimphonebook: unknown command: %s\n%s", command.c_str(), kUsage);
    return 2;
  }

  // Declared before the first library call, so that each return from here on passes through its
  // destructor.
  Session session;
  session.manager = GetDeviceInstance();
  if (!session.manager) return Fail("the MBIM library could not start");
  _MBIM_ERROR opened = session.manager->OpenDevice(card.c_str(), &session.handle);
  if (opened != MBIM_ERROR_SUCCESS) {
    // Keeps the destructor from closing a device that was not opened; the library instance is
    // still released.
    session.handle = nullptr;
    return Fail("cannot open the card \"" + card + "\" (" + std::to_string(opened) + "): is it present, and is that its name?");
  }
  // rfind with position 0 tests for the prefix. Both toolkit commands finish here, before the
  // phonebook callback is registered.
  if (command.rfind("stk-", 0) == 0) {
    IMbnStkService* stk = nullptr;
    _MBIM_ERROR got = session.manager->GetStkServiceInterface(&stk);
    if (got != MBIM_ERROR_SUCCESS) return Fail("the card offers no SIM toolkit service (" + std::to_string(got) + ")");
    return StkSupport(stk, wait, command == "stk-pac");
  }
  IMbnPhonebookService* pb = nullptr;
  _MBIM_ERROR got = session.manager->GetPhonebookServiceInterface(&pb);
  if (got != MBIM_ERROR_SUCCESS) return Fail("the card offers no phonebook service (" + std::to_string(got) + ")");
  // Registered before any request is sent, since a completion that went unseen would be reported
  // as no answer from the card.
  pb->RegisterCallBack(&Seen);
  int status = 0;
  if (command == "config") status = Config(pb, wait);
  else if (command == "list") status = List(pb, wait);
  else if (command == "write") status = Write(pb, wait, args);
  else status = Delete(pb, wait, args);
  // The commands hand back a status instead of exiting, so this line is reached after each of
  // them, while the device is still open.
  pb->UnRegisterCallBack(&Seen);
  return status;
}
