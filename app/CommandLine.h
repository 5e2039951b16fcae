#pragma once
// Command-line mode: the options /APN=, /Username=, /Pwd=, /Auth= and the read, overlay,
// write and reset sequence they drive.
#include <cstdio>
#include <string>
#include <vector>

class CDevice;

struct CommandLineOptions {
  std::string apn;        // ANSI code page (UTF-8)
  std::string user_name;
  std::string password;
  std::string auth_type;  // exactly "0", "1" or "2" once accepted
  bool apn_missing = true;
  bool user_name_missing = true;
  bool password_missing = true;
  bool auth_type_missing = true;
};

inline constexpr char kAuthMethodMessage[] = "Auth method must be one of the 0, 1, 2!";

// args[0] is the program. 0 when at least one option was accepted, -1 otherwise. Text meant
// for standard output (no line end) is appended to `printed`. An argument that is not valid
// text is ignored as a whole.
int ParseCommandLine(const std::vector<std::u16string>& args, CommandLineOptions& options,
                     std::string& printed);
// The same for arguments in the ANSI code page, as the process receives them.
int ParseCommandLine(const std::vector<std::string>& args, CommandLineOptions& options,
                     std::string& printed);

// Option values must fit their 128-byte fields with the terminator and must not be able to
// end the AT command they go into. False with a one-line reason (no line end) otherwise.
bool CheckCommandLineOptions(const CommandLineOptions& options, std::string& problem);

// 0 when a card was found and its identity copied into `device`, -1 otherwise.
int FindCommandLineDevice(CDevice* device);

// 0 on success, -1 when the device cannot be opened, else a result code of the APN
// operations (5, 7, 16). Options that cannot be sent are refused with 5 before the card is
// touched, with one line naming the option on `diagnostics`.
int ApplyCommandLine(CDevice* device, const CommandLineOptions& options,
                     std::FILE* diagnostics = stderr);

// Prints, without a line end, the failure text of a non-zero ApplyCommandLine result:
// message 16 for a SIM failure, message 11 for everything else. Nothing on success.
void PrintCommandLineFailure(int result, std::FILE* out);
