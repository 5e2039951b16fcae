// The main dialog's handlers on the headless window, with the card played by the simulated
// card's interpreter (scripted answers where a case needs them) and the machine's devices
// by injected lists.
#include "app/TavoliAPNDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineATService.h"
#include "FakeDeviceInfoSet.h"
#include "FakeDeviceMonitor.h"
#include "FakeServiceControl.h"
#include "FakeSystemServices.h"
#include "app/AboutDlg.h"
#include "app/DialogMode.h"
#include "app/DialogText.h"
#include "app/MessageCode.h"
#include "app/Messages.h"
#include "apn/ChangeSequence.h"
#include "platform/CodePage.h"
#include "platform/Timing.h"
#include "ui/WindowModule.h"
#include "ui/headless/HeadlessWindow.h"

namespace {

using Dlg = CTavoliAPNDlg;
using ui::HeadlessWindow;

const std::string kContextRead = "AT+CGDCONT?";
const std::string kAuthRead = "AT^AUTHDATA?";
const std::string kSimFailure = "+CME ERROR: SIM failure\r\n";

std::u16string Msg(int code) { return GetMessageText(code); }

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    system.version = platform::ParseWindowsVersionSetting("6.1");
    devices.Add(platform::DeviceClass::Ports,
                FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Korvex Card - PC UI Interface (COM5)"));
  }
  ~DialogTest() override { Destroy(); }

  void Open() {
    dialog = std::make_unique<Dlg>();
    window = std::make_unique<HeadlessWindow>(*dialog);
    window->Create();
  }
  // The dialog releases the process-wide AT service as it goes: keep the fake out of it.
  void Destroy() {
    window.reset();
    g_pATService = nullptr;
    dialog.reset();
    g_pATService = &at;
  }
  std::vector<std::string> Writes() const {
    std::vector<std::string> w;
    for (const auto& c : at.commands)
      if (c.find('=') != std::string::npos || c == "AT^RESET") w.push_back(c);
    return w;
  }
  std::vector<std::u16string> Log() const { return window->ListLines(Dlg::IDC_LOG); }
  // A USB device at `path` arrives or leaves (the card's USB device by default).
  void DeviceEvent(ui::WPARAM event, const std::string& path = FakeDeviceInfoSet::kCardUsbPath) {
    const ui::DeviceBroadcast broadcast{path.c_str()};
    window->Send(ui::WM_DEVICECHANGE, event, reinterpret_cast<ui::LPARAM>(&broadcast));
  }
  bool InputEnabled() const {
    for (int id : {Dlg::IDC_APN, Dlg::IDC_USERNAME, Dlg::IDC_PASSWORD, Dlg::IDC_AUTH, Dlg::IDC_READ,
                   Dlg::IDC_MODIFY, Dlg::IDC_DEFAULT})
      if (!window->IsItemEnabled(id)) return false;
    return true;
  }
  void TypeSettings(const std::u16string& apn, const std::u16string& user,
                    const std::u16string& password, const std::u16string& auth) {
    window->Type(Dlg::IDC_APN, apn);
    window->Type(Dlg::IDC_USERNAME, user);
    window->Type(Dlg::IDC_PASSWORD, password);
    window->Type(Dlg::IDC_AUTH, auth);
  }

  FakeSystemServices system;
  platform::SystemServices::Scope system_scope{system};
  FakeDeviceInfoSet devices;
  platform::DeviceInfoSet::Scope devices_scope{devices};
  FakeDeviceMonitor monitor;
  platform::DeviceMonitor::Scope monitor_scope{monitor};
  FakeServiceControl services;
  platform::ServiceControl::Scope services_scope{services};
  // The factory's card: context 16 "tavoli.jp", PAP with "user@tavoli" and "tavoli".
  EngineATService at;
  ScopedATService at_scope{at};
  platform::ScopedTimeScale fast{0.001};
  std::unique_ptr<Dlg> dialog;
  std::unique_ptr<HeadlessWindow> window;
};

TEST_F(DialogTest, OpensWithTheCardsSettingsShownAndTheJapaneseLabels) {
  Open();
  EXPECT_EQ(dialog->Template().caption, u"APN 設定ツール");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS_CAPTION), u"デバイス状態:");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN_CAPTION), u"APN :");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_USERNAME_CAPTION), u"ユーザー名:");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_PASSWORD_CAPTION), u"パスワード:");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_AUTH_CAPTION), u"認証タイプ:");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_READ), u"表示");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_MODIFY), u"変更");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_DEFAULT), u"初期設定");
  EXPECT_EQ(window->Item(Dlg::IDC_AUTH).items,
            (std::vector<std::u16string>{u"なし", u"PAP", u"CHAP"}));
  for (int id : {Dlg::IDC_APN, Dlg::IDC_USERNAME, Dlg::IDC_PASSWORD})
    EXPECT_EQ(window->Item(id).limit, -1) << "nothing is cut where the user cannot see it";
  // The friendly name has text before the port's own name.
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), u"PC UI Interface (/dev/ttyUSB2)");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"tavoli.jp");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_USERNAME), u"user@tavoli");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_PASSWORD), u"tavoli");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_AUTH), u"PAP");
  EXPECT_TRUE(InputEnabled());
  EXPECT_TRUE(window->Registered());
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(at.opened_names.at(0), u"Korvex Card - PC UI Interface (COM5)");
}

