// The start-up step as a whole: which texts reach standard output and error, whether the
// card is touched, and the exit status of each outcome.
#include "app/TavoliAPNApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CapturedStream.h"
#include "EngineATService.h"
#include "FakeDeviceInfoSet.h"
#include "FakeSystemServices.h"
#include "app/CommandLine.h"
#include "app/Usage.h"
#include "apn/AtCommands.h"
#include "apn/Device.h"
#include "ui/WindowSystem.h"

namespace {

using platform::DeviceClass;

// None is an empty device list, EnumerationFails no list at all; the program answers both with the
// same text.
enum class Card { None, Operator, OtherOperator, EnumerationFails };

// Compared with the whole of standard output, so the program must print it without a line end.
const std::string kFailed = "変更に失敗しました";

// Each row is one complete run against injected devices, card and streams. The rows also fix
// precedence: --version wins over --help and over a bad /Auth=, and an unknown option stops a
// valid setting before the card sees a command.
TEST(TavoliAPNApp, OutcomesAndExitStatuses) {
  // The dialog's cases run without a display, as the dialog module would say.
  struct NoDisplay : ui::IWindowSystem {
    int RunModal(ui::CDialog&, ui::CDialog*) override { return ui::kNoWindow; }
  } no_display;
  // Stays installed for the whole test, so a row that reaches the dialog mode meets this window
  // system instead of loading a module.
  ui::WindowSystemScope window_system(no_display);
  // Rows may stop early; the members left out keep the defaults given here. "no card" ends at
  // err_has, so it expects an untouched card and no dialog.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Card card = Card::Operator;
    const char* version = "6.1";
    std::string input;
    int status = 0;
    std::string printed;
    std::string err_has;  // empty: nothing on standard error
    // Whether any command reached the card, not whether a change succeeded: the refused write of
    // "/APN=fail" counts as well.
    bool card_touched = false;
    bool dialog = false;  // the dialog mode runs (here without a display)
  } cases[] = {
      {"without options and without a display the dialog's absence fails the run", {"apnora"},
       Card::Operator, "6.1", "", 1, "", "dialog", false, true},
      {"a mistyped option without a display is named", {"apnora", "/apn=x"}, Card::Operator, "6.1", "",
       2, "", "unknown option '/apn=' (options are case-sensitive: /APN=)", false, true},
      {"a mistyped option beside a setting stops the change", {"apnora", "/APN=x", "--dryrun"},
       Card::Operator, "6.1", "", 2, "", "unknown option '--dryrun'"},
      {"success", {"apnora", "/Pwd=new"}, Card::Operator, "6.1", "", 0, "", "", true},
      {"password from standard input", {"apnora", "--password-stdin"}, Card::Operator, "6.1",
       "fromstdin\n", 0, "", "", true},
      {"bad auth type: usage, no dialog, no card", {"apnora", "/APN=a", "/Auth=01"}, Card::Operator,
       "6.1", "", 2, kAuthMethodMessage, ""},
      {"no card", {"apnora", "/APN=x"}, Card::None, "6.1", "", 1, "デバイスが見つかりません", ""},
      {"no device list", {"apnora", "/APN=x"}, Card::EnumerationFails, "6.1", "", 1,
       "デバイスが見つかりません", ""},
      {"only another operator's card", {"apnora", "/APN=x"}, Card::OtherOperator, "6.1", "", 1,
       "Tavoliのデバイスが見つかりません", ""},
      {"a system with no kind of card", {"apnora", "/APN=x"}, Card::Operator, "6.0", "", 1,
       "デバイスが見つかりません", ""},
      {"a value that is not text", {"apnora", "/APN=\xff"}, Card::Operator, "6.1", "", 1, kFailed,
       "/APN="},
      {"password twice", {"apnora", "/Pwd=a", "--password-stdin"}, Card::Operator, "6.1", "b\n", 1,
       kFailed, "--password-stdin"},
      {"no password line", {"apnora", "--password-stdin"}, Card::Operator, "6.1", "", 1, kFailed,
       "no password"},
      {"a refused value", {"apnora", "/APN=a\\b"}, Card::Operator, "6.1", "", 1, kFailed, "/APN="},
      {"a failed write says why", {"apnora", "/APN=fail"}, Card::Operator, "6.1", "", 1, kFailed,
       "apnora: the card answered \"AT+CGDCONT=\" with \"ERROR\"", true},
      {"--help", {"apnora", "--help"}, Card::Operator, "6.1", "", 0, UsageText(), ""},
      {"--version ends the run before any option acts", {"apnora", "/APN=x", "--version", "--help"},
       Card::Operator, "6.1", "", 0, VersionText(), ""},
      {"--version before a bad auth type", {"apnora", "--version", "/Auth=9"}, Card::Operator,
       "6.1", "", 0, VersionText(), ""},
      {"a tag's value is no request", {"apnora", "/Username=--help"}, Card::Operator, "6.1", "", 0, "",
       "", true},
      {"only a whole argument is a request", {"apnora", "x--version"}, Card::Operator, "6.1", "", 2,
       "", "unknown option 'x--version'", false, true},
  };
  // The fakes and their scopes are made inside the loop, so commands, scripted replies and devices
  // of one row never reach the next.
  for (const auto& c : cases) {
    FakeSystemServices system;
    system.version = platform::ParseWindowsVersionSetting(c.version);
    platform::SystemServices::Scope system_scope{system};
    FakeDeviceInfoSet devices;
    switch (c.card) {
      case Card::None:
        break;
      case Card::Operator:
        devices.Add(DeviceClass::Ports,
                    FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Korvex Card - PC UI Interface (COM5)"));
        break;
      case Card::OtherOperator:
        // Same vendor number and port name as the operator's card; only the product number
        // differs, and that alone must lead to the other message.
        devices.Add(DeviceClass::Ports,
                    FakeDeviceInfoSet::UsbPort(0x1209, 0x4B99, 2, "Korvex Card - PC UI Interface (COM5)"));
        break;
      case Card::EnumerationFails:
        // nullopt says that listing the devices failed, unlike a list that is merely empty.
        devices.Set(DeviceClass::Ports, std::nullopt);
        break;
    }
    platform::DeviceInfoSet::Scope devices_scope{devices};
    // The old values matter: a run that gives only a password must write back type 2 and "user"
    // from here.
    EngineATService at(CardWithContext16("old", 2, "pw", "user"));
    // Keyed by the exact command, so only the row with /APN=fail meets this refusal.
    at.replies["AT+CGDCONT=16,\"IP\",\"fail\",\"\",0,0"] = {0, "ERROR\r\n"};
    ScopedATService at_scope{at};
    CapturedStream out, err, in(c.input);

    CTavoliAPNApp app;
    // Set before InitInstance, as everything the run prints or reads has to go through the
    // captures.
    app.SetStreams(out.get(), err.get(), in.get());
    // The dialog releases the process-wide AT service as it ends: it gets one of its own
    // to delete, and the case's comes back afterwards.
    const bool dialog = c.dialog;
    // "at" is a local object and must never be deleted. In the other rows the pointer stays on it,
    // which is how at.commands sees what the run sent.
    if (dialog) g_pATService = new FakeATService();
    EXPECT_EQ(app.InitInstance(c.args), c.status) << c.name;
    if (dialog) g_pATService = &at;
    EXPECT_EQ(out.Text(), c.printed) << c.name;
    std::string e = err.Text();
    if (c.err_has.empty()) {
      EXPECT_EQ(e, "") << c.name;
    } else {
      EXPECT_NE(e.find(c.err_has), std::string::npos) << c.name << ": " << e;
      // Exactly one line end: the reason must be a single line, whatever the rest of its wording.
      EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << c.name << ": " << e;
    }
    EXPECT_EQ(!at.commands.empty(), c.card_touched) << c.name;
    // Only this row shows that the line's end is cut off: "fromstdin\n" was typed, "fromstdin" is
    // written.
    if (std::string(c.name) == "password from standard input") {
      // The reads, the authentication write (the context is left as the card holds it),
      // the read-back, the restart.
      ASSERT_EQ(at.commands.size(), 6u);
      // The password stands before the user name in this command. Type 2 and "user" come from the
      // card's stored entry; the password alone is new.
      EXPECT_EQ(at.commands[2], "AT^AUTHDATA=16,2,\"\",\"fromstdin\",\"user\"");
    }
  }
}

// The version is changed between calls and a new app is made each time, so no device object chosen
// for an earlier version can be returned again.
TEST(TavoliAPNApp, DeviceObjectByOsType) {
  FakeSystemServices system;
  platform::SystemServices::Scope scope{system};
  system.version = platform::ParseWindowsVersionSetting("6.1");
  // The temporary app lives until the whole expression is evaluated, so the device is examined
  // while its app still exists.
  EXPECT_NE(dynamic_cast<CComDev*>(CTavoliAPNApp().GetDevice()), nullptr);
  system.version = platform::ParseWindowsVersionSetting("6.2");
  EXPECT_NE(dynamic_cast<CMBNDev*>(CTavoliAPNApp().GetDevice()), nullptr);
  system.version = platform::ParseWindowsVersionSetting("6.0");
  // 6.0 belongs to neither kind of card, and callers must be ready for a null device.
  EXPECT_EQ(CTavoliAPNApp().GetDevice(), nullptr);
}

}  // namespace
