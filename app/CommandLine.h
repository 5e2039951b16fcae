#pragma once
// Command-line mode: the options /APN=, /Username=, /Pwd=, /Auth= and the read, overlay,
// write and reset sequence they drive.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "apn/ApnResult.h"
#include "platform/ModemManagerInhibitor.h"

class CDevice;
struct ChangeRecord;

struct CommandLineOptions {
  std::string apn;        // ANSI code page (UTF-8)
  std::string user_name;
  std::string password;
  std::string auth_type;  // exactly "0", "1" or "2" once accepted
  bool apn_missing = true;
  bool user_name_missing = true;
  bool password_missing = true;
  bool auth_type_missing = true;
  // --password-stdin: the password is the first line of standard input.
  bool password_stdin = false;
  // The tag of the first option whose value is not valid text; such a run must fail rather
  // than send an empty or mangled value.
  std::string invalid_option;
};

inline constexpr char kAuthMethodMessage[] = "Auth method must be one of the 0, 1, 2!";
inline constexpr char kPasswordStdinOption[] = "--password-stdin";

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // the /Auth= usage text was printed

// The tag that decides what `arg` sets (the first of "/APN=", "/Username=", "/Pwd=",
// "/Auth=" that occurs anywhere in it, tested in that order) and where its value starts;
// nullptr when none occurs.
const char* FindOptionTag(std::string_view arg, std::size_t* value_at);

// args[0] is the program, arguments in the ANSI code page as the process receives them.
// 0 when at least one option was recognised, -1 otherwise. Text meant for standard output
// (no line end) is appended to `printed`; it is only ever the /Auth= usage text. A value
// that is not valid text still counts as the option, named in `invalid_option`.
int ParseCommandLine(const std::vector<std::string>& args, CommandLineOptions& options,
                     std::string& printed);
// The same for UTF-16 arguments.
int ParseCommandLine(const std::vector<std::u16string>& args, CommandLineOptions& options,
                     std::string& printed);

// What the parse left for the run to settle before any card is looked for: an option
// whose value is not valid text, --password-stdin beside /Pwd=, and the password line of
// --password-stdin, read from `in` (at most one line, no further). False with a one-line
// reason (no line end) when the run must fail.
bool CompleteCommandLineOptions(CommandLineOptions& options, std::FILE* in, std::string& problem);

// The first line of `in`'s file descriptor without its "\n" or "\r\n", read byte by byte so
// that no buffer keeps more of it than `line` does. False with a reason when there is no
// line at all, or when it is 128 bytes or longer (then no more than that is read) or not
// valid text.
bool ReadPasswordLine(std::FILE* in, std::string& line, std::string& problem);

// Overwrites a secret's bytes before it is let go.
void WipeString(std::string& secret);

// Option values must fit their 128-byte fields with the terminator and must not be able to
// end the AT command they go into. False with a one-line reason (no line end) otherwise.
bool CheckCommandLineOptions(const CommandLineOptions& options, std::string& problem);

// A failure's reason, told once: a line on `diagnostics` and, when the record has none yet,
// the record's reason. The result goes on.
int TellFailure(std::FILE* diagnostics, ChangeRecord* record, const apn::Status& failure);

// Opens the device; false after a line on `diagnostics` saying why (who holds its port,
// which group may open it, the set-up the card refused), kept in `record` too.
bool OpenCommandLineDevice(CDevice& device, std::FILE* diagnostics, ChangeRecord* record = nullptr);

// 0 on success, -1 when the device cannot be opened, else a result code of the APN
// operations (5, 7, 16). Options that cannot be sent are refused with 5 before the card is
// touched, with one line naming the option on `diagnostics`. `record`, when given, is
// filled as the run goes; with its dry_run set the run ends (0) once the values are
// checked, nothing written.
int ApplyCommandLine(CDevice* device, const CommandLineOptions& options,
                     std::FILE* diagnostics = stderr, ChangeRecord* record = nullptr);

// What ModemManager knows of the card's serial port; empty for a card without one (an MBIM
// card, which ModemManager shares through its proxy).
platform::ModemManagerCard ModemManagerCardOf(const CDevice& device, std::string* node = nullptr);

// Asks ModemManager to leave the found card alone (its "PC UI" tty's USB device) before the
// card is opened: waits, bounded, while ModemManager still probes the card (`waiting` is
// told the bound), and after the inhibition until ModemManager has closed the port. The
// result code of the inhibitor; platform::MayUseCardAfter says whether the card may be
// opened.
int KeepModemManagerOff(const CDevice& device, platform::CModemManagerInhibitor& inhibitor,
                        const platform::CModemManagerInhibitor::WaitNotice& waiting = {});

// The command line's form: the wait and any problem as lines on `diagnostics`. False when
// the card must not be used.
bool KeepModemManagerOffForCommandLine(const CDevice& device,
                                       platform::CModemManagerInhibitor& inhibitor,
                                       std::FILE* diagnostics = stderr);

// Closes the card's port, then gives the card back to ModemManager: never the other way
// round, or ModemManager opens the port while this program still has it. Safe from a
// signal's clean-up thread beside the main one.
void ReleaseCard(platform::CModemManagerInhibitor& inhibitor);

// The message code a non-zero result is told with: 16 for a SIM failure, 3 and 4 for no
// card and no card of the operator, 11 for everything else.
int CommandLineFailureMessage(int result);

// Prints, without a line end, the failure text of a non-zero result: message 16 for a SIM
// failure, 3 and 4 for no card and no card of the operator, message 11 for everything
// else. Nothing on success.
void PrintCommandLineFailure(int result, std::FILE* out);

// The process's exit status for a card choice's or ApplyCommandLine's result.
int CommandLineExitStatus(int result);