TEST_F(DialogTest, ModifyRefusesWhatCannotBeWrittenWithItsReasonAndWritesTheRest) {
  const std::u16string long_text(43, u'あ');  // 43 characters, 129 bytes
  const std::u16string pasted(200, u'a');
  const std::u16string refused = u"変更に失敗しました。";
  struct Case {
    const char* name;
    std::u16string apn, user, password, auth;
    std::vector<std::u16string> log;
    std::vector<std::string> writes;
  } cases[] = {
      {"empty combo text", u"a", u"u", u"p", u"", {Msg(22)}, {}},
      {"typed combo text that names no item", u"a", u"u", u"p", u"PAPX", {Msg(22)}, {}},
      {"blanks around the APN are not written", u"  new.apn\t", u" u ", u"p", u"CHAP", {Msg(18), Msg(17)},
       {"AT+CGDCONT=16,\"IP\",\"new.apn\",\"\",0,0", "AT^AUTHDATA=16,2,\"\",\"p\",\"u\"",
        "AT^RESET"}},
      {"typed item name selects it; an empty APN is the network's default", u"", u"", u"", u"なし",
       {Msg(18), Msg(17)},
       {"AT+CGDCONT=16,\"IP\",\"\",\"\",0,0", "AT^AUTHDATA=16,0,\"\",\"\",\"\"", "AT^RESET"}},
      {"double quote in the APN", u"a\",\"IPV6", u"u", u"p", u"PAP",
       {refused + u"APNに使えない文字があります（英数字・ハイフン・ピリオドのみ）"}, {}},
      {"double quote in the user name", u"a", u"u\"", u"p", u"PAP", {refused + u"ユーザー名に二重引用符（\"）は使えません"}, {}},
      {"control character", u"a", u"u\x01", u"p", u"PAP", {refused + u"ユーザー名に改行などの制御文字は使えません"}, {}},
      {"backslash", u"a", u"u", u"p\\", u"PAP", {refused + u"パスワードにバックスラッシュ（\\）は使えません"}, {}},
      {"Japanese APN", u"インターネット", u"u", u"p", u"PAP",
       {refused + u"APNに使えない文字があります（英数字・ハイフン・ピリオドのみ）"}, {}},
      {"128 bytes or more after conversion", u"a", long_text, u"p", u"PAP",
       {refused + u"ユーザー名が長すぎます（129バイト、最大127バイト）"}, {}},
      {"a pasted 200-character APN is refused whole", pasted, u"u", u"p", u"PAP",
       {refused + u"APNが長すぎます（200文字、最大99文字）"}, {}},
      {"empty label", u"a..b", u"u", u"p", u"PAP", {refused + u"APNのピリオドの前後が空です"}, {}},
      {"unpaired surrogate", u"a", std::u16string(1, char16_t(0xD800)), u"p", u"PAP",
       {refused + u"ユーザー名を文字として読み取れません"}, {}},
  };
  for (const auto& c : cases) {
    Open();
    at.commands.clear();
    TypeSettings(c.apn, c.user, c.password, c.auth);
    window->Click(Dlg::IDC_MODIFY);
    EXPECT_EQ(Log(), c.log) << c.name;
    EXPECT_EQ(Writes(), c.writes) << c.name;
    EXPECT_EQ(InputEnabled(), c.writes.empty()) << c.name;
    EXPECT_EQ(dialog->ModifyPending(), !c.writes.empty()) << c.name;
    // What was typed stays, whole, for the user to mend.
    if (c.writes.empty()) EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), c.apn) << c.name;
    Destroy();
  }
}

TEST_F(DialogTest, ModifyOrDefaultRefusedByTheCard) {
  struct Case {
    const char* name;
    int button;
    std::string refused;  // the write the card refuses
    std::string answer;
    int logged;
    bool context_restored;
    std::u16string reason;  // logged behind the message, as the command line prints it
  } cases[] = {
      {"Modify, SIM failure on the auth entry", Dlg::IDC_MODIFY, "AT^AUTHDATA=", kSimFailure, 16,
       true, u"the card reports a SIM failure: \"+CME ERROR: SIM failure\""},
      {"Modify, context refused", Dlg::IDC_MODIFY, "AT+CGDCONT=", "ERROR\r\n", 11, false,
       u"the card answered \"AT+CGDCONT=\" with \"ERROR\""},
      {"Default, SIM failure", Dlg::IDC_DEFAULT, "AT^AUTHDATA=", kSimFailure, 16, true,
       u"the card reports a SIM failure: \"+CME ERROR: SIM failure\""},
      {"Default, auth entry refused", Dlg::IDC_DEFAULT, "AT^AUTHDATA=", "ERROR\r\n", 9, true,
       u"the card answered \"AT^AUTHDATA=\" with \"ERROR\""},
  };
  for (const auto& c : cases) {
    Open();
    TypeSettings(u"x.apn", u"u", u"p", u"PAP");
    at.commands.clear();
    const std::string context = c.button == Dlg::IDC_MODIFY
                                    ? "AT+CGDCONT=16,\"IP\",\"x.apn\",\"\",0,0"
                                    : "AT+CGDCONT=16,\"IP\",\"internet.tavoli.jp\",\"\",0,0";
    const std::string auth = c.button == Dlg::IDC_MODIFY ? "AT^AUTHDATA=16,1,\"\",\"p\",\"u\""
                                                         : "AT^AUTHDATA=16,0,\"\",\"\",\"\"";
    at.replies[c.refused == "AT+CGDCONT=" ? context : auth] = {0, c.answer};
    window->Click(c.button);
    EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(c.logged), c.reason})) << c.name;
    std::vector<std::string> writes = Writes();
    ASSERT_FALSE(writes.empty()) << c.name;
    EXPECT_EQ(writes.front(), context) << c.name;
    // The card keeps the context it had, not a new APN beside the old password.
    if (c.context_restored) {
      EXPECT_EQ(writes.back(), "AT+CGDCONT=16,\"IP\",\"tavoli.jp\",\"\",0,0") << c.name;
    }
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "AT^RESET"), 0) << c.name;
    EXPECT_TRUE(InputEnabled()) << c.name;
    Destroy();
  }
}

