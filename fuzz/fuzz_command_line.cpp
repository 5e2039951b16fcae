// ParseCommandLine on an argument vector (NUL-separated narrow arguments, and the same
// bytes as UTF-16); accepted options must fit and be sendable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "apn/AtCommands.h"

namespace {

// Runs only on options that pass CheckCommandLineOptions; a refused set is a valid outcome, so it
// returns without aborting.
void CheckAccepted(const CommandLineOptions& options) {
  std::string problem;
  if (!CheckCommandLineOptions(options, problem)) return;
  for (const std::string* value : {&options.apn, &options.user_name, &options.password}) {
    // A value of 127 bytes passes here and one of 128 aborts.
    if (value->size() >= 128 || !IsSendableText(*value)) std::abort();
  }
  if (!options.auth_type_missing && options.auth_type != "0" && options.auth_type != "1" &&
      options.auth_type != "2")
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> narrow{"apnora"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    // Two zero bytes in a row yield an empty argument, and the push after the loop adds the last
    // one even when the input is empty.
    if (data[i] == 0) {
      narrow.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  narrow.push_back(current);
  CommandLineOptions options;
  std::string printed;
  if (ParseCommandLine(narrow, options, printed) == 0) CheckAccepted(options);

  std::vector<std::u16string> wide{u"apnora"};
  std::u16string arg;
  // Bytes pair up low byte first, so 0x41 0x00 becomes 'A'; an odd last byte is dropped. Here a
  // newline unit ends an argument, so a zero unit can stay inside one.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\n') {
      wide.push_back(arg);
      arg.clear();
    } else {
      arg += unit;
    }
  }
  wide.push_back(arg);
  CommandLineOptions wide_options;
  if (ParseCommandLine(wide, wide_options, printed) == 0) CheckAccepted(wide_options);
  return 0;
}
