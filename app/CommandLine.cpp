#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/Messages.h"
#include "device/ApnSettings.h"
#include "device/AtCommands.h"
#include "device/DevMgr.h"
#include "device/Device.h"
#include "device/OSAdapt.h"
#include "device/SettingsWriter.h"
#include "platform/CodePage.h"

namespace {

enum class Option { Apn, UserName, Password, Auth };

struct Tag {
  const char16_t* text;
  Option option;
};

// Searched in this order; the first found in an argument wins.
constexpr Tag kTags[] = {
    {u"/APN=", Option::Apn},
    {u"/Username=", Option::UserName},
    {u"/Pwd=", Option::Password},
    {u"/Auth=", Option::Auth},
};

bool CheckValue(const std::string& value, const char* tag, std::string& problem) {
  if (value.size() >= 128) {
    problem = std::string("the value of ") + tag + " is 128 bytes or longer";
    return false;
  }
  if (!IsSendableText(value)) {
    problem = std::string("the value of ") + tag +
              " holds a double quote or a control character";
    return false;
  }
  return true;
}

template <std::size_t N>
void CopyOption(const std::string& value, char (&field)[N]) {
  // Values were checked to fit; the zero-filled record keeps the terminator.
  std::size_t n = value.size() < N ? value.size() : N - 1;
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

void PrintLine(std::FILE* stream, const std::string& text) {
  if (!stream) return;
  std::fprintf(stream, "apnora: %s\n", text.c_str());
  std::fflush(stream);
}

}  // namespace

int ParseCommandLine(const std::vector<std::u16string>& args, CommandLineOptions& options,
                     std::string& printed) {
  if (args.size() <= 1) return -1;
  int count = 0;
  options.apn_missing = options.user_name_missing = options.password_missing =
      options.auth_type_missing = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    const Tag* found = nullptr;
    std::size_t at = std::u16string::npos;
    for (const Tag& tag : kTags) {
      at = arg.find(tag.text);
      if (at != std::u16string::npos) {
        found = &tag;
        break;
      }
    }
    if (!found) continue;
    std::u16string wide_value = arg.substr(at + std::char_traits<char16_t>::length(found->text));
    std::string value = WideToAnsi(wide_value);
    // An unconvertible value would otherwise turn into an empty setting on the card.
    if (value.empty() && !wide_value.empty()) continue;
    switch (found->option) {
      case Option::Apn:
        options.apn = value;
        options.apn_missing = false;
        break;
      case Option::UserName:
        options.user_name = value;
        options.user_name_missing = false;
        break;
      case Option::Password:
        options.password = value;
        options.password_missing = false;
        break;
      case Option::Auth:
        if (value != "0" && value != "1" && value != "2") {
          printed += kAuthMethodMessage;
          return -1;
        }
        options.auth_type = value;
        options.auth_type_missing = false;
        break;
    }
    ++count;
  }
  return count > 0 ? 0 : -1;
}

int ParseCommandLine(const std::vector<std::string>& args, CommandLineOptions& options,
                     std::string& printed) {
  std::vector<std::u16string> wide;
  wide.reserve(args.size());
  // Invalid text converts to an empty argument, which carries no option.
  for (const std::string& arg : args) wide.push_back(AnsiToWide(arg));
  return ParseCommandLine(wide, options, printed);
}

bool CheckCommandLineOptions(const CommandLineOptions& options, std::string& problem) {
  if (!options.apn_missing && !CheckValue(options.apn, "/APN=", problem)) return false;
  if (!options.user_name_missing && !CheckValue(options.user_name, "/Username=", problem))
    return false;
  if (!options.password_missing && !CheckValue(options.password, "/Pwd=", problem)) return false;
  if (!options.auth_type_missing && !CheckValue(options.auth_type, "/Auth=", problem))
    return false;
  return true;
}

int FindCommandLineDevice(CDevice* device) {
  std::unique_ptr<CDevMgr> manager;
  switch (COSAdapt::GetOSType()) {
    case 9:
      manager = std::make_unique<CMBNDevMgr>();
      break;
    case 8:
      manager = std::make_unique<CComDevMgr>();
      break;
    default:
      return -1;
  }
  if (!device) return -1;
  if (manager->Enumerate() != 0) return -1;
  if (manager->SelectDevice(*device) != 0) return -1;
  return 0;
}

int ApplyCommandLine(CDevice* device, const CommandLineOptions& options, std::FILE* diagnostics) {
  std::string problem;
  if (!CheckCommandLineOptions(options, problem)) {
    PrintLine(diagnostics, problem);
    return 5;
  }
  if (!device || !device->Open()) return -1;

  ApnSettings before;
  std::memset(&before, 0, sizeof before);
  before.context.cid = kApnContextId;
  before.auth.cid = kApnContextId;
  int r = device->ReadSettings(before);
  if (r != 0) return r;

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
    return 5;
  }

  // What the card itself reported goes back unchanged, so it must be sendable too.
  const char* field = FindUnsendableField(settings.context);
  if (!field) field = FindUnsendableField(settings.auth);
  if (field) {
    PrintLine(diagnostics, std::string("the card's ") + field +
                               " holds a double quote, a backslash or a control character "
                               "and cannot be written back");
    return 5;
  }

  bool restore_failed = false;
  r = WriteSettingsOrRestore(*device, settings, before, &restore_failed);
  if (restore_failed) {
    PrintLine(diagnostics,
              "the card took the new access point of context 16 but refused its "
              "authentication entry, and the earlier access point could not be written back: "
              "the card now holds the new APN with the old user name and password");
  }
  if (r != 0) return r;
  return device->Reset();
}

void PrintCommandLineFailure(int result, std::FILE* out) {
  if (result == 0 || !out) return;
  std::string text = WideToAnsi(GetMessageText(result == 16 ? 16 : 11));
  std::fputs(text.c_str(), out);
  std::fflush(out);
}