// A stored value the card reported but that cannot go back to it (a control character in
// its address, which the dialog does not show) fails Modify and Default before anything is
// written, each followed by the reason the command line states too (CommandLine_test).
TEST_F(DialogTest, AStoredValueThatCannotBeWrittenBackFailsWithItsReason) {
  at.replies[kContextRead] = {0, "+CGDCONT: 16,\"IP\",\"tavoli.jp\",\"0.0.0.\x01\",0,0\r\nOK\r\n"};
  Open();
  EXPECT_TRUE(Log().empty());
  at.commands.clear();
  window->Click(Dlg::IDC_MODIFY);
  window->Click(Dlg::IDC_DEFAULT);
  const std::u16string reason = Msg(kMsgStoredUnsendable) + u"（pdp_addr）";
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(11), reason, Msg(9), reason}));
  ChangeRefusal refusal;
  refusal.problem = ChangeProblem::UnsendableStored;
  refusal.stored = "pdp_addr";
  EXPECT_EQ(GetChangeRefusalText(refusal), reason);
  EXPECT_NE(RefusalLine(refusal).find("pdp_addr"), std::string::npos);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(InputEnabled());
}

// A write the card took only in part, and would not take back, is followed in the message
// list by what the card now holds, never its password.
TEST_F(DialogTest, WhatACardLeftHalfWrittenHoldsIsToldInTheMessageList) {
  Open();
  TypeSettings(u"x.apn", u"u", u"p", u"PAP");
  at.replies["AT^AUTHDATA=16,1,\"\",\"p\",\"u\""] = {0, "ERROR\r\n"};
  at.replies["AT+CGDCONT=16,\"IP\",\"tavoli.jp\",\"\",0,0"] = {0, "ERROR\r\n"};
  window->Click(Dlg::IDC_MODIFY);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{
                       Msg(11), u"the card answered \"AT^AUTHDATA=\" with \"ERROR\"",
                       u"the card now holds: context 16 type \"IP\" APN \"x.apn\"; authentication "
                       u"type 1 user name \"user@tavoli\" password earlier"}));
}

TEST_F(DialogTest, DefaultIgnoresTheEditsAndTheRestartShowsTheDefaults) {
  Open();
  TypeSettings(u"typed.apn", u"typed", u"typed", u"CHAP");
  at.commands.clear();
  window->Click(Dlg::IDC_DEFAULT);
  EXPECT_EQ(Writes(), (std::vector<std::string>{
                          "AT+CGDCONT=16,\"IP\",\"internet.tavoli.jp\",\"\",0,0",
                          "AT^AUTHDATA=16,0,\"\",\"\",\"\"", "AT^RESET"}));
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(19), Msg(17)}));
  EXPECT_FALSE(InputEnabled());

  // The card leaves and comes back with what it stored.
  at.replies[kContextRead] = {0, "+CGDCONT: 16,\"IP\",\"internet.tavoli.jp\",\"0.0.0.0\",0,0\r\nOK\r\n"};
  at.replies[kAuthRead] = {0, "^AUTHDATA: 16,0,\"\",\"\",\"\"\r\nOK\r\n"};
  DeviceEvent(ui::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(at.device_events, std::vector<int>{1});
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(3));
  DeviceEvent(ui::DBT_DEVICEARRIVAL);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(19), Msg(17), Msg(14), Msg(21)}));
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"internet.tavoli.jp");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_USERNAME), u"");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_PASSWORD), u"");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_AUTH), u"なし");
  EXPECT_TRUE(InputEnabled());
  EXPECT_FALSE(dialog->DefaultPending());
  // The newest line is the one selected, so in view.
  EXPECT_EQ(window->Item(Dlg::IDC_LOG).selection, 3);
}

// Wherever the card reports the SIM failure, the SIM message says so: at start, on Read,
// and on Modify and Default after a read that failed for it (nothing is written then).
TEST_F(DialogTest, TheSimFailureIsSaidWhereverTheCardReportsIt) {
  at.replies[kAuthRead] = {0, kSimFailure};
  Open();
  // Each message with its reason behind it: the read's own, or the read's under a refused
  // write.
  const std::u16string read = u"the card reports a SIM failure: \"+CME ERROR: SIM failure\"";
  const std::u16string write = u"the card's settings were not read whole: " + read;
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(16), read}));
  window->Type(Dlg::IDC_APN, u"edited");
  window->Type(Dlg::IDC_AUTH, u"PAP");
  at.commands.clear();
  for (int id : {Dlg::IDC_READ, Dlg::IDC_MODIFY, Dlg::IDC_DEFAULT}) window->Click(id);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(16), read, Msg(16), read, Msg(16), write,
                                                Msg(16), write}));
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"edited") << "a failed read keeps the edits";
  EXPECT_TRUE(Writes().empty());
}

