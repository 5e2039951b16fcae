/*
 * Turns command-line arguments into options, takes the password from standard input when asked,
 * and carries the change out on a card. ParseCommandLine comes first, because
 * CompleteCommandLineOptions relies on the invalid option and missing flags it leaves;
 * ApplyCommandLine then reads the card, lays the request over what it holds, writes and restarts.
 * Failures go to the diagnostics stream and, when the caller passes a ChangeRecord, into that as
 * well. The ModemManager helpers frame this: it is asked to leave the card alone before the port
 * is used, and released after the port is closed.
 */
#include "app/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/ChangeRecord.h"
#include "apn/InputCheck.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "at/ATService.h"
#include "apn/ApnResult.h"
#include "apn/ApnSettings.h"
#include "apn/ChangeSequence.h"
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

// The password line is read into a buffer of the password field's width.
constexpr std::size_t kFieldSize = FieldOf(InputField::Password).width;

// Searched in the table's order; the first found in an argument wins.
const SettingField* FindTag(std::string_view arg, std::size_t* value_at) {
  // The tag may stand anywhere in the argument, and the value is all that follows it. value_at is
  // written only on a match.
  for (const SettingField& field : kSettingFields) {
    auto at = arg.find(field.option_tag);
    if (at != std::string_view::npos) {
      *value_at = at + std::strlen(field.option_tag);
      return &field;
    }
  }
  return nullptr;
}

// Where the options keep the value of `field`, and whether it was given.
std::string& OptionValue(CommandLineOptions& options, InputField field) {
  // AuthType leaves the switch for the return below, which also gives the function a result on
  // every path.
  switch (field) {
    case InputField::Apn: return options.apn;
    case InputField::UserName: return options.user_name;
    case InputField::Password: return options.password;
    case InputField::AuthType: break;
  }
  return options.auth_type;
}

// Kept apart from the value, so that an option given with nothing after it, such as "/Pwd=",
// counts as given and differs from one left out.
bool& OptionMissing(CommandLineOptions& options, InputField field) {
  switch (field) {
    case InputField::Apn: return options.apn_missing;
    case InputField::UserName: return options.user_name_missing;
    case InputField::Password: return options.password_missing;
    case InputField::AuthType: break;
  }
  return options.auth_type_missing;
}

// Fields that were not given stay out of the request. The cast only lets the two accessors above
// serve a const object too; nothing is written through it.
ChangeRequest RequestOf(const CommandLineOptions& options) {
  ChangeRequest request;
  auto& from = const_cast<CommandLineOptions&>(options);
  for (const SettingField& field : kSettingFields)
    if (!OptionMissing(from, field.field)) request[field.field] = OptionValue(from, field.field);
  return request;
}

// A conversion that fails is recognised by its empty result, so empty text has to be accepted
// separately. The wide copy may be a password and is overwritten before it is freed.
bool IsValidText(const std::string& text) {
  std::u16string wide = AnsiToWide(text);
  bool valid = text.empty() || !wide.empty();
  explicit_bzero(wide.data(), wide.size() * sizeof(char16_t));
  return valid;
}


void PrintLine(std::FILE* stream, const std::string& text) {
  if (!stream) return;
  std::fprintf(stream, "apnora: %s\n", text.c_str());
  std::fflush(stream);
}


}  // namespace

const char* FindOptionTag(std::string_view arg, std::size_t* value_at) {
  const SettingField* field = FindTag(arg, value_at);
  return field ? field->option_tag : nullptr;
}

// Returns 0 once at least one option was recognised, else -1. An option with an invalid value
// counts as recognised: the result is still 0, and CompleteCommandLineOptions reports it from
// invalid_option.
int ParseCommandLine(const std::vector<std::string>& args, CommandLineOptions& options,
                     std::string& printed) {
  if (args.size() <= 1) return -1;
  int count = 0;
  options.apn_missing = options.user_name_missing = options.password_missing =
      options.auth_type_missing = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Compared as a whole argument, before the search for tags that may stand anywhere in one.
    if (arg == kPasswordStdinOption) {
      options.password_stdin = true;
      ++count;
      continue;
    }
    std::size_t value_at = 0;
    const SettingField* found = FindTag(arg, &value_at);
    if (!found) continue;
    ++count;
    std::string value = arg.substr(value_at);
    // An unknown authentication type ends the parse at once; options taken from earlier arguments
    // stay in place.
    if (found->rule == InputRule::AuthType && ParseAuthType(value) == kNoAuthEntry) {
      printed += kAuthMethodMessage;
      return -1;
    }
    if (!IsValidText(value)) {
      // Only the first invalid option is kept for the message, while the remaining arguments are
      // still parsed.
      if (options.invalid_option.empty()) options.invalid_option = found->option_tag;
      WipeString(value);
      continue;
    }
    // When an option is repeated, the last valid value wins. The earlier one is wiped first, since
    // assigning over it could free its memory with the text still there.
    std::string& kept = OptionValue(options, found->field);
    WipeString(kept);
    kept = std::move(value);
    OptionMissing(options, found->field) = false;
    WipeString(value);
  }
  return count > 0 ? 0 : -1;
}

