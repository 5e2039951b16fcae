// The dialog of the real program, end to end: its own X server, the card plugged in with
// umockdev and served by the simulated card, real clicks and keys through XTest. The
// program's diagnostic channel (APNORA_DEBUG) tells where each control stands and what
// the window shows; the card tells what it received and stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "CardChange.h"
#include "CommServiceProcess.h"
#include "DialogProgram.h"
#include "XSession.h"
#include "tools/cardsim/CardServer.h"
#include "tools/cardsim/Latch.h"
#include "tools/cardsim/MbimCard.h"
#include "tools/cardsim/UmockdevCard.h"

using namespace cardsim;
using e2e::Program;
using e2e::ReadFile;
using e2e::Rect;

extern char** environ;

namespace {

const std::string kModifying = "設定を変更中です。しばらくお待ちください...";
const std::string kDefaulting = "初期設定中です。しばらくお待ちください...";
const std::string kRestarting = "デバイスの再起動中です。しばらくお待ちください...";
const std::string kRestarted = "デバイスの再起動が完了しました";
const std::string kModified = "APN設定を変更しました";
const std::string kDefaulted = "初期設定が完了しました";

// The program finds the stand-in service through the runtime directory it inherits; the
// directory is set before the first test, while this process has no other thread.
class RuntimeDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { TestRuntimeDir(); }
};
const auto* const kRuntimeDir = ::testing::AddGlobalTestEnvironment(new RuntimeDirEnvironment);

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The dialog on its own X server with a card in the testbed; the card itself is the
// fixture's.
class DialogSession : public ::testing::Test {
 protected:
  // Plugs the card in and serves it; after its restart the card stays away until the test
  // has tried the disabled controls.
  template <class Card>
  void Serve(Card& card, const CardIdentity& id) {
    ASSERT_TRUE(x.Ok()) << "no X server: Xvfb with XTest is needed";
    index = bed.Plug(id);
    ASSERT_GE(index, 0);
    card.SetRestartHandler([this] {
      tried_disabled.Wait(20000);
      return bed.Replug(index);
    });
    ASSERT_TRUE(card.Start(bed.PcUiMasterFd(index)));
  }
  // ready: the card's settings are expected to show (the inputs come on). `transport`: the
  // environment entry that sets (or, bare, takes away) the transport setting.
  std::unique_ptr<Program> Start(bool ready = true, const std::string& transport = "APNORA_WINDOWS_VERSION=6.1") {
    std::vector<std::string> env = bed.ChildEnvironment();
    env.push_back("DISPLAY=" + x.DisplayName());
    env.push_back("WAYLAND_DISPLAY=");
    env.push_back("GDK_BACKEND=x11");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back(transport);
    env.push_back("APNORA_DEBUG=1");
    auto program = std::make_unique<Program>(env);
    EXPECT_TRUE(program->WaitFor("ui: shown 102", 30000)) << program->Trace();
    if (!ready) return program;
    EXPECT_TRUE(program->WaitFor("ui: enable 1007 1", 10000)) << program->Trace();
    places = program->Places();
    return program;
  }
  void Save(const std::string& label) {
    const std::string path = "/tmp/apnora-" + TestName() + "-" + label + ".png";
    if (x.SaveTopWindowPng(path)) std::cout << "window saved as " << path << std::endl;
  }
  void ClickOn(int id, double fx = 0.5) {
    const Rect& r = places.at(id);
    x.Click(r.x + static_cast<int>(r.w * fx), r.y + r.h / 2);
  }
  void TypeInto(int id, const std::string& text, double fx = 0.5) {
    ClickOn(id, fx);
    x.ReplaceText(text);
  }
  // Clicks every button while the card restarts, then lets it come back.
  void TryDisabledButtons(Program& program) {
    ASSERT_TRUE(program.WaitFor("ui: enable 1007 0", 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int id : {3, 1007, 1006}) ClickOn(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tried_disabled.Open();
  }
  // Types the APN, "hanako", "s3cret" and CHAP, clicks Modify and tries the disabled buttons
  // while the card restarts; message 20 ends the run, after the three before it. Once the
  // dialog is closed: the card stores the values, restarted once (the clicks on the disabled
  // buttons did nothing), and received one write of each.
  // by_enter: Enter in the APN edit instead of a click on Modify; the focus is back in the
  // edit once the card is.
  void ModifyWithTypedValues(Program& program, LockedEngine& card, const std::string& apn, bool by_enter = false) {
    TypeInto(1002, "hanako");
    TypeInto(1003, "s3cret");
    TypeInto(1014, "CHAP", 0.3);
    TypeInto(1001, apn);
    Save("typed");
    if (by_enter)
      x.Press(XK_Return);
    else
      ClickOn(3);
    TryDisabledButtons(program);
    ASSERT_TRUE(program.WaitFor(kModified, 30000)) << program.Trace();
    EXPECT_EQ(program.LogLines(), (std::vector<std::string>{kModifying, kRestarting, kRestarted, kModified}));
    if (by_enter) EXPECT_TRUE(program.WaitFor("ui: focus 1001", 5000)) << program.Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every control drawn enabled
    Save("modified");
    ASSERT_TRUE(x.CloseTopWindow());
    EXPECT_EQ(program.WaitExit(20000), 0);

    CardSettings stored = card.Settings();
    EXPECT_EQ(stored.Context(16)->apn, apn);
    EXPECT_EQ(stored.Auth(16)->user_name, "hanako");
    EXPECT_EQ(stored.Auth(16)->password, "s3cret");
    EXPECT_EQ(stored.Auth(16)->auth_type, 2);
    EXPECT_EQ(card.Resets(), 1);
    const std::string transcript = card.Transcript();
    EXPECT_EQ(CountIn(transcript, "AT+CGDCONT="), 1) << transcript;
    EXPECT_EQ(CountIn(transcript, "AT^AUTHDATA=16,2,\"\",\"s3cret\",\"hanako\""), 1) << transcript;
  }
  // No two controls of a row overlap, and the status line ends above the APN edit.
  void ExpectNoOverlaps() {
    const Rect status = places.at(1000), apn = places.at(1001), list = places.at(1005);
    EXPECT_LE(status.y + status.h, apn.y) << "the status line runs into the APN edit";
    for (int id : {1001, 1002, 1003, 1014}) {
      const Rect r = places.at(id);
      for (int below : {1002, 1003, 1014, 1006})
        if (places.at(below).y > r.y) EXPECT_LE(r.y + r.h, places.at(below).y) << id << " over " << below;
    }
    for (int button : {1006, 3, 1007}) EXPECT_LE(places.at(button).y + places.at(button).h, list.y) << button;
  }
  int CountIn(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  e2e::XSession x;
  UmockdevCard bed;
  Latch tried_disabled;
  int index = -1;
  std::map<int, Rect> places;
};

class DialogE2E : public DialogSession {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Serve(card, CardIdentity{})); }
  void TearDown() override {
    tried_disabled.Open();
    card.Stop();
  }

  CardServer card;
};

// Another program has the card's tty open (no lock): the status line names it instead of
// a port that would read as working, and nothing reaches the card.
TEST_F(DialogE2E, APortHeldByAnotherProgramIsNamedInTheStatusLine) {
  int held = open(bed.PcUiPtyPath(index).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto program = Start(false);
  const std::string holder = "is in use by process " + std::to_string(getpid());
  EXPECT_TRUE(program->WaitFor(holder, 20000)) << program->Trace();
  EXPECT_TRUE(program->WaitFor("ui: text 1000 ", 1000));
  EXPECT_NE(program->Trace().find("ui: text 1000 /dev/ttyUSB"), std::string::npos) << program->Trace();
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
  close(held);
  EXPECT_EQ(card.Transcript(), "");
}

TEST_F(DialogE2E, StartShowsThePortAndTheCardsSettings) {
  auto program = Start();
  const std::string trace = program->Trace();
  EXPECT_NE(trace.find("ui: text 1000 PC UI Interface (/dev/ttyUSB"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ui: text 1001 tavoli.jp\n"), std::string::npos);
  EXPECT_NE(trace.find("ui: text 1002 user@tavoli\n"), std::string::npos);
  EXPECT_NE(trace.find("ui: choice 1014 1\n"), std::string::npos);
  EXPECT_EQ(trace.find("tavoli\n", trace.find("ui: text 1002 user@tavoli\n") + 20), std::string::npos)
      << "the password never reaches the diagnostics";
  EXPECT_EQ(trace.find("CRITICAL"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("WARNING"), std::string::npos) << trace;
  ExpectNoOverlaps();
  Save("settings");
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
  EXPECT_EQ(card.Resets(), 0);
}

TEST_F(DialogE2E, ModifyWithTypedValuesRestartsTheCardWhichStoresThem) {
  auto program = Start();
  ModifyWithTypedValues(*program, card, "new.apn");
}

TEST_F(DialogE2E, EnterInTheApnEditSendsWhatWasTypedAndTheFocusComesBack) {
  auto program = Start();
  ModifyWithTypedValues(*program, card, "enter.apn", true);
}

// The window follows its border: the list takes the extra space, the buttons keep their
// share of the row, nothing overlaps; it does not shrink below its first size.
TEST_F(DialogE2E, TheWindowResizesAndTheListTakesTheExtraSpace) {
  auto program = Start();
  if (std::system("test -x /usr/bin/openbox") == 0) EXPECT_TRUE(x.HasWindowManager());
  const std::map<int, Rect> first = places;
  const Rect list = first.at(1005);
  // The template's client area is about 674 x 406 pixels at this scale: on the screen still.
  ASSERT_TRUE(x.ResizeTopWindow(900, 600));
  ASSERT_TRUE(program->WaitFor("ui: arranged 102", 5000)) << program->Trace();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  places = program->Places();  // the latest of each
  EXPECT_GT(places.at(1005).w, list.w + 100);
  EXPECT_GT(places.at(1005).h, list.h + 100);
  EXPECT_GT(places.at(1001).w, first.at(1001).w + 100) << "the edits widen";
  EXPECT_GT(places.at(1007).x, first.at(1007).x + 100) << "the buttons keep their share";
  EXPECT_EQ(places.at(1010).w, first.at(1010).w) << "labels stay";
  ExpectNoOverlaps();
  Save("resized");
  ASSERT_TRUE(x.ResizeTopWindow(100, 80));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  places = program->Places();
  EXPECT_GE(places.at(1005).w, list.w) << "no smaller than its first size";
  EXPECT_GE(places.at(1005).h, list.h);
  ExpectNoOverlaps();
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
}

// Esc closes the about box (opened with F1), then the dialog.
TEST_F(DialogE2E, EscClosesTheAboutBoxAndThenTheDialog) {
  auto program = Start();
  x.Press(XK_F1);
  ASSERT_TRUE(program->WaitFor("ui: shown 100", 10000)) << program->Trace();
  Save("about");
  x.Press(XK_Escape);
  ASSERT_TRUE(program->WaitFor("ui: ended 100", 5000)) << program->Trace();
  EXPECT_EQ(program->Trace().find("ui: ended 102"), std::string::npos) << "one Esc closes one window";
  x.Press(XK_Escape);
  EXPECT_EQ(program->WaitExit(20000), 0) << program->Trace();
  EXPECT_EQ(card.Resets(), 0);
}

// A mouse plugged in and out beside the card: the dialog's events come, and nothing
// changes: no line, no status, the inputs stay on, the card is not read again.
TEST_F(DialogE2E, AnotherUsbDeviceComingAndGoingChangesNothing) {
  auto program = Start();
  const std::size_t shown = program->Trace().size();
  ASSERT_TRUE(bed.PlugOtherDevice(9));
  ASSERT_TRUE(program->WaitFor("ui: device 0 add /sys/devices/pci0000:00/0000:00:14.0/usb1/1-9", 10000))
      << program->Trace();
  bed.UnplugOtherDevice(9);
  ASSERT_TRUE(program->WaitFor("ui: device 0 remove /sys/devices/pci0000:00/0000:00:14.0/usb1/1-9", 10000))
      << program->Trace();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string after = program->Trace().substr(shown);
  EXPECT_TRUE(program->LogLines().empty()) << after;
  EXPECT_EQ(after.find("ui: enable"), std::string::npos) << after;
  EXPECT_EQ(after.find("ui: text 1000"), std::string::npos) << after;
  EXPECT_EQ(CountIn(card.Transcript(), "AT+CGDCONT?"), 1);
  // The dialog still works on the card.
  ModifyWithTypedValues(*program, card, "after.mouse");
}

// Refused values: each says why in the list, naming the field, and nothing is sent; the
// typed text stays for the user to mend.
TEST_F(DialogE2E, ARefusedValueSaysWhyAndNothingIsSent) {
  auto program = Start();
  const struct {
    int edit;
    std::string typed;
    std::string line;
  } cases[] = {
      {1001, "a..b", "変更に失敗しました。APNのピリオドの前後が空です"},
      {1001, "my_apn", "変更に失敗しました。APNに使えない文字があります（英数字・ハイフン・ピリオドのみ）"},
      {1002, "u\"x", "変更に失敗しました。ユーザー名に二重引用符（\"）は使えません"},
      {1003, "p\\w", "変更に失敗しました。パスワードにバックスラッシュ（\\）は使えません"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    TypeInto(c.edit, c.typed);
    x.Press(XK_Return);
    lines.push_back(c.line);
    ASSERT_TRUE(program->WaitFor(c.line, 5000)) << program->Trace();
    TypeInto(c.edit, c.edit == 1001 ? "tavoli.jp" : c.edit == 1002 ? "user@tavoli" : "tavoli");
  }
  Save("refused");
  EXPECT_EQ(program->LogLines(), lines);
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
  e2e::ExpectNothingWritten(card.Transcript());
}

TEST_F(DialogE2E, DefaultWritesTheOperatorsSettingsWhateverIsTyped) {
  auto program = Start();
  TypeInto(1001, "typed.apn");
  ClickOn(1007);
  TryDisabledButtons(*program);
  ASSERT_TRUE(program->WaitFor(kDefaulted, 30000)) << program->Trace();
  EXPECT_EQ(program->LogLines(),
            (std::vector<std::string>{kDefaulting, kRestarting, kRestarted, kDefaulted}));
  // The settings are shown after the completion line is logged.
  EXPECT_TRUE(program->WaitFor("ui: text 1001 internet.tavoli.jp\n", 10000)) << program->Trace();
  Save("default");
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
  CardSettings stored = card.Settings();
  EXPECT_EQ(stored.Context(16)->apn, "internet.tavoli.jp");
  EXPECT_EQ(stored.Auth(16)->user_name, "");
  EXPECT_EQ(stored.Auth(16)->password, "");
  EXPECT_EQ(stored.Auth(16)->auth_type, 0);
  EXPECT_EQ(card.Resets(), 1);
}

// The port-sharing service holds the card's port: detection asks it for the port and shows
// the card's settings; closing the dialog gives the port back, and the service holds it
// again once the program has let go of it.
TEST_F(DialogE2E, PortHeldByTheServiceIsAskedForAndGivenBackOnClose) {
  const std::string pty = bed.PcUiPtyPath(index);
  const std::string serviceErr = TestRuntimeDir() + "/commservice.err";
  std::remove(serviceErr.c_str());
  CommServiceProcess service;
  ASSERT_TRUE(service.Start({"--port", pty}, serviceErr));
  ASSERT_TRUE(service.Holds(pty));

  auto program = Start();
  const std::string trace = program->Trace();
  EXPECT_NE(trace.find("ui: text 1000 PC UI Interface (/dev/ttyUSB"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ui: text 1001 tavoli.jp\n"), std::string::npos) << trace;
  EXPECT_EQ(program->LogLines(), std::vector<std::string>{}) << "no read failure is reported";
  EXPECT_NE(ReadFile(serviceErr).find("OCCUPYBEGIN answered"), std::string::npos);
  EXPECT_FALSE(service.Holds(pty)) << "the port is handed over while the dialog uses it";
  Save("shared");

  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
  EXPECT_NE(ReadFile(serviceErr).find("OCCUPYEND answered"), std::string::npos) << ReadFile(serviceErr);
  bool heldAgain = false;
  for (int waited = 0; waited < 5000 && !(heldAgain = service.Holds(pty)); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(heldAgain) << "the service takes the port back (it still runs: the program did not stop it)";
  EXPECT_NE(card.Transcript().find("AT+CGDCONT?"), std::string::npos) << "the settings came from the card";
}

// The dialog on a card with one of the simulated card's faults.
template <Fault kFault>
class FaultyCardDialogE2E : public DialogSession {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Serve(card, CardIdentity{})); }
  void TearDown() override {
    tried_disabled.Open();
    card.Stop();
  }

  CardServer card{e2e::FaultyEngine(FactorySettings(), kFault, "")};
};

// A card whose SIM fails: the SIM message at start and on each button, nothing written.
using SimFailureDialogE2E = FaultyCardDialogE2E<Fault::SimFailure>;

TEST_F(SimFailureDialogE2E, TheSimMessageAtStartAndOnEveryButton) {
  auto program = Start();
  ASSERT_TRUE(program->WaitFor(e2e::kNoSim, 5000)) << program->Trace();
  for (int id : {1006, 3, 1007}) ClickOn(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Save("sim");
  // Each SIM message with its reason: the card's line at start and on Read, and on Modify and
  // Default that the settings were never read whole.
  const std::string sim = "the card reports a SIM failure: \"+CME ERROR: SIM failure\"";
  const std::string unread = "the card's settings were not read whole: " + sim;
  EXPECT_EQ(program->LogLines(), (std::vector<std::string>{e2e::kNoSim, sim, e2e::kNoSim, sim, e2e::kNoSim, unread,
                                                           e2e::kNoSim, unread}))
      << program->Trace();
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(20000), 0);
  e2e::ExpectNothingWritten(card.Transcript());
}

// A card that answers nothing: the window is on the screen within a second, saying that
// it looks for the card, before the card is first spoken to, and shows the busy pointer
// while it waits; the card's time-outs do not keep it: closed, it ends at once.
using SilentCardDialogE2E = FaultyCardDialogE2E<Fault::Silent>;

TEST_F(SilentCardDialogE2E, TheWindowIsShownBeforeTheCardIsSpokenToAndClosesAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  auto program = Start(false);
  ASSERT_TRUE(program->WaitFor("ui: painted 102", 5000)) << program->Trace();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the window within a second";
  ASSERT_TRUE(program->WaitFor("ui: busy 102 1", 10000)) << program->Trace();
  const std::string trace = program->Trace();
  const std::size_t looking = trace.find("ui: text 1000 デバイスを確認しています"),
                    shown = trace.find("ui: painted 102"), busy = trace.find("ui: busy 102 1");
  EXPECT_LT(looking, shown) << trace;
  EXPECT_LT(shown, busy) << trace;
  EXPECT_NE(trace.find("ui: enable 1007 0"), std::string::npos) << "nothing to press meanwhile";
  Save("busy");
  // The card is spoken to (its set-up waits unanswered), and the window still closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(program->Trace().find("ui: busy 102 0"), std::string::npos) << "still waiting on the card";
  const auto closing = std::chrono::steady_clock::now();
  ASSERT_TRUE(x.CloseTopWindow());
  EXPECT_EQ(program->WaitExit(5000), 0) << program->Trace();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2)) << "closed within the bound";
}

// An MBIM card, with nothing telling the program the transport: the dialog finds the card
// over MBIM and shows its settings; Modify writes the typed values, the card restarts (its
// node leaves and comes back), and message 20 ends the run.
class MbimDialogE2E : public DialogSession {
 protected:
  void SetUp() override {
    CardIdentity id;
    id.mbim = true;
    ASSERT_NO_FATAL_FAILURE(Serve(card, id));
  }
  void TearDown() override {
    tried_disabled.Open();
    card.Stop();
  }

  MbimCard card;
};

TEST_F(MbimDialogE2E, StartShowsTheSettingsAndModifyRestartsTheCardWhichStoresThem) {
  auto program = Start(true, "APNORA_WINDOWS_VERSION");
  const std::string trace = program->Trace();
  EXPECT_NE(trace.find("ui: text 1001 tavoli.jp\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ui: text 1002 user@tavoli\n"), std::string::npos);
  EXPECT_NE(trace.find("ui: choice 1014 1\n"), std::string::npos);
  EXPECT_NE(card.Transcript().find("AT+CGDCONT?\r"), std::string::npos) << "the settings came over MBIM";
  EXPECT_NE(trace.find(" (/dev/cdc-wdm"), std::string::npos) << "the status names the node";
  Save("settings");
  ModifyWithTypedValues(*program, card, "mbim.apn");
}

}  // namespace