TEST_F(DialogTest, AFailedReadIsNeverFollowedByAWriteOfWhatItLeft) {
  Open();
  at.replies[kContextRead] = {0, "ERROR\r\n"};
  window->Click(Dlg::IDC_READ);
  at.commands.clear();
  TypeSettings(u"a", u"u", u"p", u"PAP");
  window->Click(Dlg::IDC_MODIFY);
  window->Click(Dlg::IDC_DEFAULT);
  const std::u16string read = u"the card answered \"AT+CGDCONT?\" with \"ERROR\"";
  const std::u16string write = u"the card's settings were not read whole: " + read;
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(13), read, Msg(11), write, Msg(9), write}));
  EXPECT_TRUE(Writes().empty());

  // A whole read makes writing possible again.
  at.replies.erase(kContextRead);
  window->Click(Dlg::IDC_READ);
  EXPECT_EQ(Log().back(), Msg(12));
  window->Type(Dlg::IDC_APN, u"again");
  window->Click(Dlg::IDC_MODIFY);
  EXPECT_EQ(Writes().front(), "AT+CGDCONT=16,\"IP\",\"again\",\"\",0,0");
}

// A user name a Japanese Windows program left in Shift_JIS, or in bytes no code page
// decodes: read like any other, shown decoded or escaped, and written back byte for byte
// while its edit is left alone.
TEST_F(DialogTest, CardTextsThatAreNotUtf8AreShownDecodedAndGoBackAsTheyCame) {
  const std::string sjis = "\x83\x65\x83\x58\x83\x67";  // テスト
  struct Case {
    const char* name;
    std::string stored;
    std::u16string shown;
    std::u16string apn;  // a new one each time: a context left as the card holds it is not sent
  } cases[] = {
      {"Shift_JIS", sjis, u"テスト", u"new.apn"},
      {"neither UTF-8 nor CP932", "\xff\xfe", u"\\xff\\xfe", u"other.apn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    at.replies[kAuthRead] = {0, "^AUTHDATA: 16,1,\"p\",\"" + c.stored + "\",\"\"\r\nOK\r\n"};
    Open();
    EXPECT_EQ(window->GetItemText(Dlg::IDC_USERNAME), c.shown);
    window->Click(Dlg::IDC_READ);
    EXPECT_EQ(Log(), std::vector<std::u16string>{Msg(12)});
    at.commands.clear();
    window->Type(Dlg::IDC_APN, c.apn);
    window->Click(Dlg::IDC_MODIFY);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"AT+CGDCONT=16,\"IP\",\"" + WideToAnsi(c.apn) + "\",\"\",0,0",
                                                  "AT^AUTHDATA=16,1,\"\",\"p\",\"" + c.stored + "\"", "AT^RESET"}));
    Destroy();
  }

  // Edited, the user name is what was typed, in UTF-8.
  at.replies[kAuthRead] = {0, "^AUTHDATA: 16,1,\"p\",\"" + sjis + "\",\"\"\r\nOK\r\n"};
  Open();
  at.commands.clear();
  window->Type(Dlg::IDC_USERNAME, u"テスト2");
  window->Click(Dlg::IDC_MODIFY);
  // The context is left as the card holds it, so the authentication write comes first.
  EXPECT_EQ(Writes().at(0), "AT^AUTHDATA=16,1,\"\",\"p\",\"テスト2\"");
}

TEST_F(DialogTest, ATypeOutsideTheChoicesLeavesTheComboEmpty) {
  Open();
  // A type outside the choices leaves the combo empty: Modify asks for one.
  at.replies[kAuthRead] = {0, "^AUTHDATA: 16,7,\"\",\"p\",\"u\"\r\nOK\r\n"};
  window->Click(Dlg::IDC_READ);
  EXPECT_EQ(window->GetItemText(Dlg::IDC_AUTH), u"");
  window->Click(Dlg::IDC_MODIFY);
  EXPECT_EQ(Log().back(), Msg(22));
}

TEST_F(DialogTest, WithoutADeviceObjectTheButtonsSayTheyFailedAndTouchNothing) {
  system.version = platform::ParseWindowsVersionSetting("6.0");
  Open();
  TypeSettings(u"a", u"u", u"p", u"PAP");
  for (int id : {Dlg::IDC_READ, Dlg::IDC_MODIFY, Dlg::IDC_DEFAULT}) window->Click(id);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(13), Msg(11), Msg(9)}));
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), u"Can't find device.");
  EXPECT_TRUE(at.commands.empty());
}