int ParseCommandLine(const std::vector<std::u16string>& args, CommandLineOptions& options,
                     std::string& printed) {
  // Each argument becomes its deciding tag and its converted value; a value that does not
  // convert stays invalid text, so that it is reported rather than lost.
  std::vector<std::string> narrow;
  // With the full size reserved, the vector never moves its strings to new memory and so leaves no
  // stale copy of a short password behind.
  narrow.reserve(args.size());
  for (const std::u16string& arg : args) {
    const SettingField* found = nullptr;
    std::size_t at = std::u16string::npos;
    for (const SettingField& field : kSettingFields) {
      const char* tag = field.option_tag;
      at = arg.find(std::u16string(tag, tag + std::strlen(tag)));
      if (at != std::u16string::npos) {
        found = &field;
        break;
      }
    }
    // Arguments without a tag are passed on whole, so that the narrow parse can still recognise
    // the switch for a password on standard input.
    if (!found) {
      narrow.push_back(WideToAnsi(arg));
      continue;
    }
    std::u16string wide_value = arg.substr(at + std::strlen(found->option_tag));
    std::string value = WideToAnsi(wide_value);
    // The byte 0xFF cannot occur in UTF-8, so the narrow parse finds the value invalid and names
    // its option. Left empty, the value would pass as a deliberately empty one.
    if (value.empty() && !wide_value.empty()) value = "\xff";
    // Text before the tag is dropped. The search above took the first tag in table order, so the
    // narrow parse settles on the same one.
    narrow.push_back(found->option_tag + value);
    WipeString(value);
    explicit_bzero(wide_value.data(), wide_value.size() * sizeof(char16_t));
  }
  int result = ParseCommandLine(narrow, options, printed);
  for (std::string& arg : narrow) WipeString(arg);
  return result;
}

// Reads the descriptor directly, one byte at a time, so that input after the line stays unread and
// no stdio buffer keeps a copy of the password. Nothing may have been read through `in` before, as
// bytes already buffered there would be missed. `line` is changed only once the length is
// accepted.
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
    // A signal that interrupts the read is not the end of input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    buffer[length++] = c;
  }
  // With a field width of 8 the buffer has 9 bytes: "1234567", CR and LF store 8, lose the CR and
  // pass with 7. Nine bytes without a line end fill the buffer and are refused, even if the last
  // is a CR.
  bool full = !ended && length == sizeof buffer;
  if (length > 0 && buffer[length - 1] == '\r') --length;
  bool ok = false;
  // Tells input that ended at once from an empty line, which is a valid, empty password.
  if (!any) {
    problem = "standard input holds no password line";
  } else if (full || length >= kFieldSize) {
    problem = "the password line on standard input is " + std::to_string(kFieldSize) + " bytes or longer";
  } else {
    WipeString(line);
    line.assign(buffer, length);
    ok = IsValidText(line);
    if (!ok) {
      problem = "the password line on standard input is not valid text";
      WipeString(line);
    }
  }
  // Reached on every outcome, as no branch above returns early. Unlike memset, explicit_bzero is
  // not optimised away for a buffer that is no longer used.
  explicit_bzero(buffer, sizeof buffer);
  return ok;
}

// Runs after ParseCommandLine. The options are judged before standard input is touched, so nobody
// is asked for a password in a run that is refused anyway.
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
  // Cleared only after a line was accepted, so a failed read never turns into a request for an
  // empty password.
  options.password_missing = false;
  return true;
}

