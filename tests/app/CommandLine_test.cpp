#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FakeATService.h"
#include "FakeSystemServices.h"
#include "app/TavoliAPNApp.h"
#include "device/ApnSettings.h"
#include "device/Device.h"

namespace {

using Commands = std::vector<std::string>;
using Args = std::vector<std::u16string>;

// A temporary stream whose text can be read back.
class CapturedStream {
 public:
  CapturedStream() : m_file(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(m_file); }
  std::FILE* get() const { return m_file; }
  std::string Text() const {
    std::fflush(m_file);
    std::rewind(m_file);
    std::string text;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* m_file;
};

TEST(ParseCommandLine, Table) {
  struct Case {
    const char* name;
    Args args;
    int result;
    std::string printed;
    const char* apn;  // nullptr: not given
    const char* user_name;
    const char* password;
    const char* auth_type;
  } cases[] = {
      {"no arguments at all", {}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"only the program", {u"apnora"}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"other letter case", {u"apnora", u"/apn=x"}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"unknown argument", {u"apnora", u"APN=x"}, -1, "", nullptr, nullptr, nullptr, nullptr},
      {"empty APN", {u"apnora", u"/APN="}, 0, "", "", nullptr, nullptr, nullptr},
      {"tag inside", {u"apnora", u"x/APN=y"}, 0, "", "y", nullptr, nullptr, nullptr},
      {"later wins", {u"apnora", u"/APN=a", u"/APN=b"}, 0, "", "b", nullptr, nullptr, nullptr},
      {"APN tested first", {u"apnora", u"/Username=u/APN=v"}, 0, "", "v", nullptr, nullptr, nullptr},
      {"APN before Auth", {u"apnora", u"/Auth=1/APN=x"}, 0, "", "x", nullptr, nullptr, nullptr},
      {"all four", {u"apnora", u"/Pwd=p w", u"/Username=ユーザー", u"/Auth=2", u"/APN=web"}, 0, "",
       "web", "ユーザー", "p w", "2"},
      {"value keeps later tags", {u"apnora", u"/Pwd=a/Pwd=b"}, 0, "", nullptr, nullptr, "a/Pwd=b", nullptr},
      {"auth alone", {u"apnora", u"/Auth=1"}, 0, "", nullptr, nullptr, nullptr, "1"},
      {"auth 01", {u"apnora", u"/APN=a", u"/Auth=01"}, -1, kAuthMethodMessage, nullptr, nullptr, nullptr, nullptr},
      {"auth empty", {u"apnora", u"/Auth="}, -1, kAuthMethodMessage, nullptr, nullptr, nullptr, nullptr},
      {"auth 3 stops the scan", {u"apnora", u"/Auth=3", u"/Auth=4"}, -1, kAuthMethodMessage, nullptr,
       nullptr, nullptr, nullptr},
      {"unconvertible value", {u"apnora", std::u16string(u"/APN=") + char16_t(0xD800)}, -1, "",
       nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    CommandLineOptions options;
    std::string printed;
    ASSERT_EQ(ParseCommandLine(c.args, options, printed), c.result) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
    if (c.result != 0) continue;
    auto check = [&](bool missing, const std::string& value, const char* expected, const char* what) {
      EXPECT_EQ(missing, expected == nullptr) << c.name << ": " << what;
      if (expected) {
        EXPECT_EQ(value, expected) << c.name << ": " << what;
      }
    };
    check(options.apn_missing, options.apn, c.apn, "apn");
    check(options.user_name_missing, options.user_name, c.user_name, "user name");
    check(options.password_missing, options.password, c.password, "password");
    check(options.auth_type_missing, options.auth_type, c.auth_type, "auth type");
  }
}

TEST(ParseCommandLine, NarrowArguments) {
  CommandLineOptions options;
  std::string printed;
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"apnora", "/APN=あ"}, options, printed), 0);
  EXPECT_EQ(options.apn, "あ");
  // Not valid text in the code page: carries no option rather than an empty value.
  CommandLineOptions other;
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"apnora", "/APN=\xff"}, other, printed), -1);
}

class ApplyCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    extended_cgdcont = false;
    at.replies["AT+CGDCONT?"] = {0, "+CGDCONT: 16,\"IP\",\"old\",\"0.0.0.0\",0,0\r\nOK\r\n"};
    at.replies["AT^AUTHDATA?"] = {0, "^AUTHDATA: 16,2,\"pw\",\"user\",\"\"\r\nOK\r\n"};
  }
  void TearDown() override { extended_cgdcont = false; }

  CommandLineOptions Parse(const Args& args) {
    CommandLineOptions options;
    std::string printed;
    EXPECT_EQ(ParseCommandLine(args, options, printed), 0);
    return options;
  }
  int Apply(const Args& args) {
    CommandLineOptions options = Parse(args);
    return ApplyCommandLine(&device, options, diagnostics.get());
  }

  FakeATService at;
  ScopedATService scope{at};
  CComDev device;
  CapturedStream diagnostics;
};

TEST_F(ApplyCommandLineTest, EmptyApnIsWrittenAndTheRestGoesBackAsRead) {
  EXPECT_EQ(Apply({u"apnora", u"/APN="}), 0);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?",
                                   "AT+CGDCONT=16,\"IP\",\"\",\"0.0.0.0\",0,0",
                                   "AT^AUTHDATA=16,2,\"\",\"pw\",\"user\"", "AT^RESET"}));
  EXPECT_EQ(diagnostics.Text(), "");
}

TEST_F(ApplyCommandLineTest, EveryOptionLandsInItsField) {
  EXPECT_EQ(Apply({u"apnora", u"/Auth=1", u"/Pwd=ぱす", u"/Username=u2", u"/APN=web.example"}), 0);
  ASSERT_EQ(at.commands.size(), 5u);
  EXPECT_EQ(at.commands[2], "AT+CGDCONT=16,\"IP\",\"web.example\",\"0.0.0.0\",0,0");
  EXPECT_EQ(at.commands[3], "AT^AUTHDATA=16,1,\"\",\"ぱす\",\"u2\"");
}

// Without an auth entry on the card there is no type to keep: writing one nobody chose
// (65535) is refused, and the user is told to give /Auth=.
TEST_F(ApplyCommandLineTest, MissingAuthEntryNeedsAnAuthOption) {
  at.replies["AT^AUTHDATA?"] = {0, "^AUTHDATA: 1,1,\"a\",\"b\",\"\"\r\nOK\r\n"};
  EXPECT_EQ(Apply({u"apnora", u"/APN=x"}), 5);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?"}));
  EXPECT_NE(diagnostics.Text().find("/Auth="), std::string::npos);
  at.commands.clear();
  EXPECT_EQ(Apply({u"apnora", u"/APN=x", u"/Auth=1"}), 0);
  ASSERT_EQ(at.commands.size(), 5u);
  EXPECT_EQ(at.commands[3], "AT^AUTHDATA=16,1,\"\",\"\",\"\"");
}

// A card without context 16 gets one of type IP, never one of an empty type.
TEST_F(ApplyCommandLineTest, MissingContextIsCreatedAsIp) {
  at.replies["AT+CGDCONT?"] = {0, "+CGDCONT: 1,\"IP\",\"a\",\"\",0,0\r\nOK\r\n"};
  EXPECT_EQ(Apply({u"apnora", u"/Pwd=q"}), 0);
  ASSERT_EQ(at.commands.size(), 5u);
  EXPECT_EQ(at.commands[2], "AT+CGDCONT=16,\"IP\",\"\",\"\",0,0");
}