// Only the card's own arrival and removal count; a mouse plugged beside it is nothing.
TEST_F(DialogTest, ArrivalsAndRemovalsAreJudgedByTheDevice) {
  const std::string mouse = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
  const std::string card_sibling = std::string(FakeDeviceInfoSet::kCardUsbPath) + "0";  // 1-20
  Open();
  const std::size_t reads = at.commands.size();
  for (const std::string& other : {mouse, card_sibling, std::string()}) {
    DeviceEvent(ui::DBT_DEVICEARRIVAL, other);
    DeviceEvent(ui::DBT_DEVICEREMOVECOMPLETE, other);
  }
  window->Send(ui::WM_DEVICECHANGE, ui::DBT_DEVICEREMOVECOMPLETE, 0);  // no device data
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(InputEnabled());
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), u"PC UI Interface (/dev/ttyUSB2)");
  EXPECT_EQ(at.commands.size(), reads);
  EXPECT_TRUE(at.device_events.empty());

  // The card's first arrival re-detects; a second one without a removal is ignored.
  DeviceEvent(ui::DBT_DEVICEARRIVAL);
  DeviceEvent(ui::DBT_DEVICEARRIVAL);
  EXPECT_EQ(Log(), std::vector<std::u16string>{Msg(14)});
  EXPECT_EQ(at.commands.size(), reads + 2);  // one re-detection's reads

  // The card's removal releases the channel and disables the input until it is back;
  // a mouse arriving meanwhile does not bring it back.
  DeviceEvent(ui::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_FALSE(InputEnabled());
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(3));
  window->Click(Dlg::IDC_MODIFY);  // disabled: no handler runs
  window->Send(ui::WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0);
  DeviceEvent(ui::DBT_DEVICEARRIVAL, mouse);
  EXPECT_FALSE(InputEnabled());
  EXPECT_EQ(Log().size(), 1u);
  DeviceEvent(ui::DBT_DEVICEARRIVAL);
  EXPECT_TRUE(InputEnabled());
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(14), Msg(14)}));
}

// Before any card was found every arrival may be one: it is looked for without a word.
TEST_F(DialogTest, WithoutACardAnyArrivalLooksForOneQuietly) {
  devices.Set(platform::DeviceClass::Ports, FakeDeviceInfoSet::Records{});
  Open();
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(3));
  DeviceEvent(ui::DBT_DEVICEARRIVAL, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(3));
  devices.Add(platform::DeviceClass::Ports,
              FakeDeviceInfoSet::UsbPort(0x1209, 0x4B10, 2, "Korvex Card - PC UI Interface (COM5)"));
  DeviceEvent(ui::DBT_DEVICEARRIVAL);
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"tavoli.jp");
  EXPECT_TRUE(InputEnabled());
  EXPECT_TRUE(Log().empty());
}

TEST_F(DialogTest, ADetectionAfterAFailedResetStillReportsTheModify) {
  Open();
  at.replies["AT^RESET"] = {0, "ERROR\r\n"};
  window->Type(Dlg::IDC_APN, u"r");
  window->Click(Dlg::IDC_MODIFY);
  const std::u16string refused = u"the card answered \"AT^RESET\" with \"ERROR\"";
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(18), Msg(15), refused}));
  EXPECT_TRUE(dialog->ModifyPending());
  EXPECT_TRUE(InputEnabled());
  DeviceEvent(ui::DBT_DEVICEARRIVAL);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(18), Msg(15), refused, Msg(14), Msg(20)}));
  EXPECT_FALSE(dialog->ModifyPending());
}

TEST_F(DialogTest, DetectionWithoutTheOperatorsCard) {
  struct Case {
    const char* name;
    std::uint32_t vid, pid;
    int status;
  } cases[] = {{"no card at all", 0, 0, 3}, {"only another operator's card", 0x1209, 0x4B99, 4}};
  for (const auto& c : cases) {
    devices.Set(platform::DeviceClass::Ports, FakeDeviceInfoSet::Records{});
    if (c.vid)
      devices.Add(platform::DeviceClass::Ports,
                  FakeDeviceInfoSet::UsbPort(c.vid, c.pid, 2, "Other - PC UI Interface (COM9)"));
    Open();
    EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(c.status)) << c.name;
    EXPECT_FALSE(InputEnabled()) << c.name;
    EXPECT_TRUE(at.commands.empty()) << c.name;
    Destroy();
  }
}

// On the MBIM path the card is the network function among all classes, named in full
// in the status line; without one the status says so and the inputs stay off.
TEST_F(DialogTest, DetectionOnTheMbimPath) {
  system.version = platform::ParseWindowsVersionSetting("6.2");
  devices.Add(platform::DeviceClass::AllClasses,
              FakeDeviceInfoSet::UsbPort(0x1D50, 0x61A0, 4, "Korvex Mobile Broadband", "wmbclass"));
  Open();
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), u"Korvex Mobile Broadband");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"tavoli.jp");
  EXPECT_TRUE(InputEnabled());
  EXPECT_EQ(at.opened_names.at(0), u"Korvex Mobile Broadband");
  Destroy();

  devices.Set(platform::DeviceClass::AllClasses, FakeDeviceInfoSet::Records{});
  at.commands.clear();
  Open();
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(3));
  EXPECT_FALSE(InputEnabled());
  EXPECT_TRUE(at.commands.empty());
}

// The card's name in the status line is shown escaped: an escape sequence, a C1 CSI and
// DEL from the device never reach the window raw.
TEST_F(DialogTest, TheStatusLineShowsADevicesNameEscaped) {
  system.version = platform::ParseWindowsVersionSetting("6.2");
  devices.Add(platform::DeviceClass::AllClasses,
              FakeDeviceInfoSet::UsbPort(0x1D50, 0x61A0, 4, "Korvex\x1b[2J\xC2\x9B" "31m\x7f Broadband", "wmbclass"));
  Open();
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), u"Korvex\\x1b[2J\\u009b31m\\x7f Broadband");
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"tavoli.jp");
}

