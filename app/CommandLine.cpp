#include "app/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/ChangeRecord.h"
#include "app/InputCheck.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "at/ATService.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/AtCommands.h"
#include "discovery/DevMgr.h"
#include "apn/Device.h"
#include "port/Transport.h"
#include "apn/SettingsWriter.h"
#include "platform/CodePage.h"
#include "platform/ComNameTable.h"
#include "platform/CommPort.h"
#include "platform/ModemManagerInhibitor.h"
#include "platform/TerminationCleanup.h"
#include "platform/ModemManagerCard.h"
#include "platform/PortHolders.h"
#include "platform/TerminalEcho.h"

namespace {

// ModemManager closes a port within milliseconds of letting go of it.
constexpr std::int64_t kModemManagerCloseWaitMs = 3000;

enum class Option { Apn, UserName, Password, Auth };

struct Tag {
  const char* text;
  Option option;
};

// Searched in this order; the first found in an argument wins.
constexpr Tag kTags[] = {
    {kSettingTags[0], Option::Apn},
    {kSettingTags[1], Option::UserName},
    {kSettingTags[2], Option::Password},
    {kSettingTags[3], Option::Auth},
};

constexpr std::size_t kFieldSize = 128;

const Tag* FindTag(std::string_view arg, std::size_t* value_at) {
  for (const Tag& tag : kTags) {
    auto at = arg.find(tag.text);
    if (at != std::string_view::npos) {
      *value_at = at + std::strlen(tag.text);
      return &tag;
    }
  }
  return nullptr;
}

bool IsValidText(const std::string& text) {
  std::u16string wide = AnsiToWide(text);
  bool valid = text.empty() || !wide.empty();
  explicit_bzero(wide.data(), wide.size() * sizeof(char16_t));
  return valid;
}

bool CheckValue(const std::string& value, InputField field, const char* tag, std::string& problem) {
  const InputRefusal refusal = CheckInput(field, value);
  if (refusal) problem = InputRefusalLine(refusal, tag);
  return !refusal;
}

template <std::size_t N>
void CopyOption(const std::string& value, char (&field)[N]) {
  // Values were checked to fit; the zero-filled record keeps the terminator.
  std::size_t n = value.size() < N ? value.size() : N - 1;
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

// Told to end inside the pair: the one line that says what the card was left holding.
// Where the card is in a state the user did not see before, the report's lines above
// already name it.
const char* StoppedInsideThePair(const WriteReport& report) {
  switch (report.holds) {
    case CardHolds::Asked:
      return "stopped by a signal: the card holds the new settings but was not restarted; "
             "they take effect when it next starts";
    case CardHolds::Earlier:
      return "stopped by a signal: the card holds its earlier settings";
    case CardHolds::Other:
    case CardHolds::Unknown:
      break;
  }
  return "stopped by a signal";
}

void PrintLine(std::FILE* stream, const std::string& text) {
  if (!stream) return;
  std::fprintf(stream, "apnora: %s\n", text.c_str());
  std::fflush(stream);
}

}  // namespace

const char* FindOptionTag(std::string_view arg, std::size_t* value_at) {
  const Tag* tag = FindTag(arg, value_at);
  return tag ? tag->text : nullptr;
}

int ParseCommandLine(const std::vector<std::string>& args, CommandLineOptions& options,
                     std::string& printed) {
  if (args.size() <= 1) return -1;
  int count = 0;
  options.apn_missing = options.user_name_missing = options.password_missing =
      options.auth_type_missing = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kPasswordStdinOption) {
      options.password_stdin = true;
      ++count;
      continue;
    }
    std::size_t value_at = 0;
    const Tag* found = FindTag(arg, &value_at);
    if (!found) continue;
    ++count;
    std::string value = arg.substr(value_at);
    if (found->option == Option::Auth && value != "0" && value != "1" && value != "2") {
      printed += kAuthMethodMessage;
      return -1;
    }
    if (!IsValidText(value)) {
      if (options.invalid_option.empty()) options.invalid_option = found->text;
      WipeString(value);
      continue;
    }
    switch (found->option) {
      case Option::Apn:
        options.apn = std::move(value);
        options.apn_missing = false;
        break;
      case Option::UserName:
        options.user_name = std::move(value);
        options.user_name_missing = false;
        break;
      case Option::Password:
        WipeString(options.password);
        options.password = std::move(value);
        options.password_missing = false;
        break;
      case Option::Auth:
        options.auth_type = std::move(value);
        options.auth_type_missing = false;
        break;
    }
    WipeString(value);
  }
  return count > 0 ? 0 : -1;
}