// clear() alone would only reset the length and leave the characters in memory. This reaches just
// the one string, so each copy of a secret needs its own call.
void WipeString(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Needs no card, so a bad request can be refused before one is looked for. `problem` is written
// only on refusal.
bool CheckCommandLineOptions(const CommandLineOptions& options, std::string& problem) {
  const ChangeRefusal refusal = CheckRequest(RequestOf(options));
  if (refusal) problem = RefusalLine(refusal);
  return !refusal;
}

// Hands the result back so that callers can report and return in one statement. A failure without
// a reason passes through silently, and a reason already in the record is not replaced, so the
// first one told stays.
int TellFailure(std::FILE* diagnostics, ChangeRecord* record, const apn::Status& failure) {
  if (failure == apn::kSuccess || failure.reason.empty()) return failure;
  PrintLine(diagnostics, failure.reason);
  if (record && record->reason.empty()) record->reason = failure.reason;
  return failure;
}

bool OpenCommandLineDevice(CDevice& device, std::FILE* diagnostics, ChangeRecord* record) {
  if (device.Open()) return true;
  // Who holds the port, which group may open it, what the card said to its set-up: what
  // the user can act on.
  TellFailure(diagnostics, record, {-1, device.OpenProblem()});
  return false;
}

// Returns 0 for a completed change or a dry run that passed its checks. Each step starts only when
// the one before it succeeded, and the record's flags show how far the run came.
int ApplyCommandLine(CDevice* device, const CommandLineOptions& options, std::FILE* diagnostics,
                     ChangeRecord* record) {
  const ChangeRequest request = RequestOf(options);
  // The values given are checked before the card is opened, so a refused request never touches it.
  if (const ChangeRefusal refusal = CheckRequest(request))
    return TellFailure(diagnostics, record, {apn::kFailed, RefusalLine(refusal)});
  if (!device) return TellFailure(diagnostics, record, {-1, "no kind of card this system can reach"});
  if (!OpenCommandLineDevice(*device, diagnostics, record)) return -1;

  const ReadStep read = ReadCard(*device);
  if (read.result != 0) return TellFailure(diagnostics, record, read.result);
  const ApnSettings& before = read.settings;
  if (record) record->before = before, record->read = true;

  // Options that were not given take their values from what the card reported. The combined
  // settings are checked again, because a value acceptable by itself may not fit what the card
  // already holds.
  const ApnSettings settings = Overlay(before, request);
  if (const ChangeRefusal refusal = CheckWanted(settings))
    return TellFailure(diagnostics, record, {apn::kFailed, RefusalLine(refusal)});
  if (record) {
    record->wanted = settings, record->checked = true;
    // The last exit before a write: `checked` is set and `written` stays false.
    if (record->dry_run) return apn::kSuccess;
  }

  // From the first write to the restart the card is between states: a termination signal
  // waits until the card holds one the user can be told about.
  platform::CTerminationHold hold;
  const WriteStep write = WriteWanted(*device, settings, before);
  // Printed before the result is looked at, so the user learns what the card holds even when the
  // run stops below.
  for (const std::string& line : write.lines) PrintLine(diagnostics, line);
  const WriteReport& report = write.report;
  if (record) {
    record->report = report, record->written = true;
    // The card's own reason, else what the card was left holding.
    if (report.result != 0 && record->reason.empty() && !write.lines.empty()) record->reason = write.lines.front();
  }
  if (platform::TerminationPending()) {
    PrintLine(diagnostics, StoppedBeforeRestartLine("stopped by a signal", report));
    // A write that succeeded still ends as a failure here, because the card was not restarted.
    return report.result != 0 ? report.result : apn::kFailed;
  }
  if (report.result != 0) return report.result;
  const RestartStep restart = RestartCard(*device);
  if (record) record->reset_result = restart.result, record->reset_tried = true;
  if (!restart.line.empty()) PrintLine(diagnostics, restart.line);
  TellFailure(diagnostics, record, restart.result);
  if (record && record->reason.empty()) record->reason = restart.line;
  // A signal that came during the restart adds a line but does not change the result, since the
  // restart has already been tried.
  if (platform::TerminationPending()) PrintLine(diagnostics, StoppedAtRestartLine(restart.result));
  return restart.result;
}

// Goes from the friendly name to its COM name, from that to the node, and from the node to
// ModemManager's card. A miss in the first two steps leaves the node empty and returns a default
// card; `node`, when given, is set in either case.
platform::ModemManagerCard ModemManagerCardOf(const CDevice& device, std::string* node) {
  std::string found_node;
  std::u16string friendly(device.descriptor.friendly_name);
  if (auto com = platform::ComNameTable::ComNameOf(WideToAnsi(friendly)))
    if (auto found = platform::ComNames::Get().NodeFor(*com)) found_node = *found;
  if (node) *node = found_node;
  return found_node.empty() ? platform::ModemManagerCard{} : platform::ModemManagerCardOfNode(found_node);
}

// The lookup holds the device by reference, so the device must outlive every use the inhibitor
// makes of it. Call this before the port is opened, so that the port layer knows whose release to
// expect.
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
  // A problem is printed whether or not the card may be used; the result alone decides that.
  if (!inhibitor.Problem().empty()) PrintLine(diagnostics, inhibitor.Problem());
  return platform::MayUseCardAfter(result);
}

// The port is closed before the inhibition ends, so that ModemManager does not come back to a port
// this process still holds.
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

// The message goes out as it stands, without the "apnora: " prefix or an added line end. Success
// prints nothing.
void PrintCommandLineFailure(int result, std::FILE* out) {
  if (result == 0 || !out) return;
  std::string text = WideToAnsi(GetMessageText(CommandLineFailureMessage(result)));
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

// A process status keeps only the low 8 bits, so a raw result of 256 would read as 0, which means
// success. Mapping to two values rules that out.
int CommandLineExitStatus(int result) { return result == 0 ? kExitSuccess : kExitFailure; }