// Only Read can be pressed: it tries the port again once the user has freed it.
TEST_F(DialogTest, HeldPortWithoutThePortSharingServiceSaysTheReadFailed) {
  at.open_result = false;
  Open();
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), u"PC UI Interface (/dev/ttyUSB2)");
  // A service that tells no reason still leaves one under the message.
  const std::u16string why = u"the AT channel to the card did not open";
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(13), why}));
  EXPECT_FALSE(InputEnabled());
  EXPECT_TRUE(window->IsItemEnabled(Dlg::IDC_READ));
  EXPECT_EQ(at.opened_names.size(), 1u);
  at.open_result = true;
  window->Click(Dlg::IDC_READ);
  EXPECT_EQ(Log(), (std::vector<std::u16string>{Msg(13), why, Msg(12)}));
  EXPECT_TRUE(InputEnabled());
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"tavoli.jp");
}

// The window is on the screen before the card is looked for: until then it says what it
// does and nothing can be pressed; the card's work shows the busy pointer, undone after.
TEST_F(DialogTest, TheCardIsLookedForOnceTheWindowIsShown) {
  dialog = std::make_unique<Dlg>();
  window = std::make_unique<HeadlessWindow>(*dialog);
  window->Create(false);
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(23));
  EXPECT_FALSE(window->IsItemEnabled(Dlg::IDC_READ));
  EXPECT_TRUE(at.commands.empty());
  window->Send(ui::WM_SHOWWINDOW, 1, 0);
  EXPECT_EQ(window->GetItemText(Dlg::IDC_APN), u"tavoli.jp");
  EXPECT_TRUE(InputEnabled());
  const std::size_t commands = at.commands.size();
  window->Send(ui::WM_SHOWWINDOW, 1, 0);
  EXPECT_EQ(at.commands.size(), commands) << "once";
  EXPECT_EQ(window->busy_depth, 0);
}

// The simulated card, with the commands that start with `gate` held unanswered until
// the test lets them through or the exchange is cut (the card's line taken as gone).
class GatedATService : public EngineATService {
 public:
  std::string gate = "AT";
  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_cut) return AT_NO_TRANSPORT;
      if (std::string(command).rfind(gate, 0) == 0 && !m_open) {
        held.emplace_back(command);
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open || m_cut; });
        if (!m_open) return AT_GONE;
      }
    }
    return EngineATService::SendATCommand(command, answer, length, timeout_ms);
  }
  void OnDeviceEvent(int event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    device_events.push_back(event);
    m_cut = true;
    m_cv.notify_all();
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !held.empty(); });
  }
  void Let() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  std::vector<std::string> held;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false, m_cut = false;
};

// A card that answers nothing: the window is live and busy at once (nothing to press, the
// busy pointer, the status saying what it waits for), a second job is refused, and the
// window closes at once, cutting the waiting exchange short.
TEST_F(DialogTest, ASilentCardKeepsTheWindowBusyNotBlockedAndItClosesAtOnce) {
  GatedATService silent;
  ScopedATService scope{silent};
  dialog = std::make_unique<Dlg>();
  window = std::make_unique<HeadlessWindow>(*dialog);
  window->wait_while_busy = false;
  window->Create();
  silent.WaitHeld();
  EXPECT_TRUE(dialog->CardBusy());
  EXPECT_EQ(window->busy_depth, 1);
  EXPECT_EQ(window->GetItemText(Dlg::IDC_STATUS), Msg(23));
  EXPECT_FALSE(window->IsItemEnabled(Dlg::IDC_READ));
  dialog->OnRead();  // as if pressed anyway: one job at a time
  const auto start = std::chrono::steady_clock::now();
  window->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(silent.device_events, std::vector<int>{1});
  EXPECT_EQ(silent.held, std::vector<std::string>{kContextRead});
  EXPECT_EQ(window->busy_depth, 0);
  window.reset();
  g_pATService = nullptr;
  dialog.reset();
  g_pATService = &at;
}

// Closed while Modify writes: the write, its read-back and its putting back are not cut;
// the restart is not begun, and the card holds what the writer left.
TEST_F(DialogTest, ClosedDuringAWriteTheWriteEndsWholeAndNoRestartFollows) {
  GatedATService card;
  ScopedATService scope{card};
  card.gate = "AT+CGDCONT=";
  Open();
  window->wait_while_busy = false;
  window->Type(Dlg::IDC_APN, u"closing.apn");
  window->Type(Dlg::IDC_AUTH, u"PAP");
  window->Click(Dlg::IDC_MODIFY);
  card.WaitHeld();
  std::thread let([&card] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    card.Let();
  });
  window->Close();
  let.join();
  // Written whole and read back, then nothing more.
  const auto& contexts = card.engine.Settings().contexts;
  const auto context16 = std::find_if(contexts.begin(), contexts.end(), [](const auto& c) { return c.cid == 16; });
  ASSERT_NE(context16, contexts.end());
  EXPECT_EQ(context16->apn, "closing.apn");
  const auto auth_write = std::find_if(card.commands.begin(), card.commands.end(),
                                       [](const std::string& c) { return c.rfind("AT^AUTHDATA=", 0) == 0; });
  ASSERT_NE(auth_write, card.commands.end());
  EXPECT_NE(std::find(auth_write, card.commands.end(), kContextRead), card.commands.end()) << "read back";
  EXPECT_EQ(std::count(card.commands.begin(), card.commands.end(), "AT^RESET"), 0);
  window.reset();
  g_pATService = nullptr;
  dialog.reset();
  g_pATService = &at;
}