int ParseCommandLine(const std::vector<std::u16string>& args, CommandLineOptions& options,
                     std::string& printed) {
  // Each argument becomes its deciding tag and its converted value; a value that does not
  // convert stays invalid text, so that it is reported rather than lost.
  std::vector<std::string> narrow;
  narrow.reserve(args.size());
  for (const std::u16string& arg : args) {
    const Tag* found = nullptr;
    std::size_t at = std::u16string::npos;
    for (const Tag& tag : kTags) {
      at = arg.find(std::u16string(tag.text, tag.text + std::strlen(tag.text)));
      if (at != std::u16string::npos) {
        found = &tag;
        break;
      }
    }
    if (!found) {
      narrow.push_back(WideToAnsi(arg));
      continue;
    }
    std::u16string wide_value = arg.substr(at + std::strlen(found->text));
    std::string value = WideToAnsi(wide_value);
    if (value.empty() && !wide_value.empty()) value = "\xff";
    narrow.push_back(found->text + value);
    WipeString(value);
    explicit_bzero(wide_value.data(), wide_value.size() * sizeof(char16_t));
  }
  int result = ParseCommandLine(narrow, options, printed);
  for (std::string& arg : narrow) WipeString(arg);
  return result;
}

bool ReadPasswordLine(std::FILE* in, std::string& line, std::string& problem) {
  // Room for a value that is one byte too long and a CR.
  char buffer[kFieldSize + 1];
  std::size_t length = 0;
  bool ended = false, any = false;
  int fd = in ? fileno(in) : -1;
  // Typed at a terminal, as sudo asks: a prompt, and nothing of it on the screen or in the
  // scroll-back. From a pipe nothing is said.
  const bool typed = platform::IsTerminal(fd);
  if (typed) {
    static constexpr char kPrompt[] = "Password: ";
    (void)!write(STDERR_FILENO, kPrompt, sizeof kPrompt - 1);
  }
  platform::CTerminalEchoOff quiet(typed ? fd : -1);
  while (fd >= 0 && length < sizeof buffer) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    buffer[length++] = c;
  }
  bool full = !ended && length == sizeof buffer;
  if (length > 0 && buffer[length - 1] == '\r') --length;
  bool ok = false;
  if (!any) {
    problem = "standard input holds no password line";
  } else if (full || length >= kFieldSize) {
    problem = "the password line on standard input is 128 bytes or longer";
  } else {
    WipeString(line);
    line.assign(buffer, length);
    ok = IsValidText(line);
    if (!ok) {
      problem = "the password line on standard input is not valid text";
      WipeString(line);
    }
  }
  explicit_bzero(buffer, sizeof buffer);
  return ok;
}

bool CompleteCommandLineOptions(CommandLineOptions& options, std::FILE* in, std::string& problem) {
  if (!options.invalid_option.empty()) {
    problem = "the value of " + options.invalid_option + " is not valid text";
    return false;
  }
  if (!options.password_stdin) return true;
  if (!options.password_missing) {
    problem = std::string(kPasswordStdinOption) + " and /Pwd= cannot both give the password";
    return false;
  }
  if (!ReadPasswordLine(in, options.password, problem)) return false;
  options.password_missing = false;
  return true;
}