// The card takes the context and refuses the auth entry: what it held before goes back,
// so it never keeps a new APN with an old password.
TEST_F(ApplyCommandLineTest, RefusedAuthEntryTakesTheContextBack) {
  const std::string refused = "AT^AUTHDATA=16,2,\"\",\"new\",\"user\"";
  struct Case {
    const char* name;
    const char* context_answer;
    FakeATService::Reply restore_reply;
    std::string restore_command;
    bool says_new_apn_stays;
  } cases[] = {
      {"context written back", "+CGDCONT: 16,\"IP\",\"old\",\"0.0.0.0\",0,0\r\nOK\r\n", {0, "OK\r\n"},
       "AT+CGDCONT=16,\"IP\",\"old\",\"0.0.0.0\",0,0", false},
      {"created context removed", "OK\r\n", {0, "OK\r\n"}, "AT+CGDCONT=16", false},
      {"restore refused too", "+CGDCONT: 16,\"IP\",\"old\",\"0.0.0.0\",0,0\r\nOK\r\n",
       {0, "ERROR\r\n"}, "AT+CGDCONT=16,\"IP\",\"old\",\"0.0.0.0\",0,0", true},
  };
  for (const auto& c : cases) {
    FakeATService fake;
    fake.replies = at.replies;
    fake.replies["AT+CGDCONT?"] = {0, c.context_answer};
    fake.replies[refused] = {0, "\r\nERROR\r\n"};
    fake.replies[c.restore_command] = c.restore_reply;
    ScopedATService use(fake);
    CComDev fresh;
    CapturedStream err;
    EXPECT_EQ(ApplyCommandLine(&fresh, Parse({u"apnora", u"/APN=new", u"/Pwd=new"}), err.get()), 5)
        << c.name;
    ASSERT_EQ(fake.commands.size(), 5u) << c.name;
    EXPECT_EQ(fake.commands[3], refused) << c.name;
    EXPECT_EQ(fake.commands[4], c.restore_command) << c.name;  // and no AT^RESET
    EXPECT_EQ(err.Text().find("new APN") != std::string::npos, c.says_new_apn_stays)
        << c.name << ": " << err.Text();
  }
}

TEST_F(ApplyCommandLineTest, FailuresStopWhereTheyHappen) {
  struct Case {
    const char* name;
    std::string command;
    FakeATService::Reply reply;
    int result;
    std::size_t commands_sent;
  } cases[] = {
      {"read fails", "AT+CGDCONT?", {1, ""}, 5, 1},
      {"SIM failure on read", "AT^AUTHDATA?", {0, "+CME ERROR: SIM failure\r\n"}, 16, 2},
      {"write refused", "AT+CGDCONT=16,\"IP\",\"x\",\"0.0.0.0\",0,0", {0, "ERROR\r\n"}, 5, 3},
      {"SIM failure on write: the context goes back", "AT^AUTHDATA=16,2,\"\",\"pw\",\"user\"",
       {0, "+CME ERROR: SIM failure\r\n"}, 16, 5},
      {"reset fails", "AT^RESET", {0, "ERROR\r\n"}, 5, 5},
  };
  for (const auto& c : cases) {
    FakeATService fake;
    fake.replies = at.replies;
    fake.replies[c.command] = c.reply;
    ScopedATService use(fake);
    CComDev fresh;
    CommandLineOptions options = Parse({u"apnora", u"/APN=x"});
    EXPECT_EQ(ApplyCommandLine(&fresh, options, diagnostics.get()), c.result) << c.name;
    EXPECT_EQ(fake.commands.size(), c.commands_sent) << c.name;
  }
}

TEST_F(ApplyCommandLineTest, DeviceThatCannotBeOpened) {
  at.open_result = false;
  EXPECT_EQ(Apply({u"apnora", u"/APN=x"}), -1);
  EXPECT_TRUE(at.commands.empty());
  EXPECT_EQ(ApplyCommandLine(nullptr, Parse({u"apnora", u"/APN=x"}), diagnostics.get()), -1);
}