TEST_F(DialogTest, HeldPortWithTheServiceRunningThatRefusesIsStoppedAndOpenedAgain) {
  at.open_result = false;
  services.services["CommService"] = {};
  Open();
  // The service runs but no pipe answers: it is stopped, and the port tried once more.
  EXPECT_EQ(services.services["CommService"].stopCalls, 1);
  EXPECT_EQ(at.opened_names.size(), 2u);
}

TEST_F(DialogTest, UsbDeviceEventsReachTheDialogThroughTheMonitor) {
  Open();
  monitor.Notify({"add", "tty", "", "/sys/x", "/dev/ttyUSB9"});
  monitor.Notify({"add", "usb", "usb_interface", "/sys/y", ""});
  window->PumpDeviceNotifications();
  EXPECT_TRUE(Log().empty());
  monitor.Notify({"remove", "usb", "usb_device", "/sys/z", "/dev/bus/usb/001/009"});
  window->PumpDeviceNotifications();
  EXPECT_TRUE(at.device_events.empty()) << "not the card's";
  monitor.Notify({"remove", "usb", "usb_device", FakeDeviceInfoSet::kCardUsbPath, "/dev/bus/usb/001/002"});
  monitor.Notify({"add", "usb", "usb_device", FakeDeviceInfoSet::kCardUsbPath, "/dev/bus/usb/001/003"});
  window->PumpDeviceNotifications();
  EXPECT_EQ(at.device_events, std::vector<int>{1});
  EXPECT_EQ(Log(), std::vector<std::u16string>{Msg(14)});
  window->Close();
  EXPECT_FALSE(window->Registered());
}

TEST_F(DialogTest, AboutBoxOnItsCommandOnlyAndTheIconWhenMinimised) {
  Open();
  window->SysCommand(0xF060);  // another system command
  EXPECT_EQ(window->ChildrenRun(), 0);
  bool ended = false;
  window->child_driver = [&](HeadlessWindow& about) {
    EXPECT_EQ(about.GetItemText(CAboutDlg::kVersionText), u"Apnora, \nVersion " APNORA_TEST_VERSION);
    about.Click(ui::IDOK);
    ended = about.Ended();
  };
  window->SysCommand(Dlg::IDM_ABOUTBOX | 0x3);  // the low bits are the system's
  EXPECT_EQ(window->ChildrenRun(), 1);
  EXPECT_TRUE(ended);
  EXPECT_EQ(dialog->SystemMenu().at(Dlg::IDM_ABOUTBOX), u"&About Apnora");
  EXPECT_EQ(dialog->HelpCommand(), static_cast<int>(Dlg::IDM_ABOUTBOX));

  window->Send(ui::WM_PAINT, 0, 0);
  EXPECT_TRUE(window->drawn_icons.empty());
  window->SetIconic(true);
  window->Send(ui::WM_PAINT, 0, 0);
  EXPECT_EQ(window->drawn_icons, (std::vector<std::pair<int, int>>{{(674 - 32 + 1) / 2, (406 - 32 + 1) / 2}}));
}

TEST_F(DialogTest, DialogModeRunsTheDialogAndSaysWhenNoWindowCanBeShown) {
  // The dialog releases the process-wide AT service when it ends: give it one to delete.
  auto install_own_service = [&] {
    g_pATService = new EngineATService();
  };
  struct NoDisplay : ui::IWindowSystem {
    int RunModal(ui::CDialog&, ui::CDialog*) override { return ui::kNoWindow; }
  } no_display;
  // Without a window system installed the module is loaded: here there is none.
  setenv(ui::kWindowModuleSetting, "/nonexistent/apnora-dialog.so", 1);
  struct Case {
    ui::IWindowSystem* installed;
    int status;
    const char* line;
  } cases[] = {
      {nullptr, 1, "apnora: the dialog cannot be shown: /nonexistent/apnora-dialog.so: cannot open"},
      {&no_display, 1, "apnora: the dialog cannot be shown: no display"},
  };
  for (const Case& c : cases) {
    std::optional<ui::WindowSystemScope> installed;
    if (c.installed) {
      installed.emplace(*c.installed);
      install_own_service();  // without a window system no dialog is made to release it
    }
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(RunDialogMode(err), c.status) << c.line;
    std::string said(256, '\0');
    std::rewind(err);
    said.resize(std::fread(said.data(), 1, said.size(), err));
    std::fclose(err);
    EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  unsetenv(ui::kWindowModuleSetting);

  ui::HeadlessWindowSystem system_ui;
  ui::WindowSystemScope installed(system_ui);
  std::u16string shown;
  system_ui.driver = [&](HeadlessWindow& w) { shown = w.GetItemText(Dlg::IDC_APN); };
  install_own_service();
  EXPECT_EQ(RunDialogMode(nullptr), 0);
  EXPECT_EQ(g_pATService.load(), nullptr);
  g_pATService = &at;
  EXPECT_EQ(shown, u"tavoli.jp");
}

// The module's places: the setting alone, else beside the program, then its library folder.
TEST(WindowModule, IsLookedForByTheSettingElseBesideAndBelowTheProgram) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ui::WindowModuleCandidates("/x/m.so", "/usr/bin/apnora", "../lib/apnora"), V{"/x/m.so"});
  EXPECT_EQ(ui::WindowModuleCandidates("", "/usr/bin/apnora", "../lib/apnora"),
            (V{"/usr/bin/apnora-dialog.so", "/usr/bin/../lib/apnora/apnora-dialog.so"}));
  EXPECT_EQ(ui::WindowModuleCandidates(nullptr, "/apnora", "lib"), (V{"/apnora-dialog.so", "/lib/apnora-dialog.so"}));
  EXPECT_EQ(ui::WindowModuleCandidates(nullptr, "", "../lib/apnora"), V{});
}