void WipeString(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

bool CheckCommandLineOptions(const CommandLineOptions& options, std::string& problem) {
  if (!options.apn_missing && !CheckValue(options.apn, InputField::Apn, "/APN=", problem)) return false;
  if (!options.user_name_missing && !CheckValue(options.user_name, InputField::UserName, "/Username=", problem))
    return false;
  if (!options.password_missing && !CheckValue(options.password, InputField::Password, "/Pwd=", problem))
    return false;
  if (!options.auth_type_missing && !CheckValue(options.auth_type, InputField::AuthType, "/Auth=", problem))
    return false;
  return true;
}

bool OpenCommandLineDevice(CDevice& device, std::FILE* diagnostics) {
  if (device.Open()) return true;
  // Who holds the port, or which group may open it: what the user can act on.
  const std::string& why = platform::LastPortOpenProblem();
  if (!why.empty()) PrintLine(diagnostics, why);
  return false;
}

int ApplyCommandLine(CDevice* device, const CommandLineOptions& options, std::FILE* diagnostics,
                     ChangeRecord* record) {
  std::string problem;
  if (!CheckCommandLineOptions(options, problem)) {
    PrintLine(diagnostics, problem);
    return apn::kFailed;
  }
  if (!device || !OpenCommandLineDevice(*device, diagnostics)) return -1;

  ApnSettings before = FreshSettings();
  int r = device->ReadSettings(before);
  if (r != 0) return r;
  if (record) record->before = before, record->read = true;

  ApnSettings settings = before;
  PrepareNewContext(settings.context);
  if (!options.apn_missing) CopyOption(options.apn, settings.context.apn);
  if (!options.user_name_missing) CopyOption(options.user_name, settings.auth.user_name);
  if (!options.password_missing) CopyOption(options.password, settings.auth.password);
  if (!options.auth_type_missing)
    settings.auth.auth_type = static_cast<std::int16_t>(std::strtol(options.auth_type.c_str(), nullptr, 10));

  // Without an entry on the card there is no type to keep, and any type written would be
  // one nobody chose.
  if (settings.auth.auth_type < 0) {
    PrintLine(diagnostics,
              "the card has no authentication entry for context 16: give its type with "
              "/Auth=0 (none), /Auth=1 (PAP) or /Auth=2 (CHAP)");
    return apn::kFailed;
  }

  // What the card itself reported goes back unchanged, so it must be sendable too.
  const char* field = FindUnsendableField(settings.context);
  if (!field) field = FindUnsendableField(settings.auth);
  if (field) {
    PrintLine(diagnostics, std::string("the card's ") + field +
                               " holds a double quote, a backslash or a control character "
                               "and cannot be written back");
    return apn::kFailed;
  }
  if (record) {
    record->wanted = settings, record->checked = true;
    if (record->dry_run) return apn::kSuccess;
  }

  // From the first write to the restart the card is between states: a termination signal
  // waits until the card holds one the user can be told about.
  platform::CTerminationHold hold;
  WriteReport report = WriteSettingsChecked(*device, settings, before);
  for (const std::string& line : DescribeReport(report, settings, before))
    PrintLine(diagnostics, line);
  if (record) record->report = report, record->written = true;
  if (platform::TerminationPending()) {
    PrintLine(diagnostics, StoppedInsideThePair(report));
    return report.result != 0 ? report.result : apn::kFailed;
  }
  if (report.result != 0) return report.result;
  r = device->Reset();
  if (record) record->reset_result = r, record->reset_tried = true;
  if (r == apn::kOutcomeUnknown)
    PrintLine(diagnostics, "the card holds the new settings but did not answer its restart: "
                           "unplug it and plug it in again if it does not restart by itself");
  else if (r != 0)
    PrintLine(diagnostics, "the card holds the new settings but refused to restart: they take "
                           "effect when it next starts");
  if (platform::TerminationPending())
    PrintLine(diagnostics, r == 0 ? "stopped by a signal: the card holds the new settings and is "
                                    "restarting"
                                  : "stopped by a signal");
  return r;
}

platform::ModemManagerCard ModemManagerCardOf(const CDevice& device, std::string* node) {
  std::string found_node;
  std::u16string friendly(device.descriptor.friendly_name);
  if (auto com = platform::ComNameTable::ComNameOf(WideToAnsi(friendly)))
    if (auto found = platform::ComNames::Get().NodeFor(*com)) found_node = *found;
  if (node) *node = found_node;
  return found_node.empty() ? platform::ModemManagerCard{} : platform::ModemManagerCardOfNode(found_node);
}

int KeepModemManagerOff(const CDevice& device, platform::CModemManagerInhibitor& inhibitor,
                        const platform::CModemManagerInhibitor::WaitNotice& waiting) {
  int result = inhibitor.Begin(
      platform::CModemManagerInhibitor::CardLookup([&device] { return ModemManagerCardOf(device); }),
      waiting);
  // Its answer comes a moment before its close of the port; the port layer's check for
  // other holders must not take it for a holder in between. Should it keep the port, that
  // check names it.
  platform::ExpectPortRelease(result == platform::MM_INHIBITED ? inhibitor.OwnerPid() : 0,
                              kModemManagerCloseWaitMs);
  return result;
}

bool KeepModemManagerOffForCommandLine(const CDevice& device,
                                       platform::CModemManagerInhibitor& inhibitor,
                                       std::FILE* diagnostics) {
  using Wait = platform::CModemManagerInhibitor::Wait;
  int result = KeepModemManagerOff(device, inhibitor, [diagnostics](Wait what, int seconds) {
    const std::string bound = "waiting up to " + std::to_string(seconds) + " s ";
    PrintLine(diagnostics, what == Wait::kProbing
                               ? "ModemManager is still probing the card: " + bound +
                                     "for it to finish before asking it to leave the card alone"
                               : "ModemManager has not yet answered the request to leave the "
                                 "card alone: " + bound + "for its answer");
  });
  if (!inhibitor.Problem().empty()) PrintLine(diagnostics, inhibitor.Problem());
  return platform::MayUseCardAfter(result);
}

void ReleaseCard(platform::CModemManagerInhibitor& inhibitor) {
  if (CATService* service = g_pATService.load()) service->Close();
  inhibitor.End();
}

int CommandLineFailureMessage(int result) {
  // A missing card or SIM is told as such; every other failure as a failed change.
  return result == apn::kSimFailure || result == apn::kNoCard || result == apn::kNoOperatorCard
             ? result
             : kMsgModifyFailed;
}

void PrintCommandLineFailure(int result, std::FILE* out) {
  if (result == 0 || !out) return;
  std::string text = WideToAnsi(GetMessageText(CommandLineFailureMessage(result)));
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

int CommandLineExitStatus(int result) { return result == 0 ? kExitSuccess : kExitFailure; }