TEST_F(ApplyCommandLineTest, UnsafeOrOversizedValuesAreRefusedBeforeTheCardIsTouched) {
  struct Case {
    std::u16string arg;
    const char* named;
  } cases[] = {
      {u"/APN=x\",0,0\rAT^RESET", "/APN="},
      {u"/APN=a\nb", "/APN="},
      {u"/Username=a\"b", "/Username="},
      {u"/Pwd=p\tw", "/Pwd="},
      {std::u16string(u"/Pwd=p") + char16_t(0) + u"w", "/Pwd="},
      {u"/Pwd=\x7f", "/Pwd="},
      {u"/APN=" + std::u16string(128, u'a'), "/APN="},
      {u"/Username=" + std::u16string(43, u'あ'), "/Username="},  // 129 bytes in UTF-8
  };
  for (const auto& c : cases) {
    FakeATService fake;
    ScopedATService use(fake);
    CapturedStream err;
    CComDev fresh;
    CommandLineOptions options = Parse({u"apnora", c.arg});
    EXPECT_EQ(ApplyCommandLine(&fresh, options, err.get()), 5) << c.named;
    EXPECT_TRUE(fake.opened_names.empty()) << c.named;
    EXPECT_TRUE(fake.commands.empty()) << c.named;
    std::string text = err.Text();
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // 127 bytes still fit.
  EXPECT_EQ(Apply({u"apnora", u"/APN=" + std::u16string(127, u'a')}), 0);
  EXPECT_EQ(at.commands[2], "AT+CGDCONT=16,\"IP\",\"" + std::string(127, 'a') + "\",\"0.0.0.0\",0,0");
}

TEST_F(ApplyCommandLineTest, CardValueThatCannotGoBackIsNamed) {
  at.replies["AT+CGDCONT?"] = {0, "+CGDCONT: 16,\"IP\",\"old\",\"0.0\t0\",0,0\r\nOK\r\n"};
  EXPECT_EQ(Apply({u"apnora", u"/APN=new"}), 5);
  EXPECT_EQ(at.commands, (Commands{"AT+CGDCONT?", "AT^AUTHDATA?"}));
  EXPECT_NE(diagnostics.Text().find("pdp_addr"), std::string::npos);
}

TEST(CommandLineFailureText, SimFailureOrChangeFailed) {
  struct Case {
    int result;
    std::string text;
  } cases[] = {{0, ""}, {16, "SIMカードが挿入されていません"}, {5, "変更に失敗しました"},
               {-1, "変更に失敗しました"}, {7, "変更に失敗しました"}};
  for (const auto& c : cases) {
    CapturedStream out;
    PrintCommandLineFailure(c.result, out.get());
    EXPECT_EQ(out.Text(), c.text) << c.result;
  }
}

class AppTest : public ::testing::Test {
 protected:
  void Use(const char* version) { system.version = platform::ParseWindowsVersionSetting(version); }
  FakeSystemServices system;
  platform::SystemServices::Scope scope{system};
  FakeATService at;
  ScopedATService at_scope{at};
  CapturedStream out, err;
  // Dialog mode releases the process-wide AT service as the dialog ends: it gets one of its
  // own to delete, and the fixture's comes back afterwards.
  int RunDialogModeOf(CTavoliAPNApp& app, const std::vector<std::u16string>& args) {
    g_pATService = new FakeATService();
    int r = app.InitInstance(args);
    g_pATService = &at;
    return r;
  }
};

TEST_F(AppTest, DeviceObjectByOsType) {
  Use("6.1");
  EXPECT_NE(dynamic_cast<CComDev*>(CTavoliAPNApp().GetDevice()), nullptr);
  Use("6.2");
  EXPECT_NE(dynamic_cast<CMBNDev*>(CTavoliAPNApp().GetDevice()), nullptr);
  Use("6.0");
  EXPECT_EQ(CTavoliAPNApp().GetDevice(), nullptr);
}

TEST_F(AppTest, WithoutOptionsTheDialogIsAnnounced) {
  Use("6.1");
  CTavoliAPNApp app;
  app.SetStreams(out.get(), err.get());
  EXPECT_EQ(RunDialogModeOf(app, {u"apnora", u"/apn=x"}), 0);
  EXPECT_EQ(out.Text(), "");
  std::string e = err.Text();
  EXPECT_NE(e.find("dialog"), std::string::npos);
  EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1);
}

TEST_F(AppTest, BadAuthIsPrintedWithoutLineEnd) {
  Use("6.1");
  CTavoliAPNApp app;
  app.SetStreams(out.get(), err.get());
  EXPECT_EQ(RunDialogModeOf(app, {u"apnora", u"/APN=a", u"/Auth=01"}), 0);
  EXPECT_EQ(out.Text(), kAuthMethodMessage);
  EXPECT_TRUE(at.commands.empty());
}

TEST_F(AppTest, NoCardOrNoDeviceTypePrintsNothing) {
  for (const char* version : {"6.1", "6.0"}) {
    Use(version);
    CTavoliAPNApp app;
    app.SetStreams(out.get(), err.get());
    EXPECT_EQ(app.InitInstance({u"apnora", u"/APN=x"}), -1) << version;
    EXPECT_TRUE(at.opened_names.empty());
  }
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(err.Text(), "");
}

}  // namespace