TEST(DialogText, TrimAndStatusName) {
  EXPECT_EQ(TrimBlanks(u" \t\u3000a b\r\n"), u"a b");
  EXPECT_EQ(TrimBlanks(u"a\x01 "), u"a\x01");
  EXPECT_EQ(TrimBlanks(u"   "), u"");
  EXPECT_EQ(PortNameForStatus(u"Korvex PC UI Interface (COM3)"), u"PC UI Interface (COM3)");
  EXPECT_EQ(PortNameForStatus(u"Card (COM3)"), u"Card (COM3)");
  EXPECT_EQ(PortNameForStatus(nullptr), u"");
}

TEST(DialogText, CardNameAndTheDevicesOfTheCard) {
  EXPECT_EQ(CardNameForStatus(u"Korvex PC UI Interface (COM3)", "/dev/ttyUSB2", true), u"PC UI Interface (/dev/ttyUSB2)");
  EXPECT_EQ(CardNameForStatus(u"Korvex Mobile Broadband", "/dev/cdc-wdm0", false),
            u"Korvex Mobile Broadband (/dev/cdc-wdm0)");
  EXPECT_EQ(CardNameForStatus(u"Korvex PC UI Interface (COM3)", "", true), u"PC UI Interface (COM3)");
  const std::string card = "/sys/devices/usb1/1-2/1-2:1.2/ttyUSB2/tty/ttyUSB2";
  const struct {
    const char* event;
    bool card;
  } cases[] = {
      {"/sys/devices/usb1/1-2", true},   {"/sys/devices/usb1/1-2/", true},
      {card.c_str(), true},              {"/sys/devices/usb1/1-3", false},
      {"/sys/devices/usb1/1-20", false}, {"/sys/devices/usb1/1-2:1.2/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeviceOfCard(c.event, card), c.card) << c.event;
  EXPECT_FALSE(IsDeviceOfCard("/sys/devices/usb1/1-2", "")) << "no card known";
}

// A port that cannot be opened: the fact on the status line, and what to do in the list.
TEST(DialogText, PortRefusals) {
  using Kind = platform::PortOpenRefusal::Kind;
  const struct {
    platform::PortOpenRefusal refusal;
    const char16_t* status;
    const char16_t* advice;  // part of it
  } cases[] = {
      {{Kind::Permission, "/dev/ttyUSB2", "dialout", {}}, u"/dev/ttyUSB2を開く権限がありません",
       u"sudo usermod -aG dialout $USER"},
      {{Kind::Permission, "/dev/ttyUSB2", "", {}}, u"/dev/ttyUSB2を開く権限がありません", u"sudoで実行"},
      {{Kind::Held, "/dev/ttyUSB2", "", {{41, "minicom"}, {42, "?"}}},
       u"/dev/ttyUSB2は別のプログラムが使用中です：minicom（PID 41）、?（PID 42）", u"終了してから"},
      {{Kind::Locked, "/dev/ttyUSB2", "", {}}, u"/dev/ttyUSB2は別のユーザーのプログラムが使用中です", u"終了してから"},
      {{Kind::Other, "/dev/ttyUSB2", "", {}}, u"/dev/ttyUSB2を開けません", u"挿し直して"},
  };
  for (const auto& c : cases) {
    const PortRefusalTexts texts = PortRefusalText(c.refusal);
    EXPECT_EQ(texts.status, c.status);
    EXPECT_EQ(texts.advice.rfind(c.status, 0), 0u);
    EXPECT_NE(texts.advice.find(c.advice), std::u16string::npos) << WideToAnsi(texts.advice);
  }
  EXPECT_TRUE(PortRefusalText({}).advice.empty());
}

// ModemManager's refusals on the status line: each says in one line what happened and
// what the user can do; the wait says its bound.
TEST(DialogText, ModemManagerLines) {
  using platform::ModemManagerRefusal;
  const struct {
    ModemManagerRefusal why;
    const char16_t* advice;
  } cases[] = {
      {ModemManagerRefusal::kNotAuthorized, u"管理者として実行"},
      {ModemManagerRefusal::kNoAuthority, u"polkitd"},
      {ModemManagerRefusal::kStillProbing, u"しばらくしてから"},
      {ModemManagerRefusal::kTakenByOther, u"別のプログラム"},
      {ModemManagerRefusal::kOther, u"ModemManagerを停止"},
  };
  for (const auto& c : cases) {
    const std::u16string text = ModemManagerRefusalText(c.why);
    EXPECT_NE(text.find(c.advice), std::u16string::npos) << static_cast<int>(c.why);
    EXPECT_EQ(text.find(u'\n'), std::u16string::npos);
  }
  EXPECT_NE(ModemManagerWaitText(60).find(u"最大60秒"), std::u16string::npos);
}

}  // namespace
