#include "apn/AtCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

class AtCommandsTest : public ::testing::Test {
 protected:
  // The card's write form, as its device object keeps it.
  bool extended = false;
};

// A zeroed record asking for context 16. It starts with defined false, so a true after parsing
// comes from the parser.
PdpContext Context16() {
  PdpContext c{};
  c.cid = 16;
  return c;
}

// The same for the authentication entry; auth_type starts at 0, which the tables can tell from the
// -1 of a missing entry.
AuthData Auth16() {
  AuthData a{};
  a.cid = 16;
  return a;
}

// Each field as the card wrote it (quotes included); quoted ones also through their text.
TEST_F(AtCommandsTest, SplitFieldsTable) {
  // Backslashes are taken in pairs with the character after them: in "a\\",d the second backslash
  // belongs to the first, so the quote closes, while in 1,"abc\" the quote belongs to the
  // backslash and the field stays open. The fields read before a fault are kept; with them a
  // caller can still see whose context a broken line describes.
  struct Case {
    const char* line;
    bool ok;
    Fields raw;  // on failure: the fields read before the fault
  } cases[] = {
      {"16,\"IP\",\"b\",\"0.0.0.0\",0,0", true, {"16", "\"IP\"", "\"b\"", "\"0.0.0.0\"", "0", "0"}},
      {" 16 , \"IP\" ,\t\"b\"\t", true, {"16", "\"IP\"", "\"b\""}},  // blanks around separators
      {"a b ,c", true, {"a b", "c"}},                  // blanks inside a bare token are text
      {"a,,b", true, {"a", "", "b"}},                  // empty fields are fields
      {"a,b,", true, {"a", "b", ""}},
      {"a,b, ", true, {"a", "b", ""}},
      {",", true, {"", ""}},
      {"", true, {}},
      {"   ", true, {}},
      {"\"x,y\",z", true, {"\"x,y\"", "z"}},         // a comma inside quotes is text
      {"\" a , b \"", true, {"\" a , b \""}},        // so are blanks
      {"\"a\\\"b,c\",d", true, {"\"a\\\"b,c\"", "d"}},  // an escaped quote does not close
      {"\"a\\\\\",d", true, {"\"a\\\\\"", "d"}},       // an escaped backslash before the quote
      {"\"\",\"\"", true, {"\"\"", "\"\""}},
      {"\"16\",\"0\"", true, {"\"16\"", "\"0\""}},   // quoted numbers
      {"\"abc", false, {}},                            // not closed
      {"1,\"abc\\\"", false, {"1"}},                   // the last quote is escaped: not closed
      {"1,\"ab\\", false, {"1"}},                      // a backslash at the very end
      {"\"x\" y,z", false, {}},                        // text after the closing quote
      {"\"x\"\"y\"", false, {}},
      {"1,a\"b\",c", false, {"1"}},                    // a quote inside a bare token
  };
  for (const auto& c : cases) {
    // Starts with a leftover entry: a blank line must give an empty list, so the function has to
    // clear what it was handed.
    std::vector<AnswerField> fields{AnswerField{"stale", "stale", false}};
    std::string problem;
    EXPECT_EQ(SplitFields(c.line, fields, &problem), c.ok) << c.line;
    // The problem text is filled exactly when the split fails.
    EXPECT_EQ(c.ok, problem.empty()) << c.line << ": " << problem;
    Fields raw;
    for (const auto& f : fields) {
      raw.emplace_back(f.raw);
      EXPECT_EQ(f.quoted, !f.raw.empty() && f.raw.front() == '"') << c.line;
      // The text is the raw field less its outer quotes and nothing more; escapes inside stay
      // undecoded, so they can be written back as they came.
      EXPECT_EQ(f.text, f.quoted ? f.raw.substr(1, f.raw.size() - 2) : f.raw) << c.line;
    }
    EXPECT_EQ(raw, c.raw) << c.line;
  }
}

// What a card lists is written back as it was listed: the command built from a read
// carries every parameter the card wrote, in its form (blanks around separators aside).
TEST_F(AtCommandsTest, CgdcontLinesAsFirmwareWritesThemGoBackUnchanged) {
  std::string v6;  // the longest dot-decimal IPv6 address: 63 characters
  for (int i = 0; i < 16; ++i) v6 += (i ? ".255" : "255");
  const std::string v4v6 = "255.255.255.255 " + v6;  // 79
  const std::string s_nssai = ",0,0,0,0,0,0,0,0,\"01.010203\",0,0,0";  // 12 more: 22 in all
  struct Case {
    std::string line;     // the card's line
    std::string written;  // the parameters of the built command; "" when the read fails
    const char* pdp_type;
    const char* pdp_addr;
  } cases[] = {
      {"+CGDCONT: 16,\"IP\",\"b\",\"0.0.0.0\",0,0", "16,\"IP\",\"b\",\"0.0.0.0\",0,0", "IP", "0.0.0.0"},
      {"+CGDCONT: 16 , \"IP\" , \"b\" , \"0.0.0.0\" , 0 , 0 ", "16,\"IP\",\"b\",\"0.0.0.0\",0,0",
       "IP", "0.0.0.0"},
      {"+cgdcont:16,\"IP\",\"b\",\"\",0,0", "16,\"IP\",\"b\",\"\",0,0", "IP", ""},
      {"\t+CGDCONT: \"16\",\"IP\",\"b\",\"\",\"0\",\"0\"", "16,\"IP\",\"b\",\"\",\"0\",\"0\"", "IP", ""},
      {"+CGDCONT: 16,\"\",\"b\",\"\",0,0", "16,\"\",\"b\",\"\",0,0", "", ""},  // empty type
      {"+CGDCONT: 16,\"IPV4V6\",\"web\",\"\",0,0,0,2,1,1", "16,\"IPV4V6\",\"web\",\"\",0,0,0,2,1,1",
       "IPV4V6", ""},
      {"+CGDCONT: 16,\"IPV6\",\"b\",\"" + v6 + "\",0,0", "16,\"IPV6\",\"b\",\"" + v6 + "\",0,0",
       "IPV6", v6.c_str()},
      {"+CGDCONT: 16,\"IPV4V6\",\"b\",\"" + v4v6 + "\",0,0", "16,\"IPV4V6\",\"b\",\"" + v4v6 + "\",0,0",
       "IPV4V6", v4v6.c_str()},
      {"+CGDCONT: 16,\"IPV4V6\",\"b\",\"\",0,0,0,0,0,0,0,0,\"01.010203\"",
       "16,\"IPV4V6\",\"b\",\"\",0,0,0,0,0,0,0,0,\"01.010203\"", "IPV4V6", ""},  // 13
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,0,0,0,0", "16,\"IP\",\"b\",\"\",0,0,0,0,0,0", "IP", ""},
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,0,0,0,0,", "16,\"IP\",\"b\",\"\",0,0,0,0,0,0,", "IP", ""},  // 11
      {"+CGDCONT: 16,\"IPV4V6\",\"b\",\"\",0,0,0,0,0,0" + s_nssai,
       "16,\"IPV4V6\",\"b\",\"\",0,0,0,0,0,0" + s_nssai, "IPV4V6", ""},  // 22
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,, \"\" ,,0, 1 , \"a, b\"",
       "16,\"IP\",\"b\",\"\",0,0,,\"\",,0,1,\"a, b\"", "IP", ""},  // empty and quoted numbers
      {"+CGDCONT: 16,\"IP\",\"a,b\",\"\",0,0", "16,\"IP\",\"a,b\",\"\",0,0", "IP", ""},
      {"+CGDCONT: 16,\"IP\",\"a\\\"b\",\"\",0,0", "16,\"IP\",\"a\\\"b\",\"\",0,0", "IP", ""},
      {"+CGDCONT: 16,\"IP\",\"a\\5Cb\\2C\",\"\",0,0", "16,\"IP\",\"a\\5Cb\\2C\",\"\",0,0", "IP", ""},
      // A line of another context is skipped even when it cannot be read.
      {"+CGDCONT: 1,\"IP\",\"a\"x,\"\",0,0\r\n+CGDCONT: 16,\"IP\",\"b\",\"\",0,0",
       "16,\"IP\",\"b\",\"\",0,0", "IP", ""},
      {"+CGDCONT: 16,\"IP\",\"b,\"\",0,0", "", "", ""},          // not closed
      {"+CGDCONT: 16,\"IP\",\"b\"x,\"\",0,0", "", "", ""},       // junk after the quote
      {"+CGDCONT: \"1", "", "", ""},                               // whose context is that?
      // A line may end after any optional parameter: what came goes back, nothing more.
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,1", "16,\"IP\",\"b\",\"\",0,0,1", "IP", ""},  // 7
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,1,2,3", "16,\"IP\",\"b\",\"\",0,0,1,2,3", "IP", ""},  // 9
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0", "16,\"IP\",\"b\",\"\",0", "IP", ""},  // 5
      {"+CGDCONT: 16,\"IP\",\"b\",\"10.0.0.1\"", "16,\"IP\",\"b\",\"10.0.0.1\"", "IP", "10.0.0.1"},  // 4
      {"+CGDCONT: 16,\"IP\",\"b\"", "16,\"IP\",\"b\"", "IP", ""},  // 3: no address sent
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0, ", "16,\"IP\",\"b\",\"\",0,0,", "IP", ""},  // 7, the last empty
      {"+CGDCONT: 16,\"IP\"", "", "", ""},                        // 2: no APN
      {"+CGDCONT: 16", "", "", ""},                                  // the cid alone
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,0,0,0,0,\"" + std::string(253, 't') + "\"", "", "", ""},
      {"+CGDCONT: 16,\"IP\",\"b\",\"" + std::string(128, '1') + "\",0,0", "", "", ""},
  };
  for (const auto& c : cases) {
    extended = false;  // each row a card of its own
    std::string answer = c.line + "\r\n\r\nOK\r\n";
    PdpContext context = Context16();
    PdpContextExtra extra{};
    std::string problem;
    const bool ok = ParseCgdcontResponse(answer.data(), context, extra, extended, &problem);
    ASSERT_EQ(ok, !c.written.empty()) << c.line << ": " << problem;
    if (!ok) {
      EXPECT_FALSE(problem.empty()) << c.line;
      EXPECT_FALSE(context.defined) << c.line;
      continue;
    }
    EXPECT_TRUE(context.defined) << c.line;
    EXPECT_STREQ(context.pdp_type, c.pdp_type) << c.line;
    EXPECT_STREQ(context.pdp_addr, c.pdp_addr) << c.line;
    auto command = BuildCgdcontCommand(context, extra, extended);
    ASSERT_TRUE(command.has_value()) << c.line;
    EXPECT_EQ(*command, "AT+CGDCONT=" + c.written) << c.line;
  }
}

// Changing the APN changes the APN: type, address, numbers and the tail stay as listed.
TEST_F(AtCommandsTest, ChangingTheApnKeepsEverythingElse) {
  std::string answer =
      "+CGDCONT: 16,\"IPV4V6\",\"old\",\"10.0.0.1 32.1.0.0.0.0.0.0.0.0.0.0.0.0.0.1\",\"0\",0,"
      "1,,0,0,0,0,\"01.010203\"\r\nOK\r\n";
  PdpContext c = Context16();
  PdpContextExtra extra{};
  ASSERT_TRUE(ParseCgdcontResponse(answer.data(), c, extra, extended));
  std::strcpy(c.apn, "new,apn");
  EXPECT_EQ(BuildCgdcontCommand(c, extra, extended).value(),
            "AT+CGDCONT=16,\"IPV4V6\",\"new,apn\",\"10.0.0.1 32.1.0.0.0.0.0.0.0.0.0.0.0.0.0.1\","
            "\"0\",0,1,,0,0,0,0,\"01.010203\"");
}

TEST_F(AtCommandsTest, AContextListedWithAnEmptyTypeIsDefinedAnAbsentOneIsNot) {
  std::string listed = "+CGDCONT: 16,\"\",\"\",\"\",0,0\r\nOK\r\n";
  std::string absent = "+CGDCONT: 1,\"IP\",\"a\",\"\",0,0\r\nOK\r\n";
  PdpContext c = Context16();
  PdpContextExtra extra{};
  ASSERT_TRUE(ParseCgdcontResponse(listed.data(), c, extra, extended));
  EXPECT_TRUE(c.defined);
  PdpContext d = Context16();
  ASSERT_TRUE(ParseCgdcontResponse(absent.data(), d, extra, extended));
  EXPECT_FALSE(d.defined);
}

TEST_F(AtCommandsTest, ATailThatIsNotAReadableListIsNotSent) {
  PdpContext c = Context16();
  std::strcpy(c.pdp_type, "IP");
  // In order: no leading comma, a quote left open, a quote inside a bare field, a line end that
  // would start a second command, and text after a closing quote.
  const char* bad[] = {"0", ",\"open", ",a\"b", ",\r\nAT^RESET", ",\"x\"y"};
  for (const char* tail : bad) {
    PdpContextExtra extra{};
    std::strcpy(extra.tail, tail);
    EXPECT_STREQ(FindUnsendableField(extra), "tail") << tail;
    EXPECT_FALSE(BuildCgdcontCommand(c, extra, true).has_value()) << tail;
  }
  PdpContextExtra extra{};
  // Commas alone would form a valid list of empty fields, so what must be refused here is the
  // missing terminator.
  std::memset(extra.tail, ',', sizeof extra.tail);  // no terminator: not read past
  EXPECT_STREQ(FindUnsendableField(extra), "tail");
  // Copies its own terminator along, so the commas still behind it no longer count.
  std::strcpy(extra.tail, ",\"x\"");  // a tail asks for the ten-parameter form
  // The flag is false, yet the four extra numbers are written as zeros: without them "x" would
  // land in seventh place instead of eleventh.
  EXPECT_EQ(BuildCgdcontCommand(c, extra, false).value(),
            "AT+CGDCONT=16,\"IP\",\"\",\"\",0,0,0,0,0,0,\"x\"");
}

TEST_F(AtCommandsTest, CgdcontPicksContext16AndWritesItBackUnchanged) {
  std::string answer =
      "+CGDCONT: 1,\"IP\",\"a\",\"1.2.3.4\",1,1\r\n"
      "+CGDCONT: 16,\"IP\",\"b\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n";
  PdpContext c = Context16();
  PdpContextExtra extra{};
  ASSERT_TRUE(ParseCgdcontResponse(answer.data(), c, extra, extended));
  EXPECT_EQ(c.cid, 16);
  EXPECT_STREQ(c.pdp_type, "IP");
  EXPECT_STREQ(c.apn, "b");
  EXPECT_STREQ(c.pdp_addr, "0.0.0.0");
  EXPECT_EQ(c.d_comp, 0);
  EXPECT_EQ(c.h_comp, 0);
  EXPECT_FALSE(extended);
  EXPECT_EQ(BuildCgdcontCommand(c, extra, extended).value(),
            "AT+CGDCONT=16,\"IP\",\"b\",\"0.0.0.0\",0,0");
}

TEST_F(AtCommandsTest, CgdcontTenParametersAreKeptAndSwitchTheWriteForm) {
  std::string answer = "+CGDCONT: 16,\"IPV4V6\",\"web\",\"\",0,0,0,2,1,1\r\nOK\r\n";
  PdpContext c = Context16();
  PdpContextExtra extra{};
  ASSERT_TRUE(ParseCgdcontResponse(answer.data(), c, extra, extended));
  EXPECT_TRUE(extended);
  EXPECT_EQ(extra.ipv4_addr_alloc, 0);
  EXPECT_EQ(extra.request_type, 2);
  EXPECT_EQ(extra.pcscf_discovery, 1);
  EXPECT_EQ(extra.im_cn_signalling_flag_ind, 1);
  EXPECT_EQ(BuildCgdcontCommand(c, extra, extended).value(),
            "AT+CGDCONT=16,\"IPV4V6\",\"web\",\"\",0,0,0,2,1,1");
}

TEST_F(AtCommandsTest, CgdcontAnswersTable) {
  const std::string apn127(127, 'a'), apn128(128, 'a');
  struct Case {
    std::string answer;
    bool ok;
    const char* apn;  // expected when ok
  } cases[] = {
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,1\r\n", true, "b"},        // 7 parameters
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,1,2\r\n", true, "b"},      // 8
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0,1,2,3\r\n", true, "b"},    // 9
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0, \r\n", true, "b"},        // 7, the last empty
      {"+CGDCONT: 16,\"IP\"\r\n", false, ""},                      // 2: fewer than 3
      {"+CGDCONT: 1,\"IP\",\"a\",\"\",0,0\r\nOK\r\n", true, ""},      // no context 16
      {"+CGDCONT:16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", true, "b"},     // no blank after colon
      {"+CGDCONT: 16,\"IP\",\"b\",\"\",0,0", false, ""},              // line never ends: cut
      {"+CGDCONT: 1,\"IP\",\"a\",\"\",0,0\r\n+CGDCONT: 16,\"IP\"", false, ""},  // cut
      {"+CGDCONT: 16x,\"IP\",\"x\",\"\",0,0\r\nOK\r\n", true, ""},     // not context 16
      {"+CGDCONT: 016x,\"IP\",\"x\",\"\",0\r\n+CGDCONT: 16,\"IP\",\"y\",\"\",0,0\r\n", true, "y"},
      {"  +CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\n", true, "b"},         // blanks before the tag
      {"X+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\n", true, ""},           // not a line of its own
      {"OK\r\n", true, ""},
      {"", true, ""},
      {"+CGDCONT: 16,\"IP\",\"b\" ,\"\",0,0\r\n", true, "b"},      // blank after the quote
      {"+CGDCONT: 160,\"IP\",\"x\",\"\",0,0\r\n+CGDCONT: 16,\"IP\",\"y\",\"\",0,0\r\n", true, "y"},
      {"+CGDCONT: 16,\"IP\",\"" + apn127 + "\",\"\",0,0\r\n", true, apn127.c_str()},
      {"+CGDCONT: 16,\"IP\",\"" + apn128 + "\",\"\",0,0\r\n", false, ""},  // not cut
      {"+CGDCONT: 16,\"" + std::string(32, 'T') + "\",\"b\",\"\",0,0\r\n", false, ""},
      {"+CGDCONT: 16,\"IP\",\"b\",\"" + std::string(128, '1') + "\",0,0\r\n", false, ""},
      // A too-long text of another context does not spoil the read.
      {"+CGDCONT: 160,\"IP\",\"" + apn128 + "\",\"\",0,0\r\n+CGDCONT: 16,\"IP\",\"z\",\"\",0,0\r\n",
       true, "z"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.answer;
    PdpContext context = Context16();
    PdpContextExtra extra{};
    EXPECT_EQ(ParseCgdcontResponse(buffer.data(), context, extra, extended), c.ok) << c.answer;
    if (c.ok) {
      EXPECT_STREQ(context.apn, c.apn) << c.answer;
    }
  }
}

// A number is written back exactly as the card reported it, or the read fails: 70000
// would go back as 4464 and -1 as 65535.
TEST_F(AtCommandsTest, CgdcontNumbersMustBePlainDecimalsOfSixteenBits) {
  struct Case {
    const char* numbers;
    const char* written;  // nullptr: the read fails
  } cases[] = {
      {"0,0", "0,0"},
      {"2,65535", "2,65535"},
      {" 1, 2", "1,2"},
      {"2x,0", nullptr},
      {"70000,0", nullptr},
      {"0,-1", nullptr},
      {"0,", "0,"},  // an empty number stays empty
      {"0,0,1,2,3,99999", nullptr},
      {"0,0,1,2,3,x", nullptr},
      {"0,0,1,2,3,4", "0,0,1,2,3,4"},
  };
  for (const auto& c : cases) {
    extended = false;  // each row a card of its own
    std::string answer = std::string("+CGDCONT: 16,\"IP\",\"b\",\"\",") + c.numbers + "\r\nOK\r\n";
    PdpContext context = Context16();
    PdpContextExtra extra{};
    bool ok = ParseCgdcontResponse(answer.data(), context, extra, extended);
    EXPECT_EQ(ok, c.written != nullptr) << c.numbers;
    if (ok) {
      EXPECT_EQ(BuildCgdcontCommand(context, extra, extended).value(),
                std::string("AT+CGDCONT=16,\"IP\",\"b\",\"\",") + c.written)
          << c.numbers;
    }
  }
}

TEST_F(AtCommandsTest, AuthDataEntryOfContext16AndItsWriteOrder) {
  // Entry 1 has a PLMN and entry 16 has none, so a value carried over from the wrong line would
  // show in the command.
  std::string answer =
      "^AUTHDATA: 1,1,\"p1\",\"u1\",\"44010\"\r\n"
      "^AUTHDATA: 16,2,\"secret\",\"user\",\"\"\r\n\r\nOK\r\n";
  AuthData a = Auth16();
  ASSERT_TRUE(ParseAuthDataResponse(answer.data(), a));
  EXPECT_EQ(a.auth_type, 2);
  EXPECT_STREQ(a.password, "secret");
  EXPECT_STREQ(a.user_name, "user");
  EXPECT_STREQ(a.plmn, "");
  // The PLMN moves ahead of the password. Copying the card's order would send the password as the
  // PLMN.
  EXPECT_EQ(BuildAuthDataCommand(a).value(), "AT^AUTHDATA=16,2,\"\",\"secret\",\"user\"");
}

TEST_F(AtCommandsTest, AuthDataAnswersTable) {
  struct Case {
    std::string answer;
    bool ok;
    int auth_type;
    const char* password;
    const char* user_name;
  } cases[] = {
      {"^AUTHDATA: 16,1,\"p\",\"u\",\"\",\"x\"\r\n", false, 0, "", ""},   // six fields
      {"^AUTHDATA: 1,1,\"p\",\"u\",\"\"\r\nOK\r\n", true, -1, "keep", "keep"},  // no entry
      {"OK\r\n", true, -1, "keep", "keep"},
      {"^AUTHDATA: 16,1\r\n", true, 1, "", ""},                         // short entry
      {"^AUTHDATA: 16,0,\"p\",\"u\",\"\"", false, 0, "", ""},           // line never ends: cut
      {"^AUTHDATA: 16\r\n", false, 0, "", ""},                            // no type
      {"^AUTHDATA: 16,x,\"p\",\"u\",\"\"\r\n", false, 0, "", ""},
      {"^AUTHDATA: 16,70000,\"p\",\"u\",\"\"\r\n", false, 0, "", ""},
      {"^AUTHDATA: 16,-1,\"p\",\"u\",\"\"\r\n", false, 0, "", ""},
      {"^AUTHDATA: 16x,1,\"p\",\"u\",\"\"\r\nOK\r\n", true, -1, "keep", "keep"},
      {"^authdata:16 , \"2\" , \"p,w\" , \"u s\" , \"\"\r\n", true, 2, "p,w", "u s"},
      {"^AUTHDATA: 16,2,\"p,w\",\"u\r\nOK\r\n", false, 0, "", ""},     // not closed
      {"^AUTHDATA: 16,2,\"p\"w,\"u\",\"\"\r\nOK\r\n", false, 0, "", ""},  // junk after quote
      {"^AUTHDATA: 1,2,\"p\"w\r\n^AUTHDATA: 16,1,\"q\",\"v\"\r\n", true, 1, "q", "v"},
      {"", true, -1, "keep", "keep"},
      {"^AUTHDATA: 16,2,\"p\",\"u\", \r\n", true, 2, "p", "u"},         // split result ignored
      {"^AUTHDATA: 16,2,\"" + std::string(128, 'p') + "\",\"u\",\"\"\r\n", false, 0, "", ""},
      {"^AUTHDATA: 16,2,\"p\",\"" + std::string(128, 'u') + "\",\"\"\r\n", false, 0, "", ""},
      {"^AUTHDATA: 16,2,\"p\",\"u\",\"" + std::string(32, '4') + "\"\r\n", false, 0, "", ""},
      {"^AUTHDATA: 1,2,\"" + std::string(200, 'p') + "\",\"u\",\"\"\r\n^AUTHDATA: 16,1,\"q\",\"v\",\"\"\r\n",
       true, 1, "q", "v"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.answer;
    AuthData a = Auth16();
    std::strcpy(a.password, "keep");
    std::strcpy(a.user_name, "keep");
    std::string problem;
    EXPECT_EQ(ParseAuthDataResponse(buffer.data(), a, &problem), c.ok) << c.answer;
    // A refusal says why, down to the field.
    EXPECT_EQ(problem.empty(), c.ok) << c.answer << ": " << problem;
    if (!c.ok) continue;
    EXPECT_EQ(a.auth_type, c.auth_type) << c.answer;
    EXPECT_STREQ(a.password, c.password) << c.answer;
    EXPECT_STREQ(a.user_name, c.user_name) << c.answer;
  }
}

// -1 is what a read leaves when the card has no entry. The command carries it as an unsigned
// 16-bit number, 65535. Blanks and non-ASCII bytes in the texts pass through unchanged.
TEST_F(AtCommandsTest, AuthTypeMinusOneIsWrittenAs65535) {
  AuthData a = Auth16();
  a.auth_type = -1;
  std::strcpy(a.plmn, "44010");
  std::strcpy(a.password, "p w");
  std::strcpy(a.user_name, "ユーザー");
  EXPECT_EQ(BuildAuthDataCommand(a).value(),
            "AT^AUTHDATA=16,65535,\"44010\",\"p w\",\"ユーザー\"");
}

TEST_F(AtCommandsTest, TextsThatCouldEndTheCommandAreRefused) {
  // A bare quote would close the text early. An odd number of backslashes at the end would swallow
  // the closing quote: in the row with three, the first two form a pair and the third stays open.
  // Control characters are refused even behind a backslash, because a line end would finish the
  // command.
  const char* bad[] = {"a\"b", "a\\", "a\\\\\\", "a\\\r", "a\rb", "a\nb", "a\tb", "\x1b", "a\x7f"};
  for (const char* text : bad) {
    EXPECT_FALSE(IsWritableCardText(text)) << text;
    EXPECT_FALSE(IsSendableText(text)) << text;
    PdpContext c = Context16();
    std::strcpy(c.apn, text);
    EXPECT_FALSE(BuildCgdcontCommand(c, {}, false).has_value()) << text;
    // The refusal can be traced to one field by name, so the other texts of the record are left
    // empty here.
    EXPECT_STREQ(FindUnsendableField(c), "apn");
    AuthData a = Auth16();
    std::strcpy(a.password, text);
    EXPECT_FALSE(BuildAuthDataCommand(a).has_value()) << text;
    EXPECT_STREQ(FindUnsendableField(a), "password");
  }
  // Commas, quotes of the single kind and non-ASCII letters need no escape.
  EXPECT_TRUE(IsSendableText("internet.example, ~!'ü"));
  // A text filling its whole field has no terminator and is not read past.
  AuthData a = Auth16();
  // The check has to stop at the end of the array and treat a missing terminator as unsendable.
  std::memset(a.user_name, 'u', sizeof a.user_name);
  EXPECT_STREQ(FindUnsendableField(a), "user_name");
  EXPECT_FALSE(BuildAuthDataCommand(a).has_value());
}

// What the card reported with escapes goes back as it came; a person may not type one.
TEST_F(AtCommandsTest, CompleteEscapesOfTheCardAreWrittenBackButNotTyped) {
  // Two rules of different strictness: the builder accepts complete escapes, so it can return what
  // the card listed, while the rule for typed text refuses all four of these.
  for (const char* text : {"a\\\"b", "p\\5Cw", "\\\\", "x\\,y"}) {
    EXPECT_TRUE(IsWritableCardText(text)) << text;
    EXPECT_FALSE(IsSendableText(text)) << text;
  }
  std::string answer = "^AUTHDATA: 16,1,\"p\\\"w,1\",\"u\\5C\",\"\"\r\nOK\r\n";
  AuthData a = Auth16();
  ASSERT_TRUE(ParseAuthDataResponse(answer.data(), a));
  // Still six characters, backslash included. Decoding on the read would leave a bare quote, which
  // the builder refuses.
  EXPECT_STREQ(a.password, "p\\\"w,1");
  EXPECT_EQ(BuildAuthDataCommand(a).value(), "AT^AUTHDATA=16,1,\"\",\"p\\\"w,1\",\"u\\5C\"");
}

}  // namespace

namespace {

// The lines of three contexts as a Samsung module printed them, and the line of a Nokia
// phone that leaves the APN and the address out unquoted (ModemManager,
// src/tests/test-modem-helpers.c: test_cgdcont_read_response_samsung, _nokia).
const std::string kSamsungContexts =
    "+CGDCONT: 1,\"IP\",\"nate.sktelecom.com\",\"\",0,0\r\n"
    "+CGDCONT: 2,\"IP\",\"epc.tmobile.com\",\"\",0,0\r\n"
    "+CGDCONT: 3,\"IP\",\"MAXROAM.com\",\"\",0,0\r\n";

}  // namespace

// A listing is read as the assembler ended its lines: a line of the listing goes on over a
// line end inside a quoted string, so a stored text holding CR LF "OK" CR LF neither ends
// the listing nor hides the entry behind it.
TEST_F(AtCommandsTest, ListingLinesEndOutsideTheirQuotedStrings) {
  struct Case {
    const char* name;
    std::string answer;
    bool ok;
    bool defined;
    const char* apn;
  } cases[] = {
      {"real lines, context 16 behind them", kSamsungContexts +
       "+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", true, true, "b"},
      {"real lines, no context 16", kSamsungContexts + "OK\r\n", true, false, ""},
      {"context 1's APN holds CR LF OK CR LF",
       "+CGDCONT: 1,\"IP\",\"nate\r\nOK\r\n\",\"\",0,0\r\n"
       "+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", true, true, "b"},
      {"context 16's own APN holds a line end",
       "+CGDCONT: 16,\"IP\",\"b\r\nOK\r\n\",\"\",0,0\r\nOK\r\n", true, true, "b\r\nOK\r\n"},
      {"an escaped quote leaves the string open",
       "+CGDCONT: 1,\"IP\",\"a\\\"\r\n\",\"\",0,0\r\n+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n",
       true, true, "b"},
      {"a string never closed is a cut line",
       "+CGDCONT: 1,\"IP\",\"a\r\n+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", false, false, ""},
      {"the Nokia line, then context 16",
       "+CGDCONT: 1,\"IP\",,,0,0\r\n+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", true, true, "b"},
      {"a stray line's lone quote spoils nothing",
       "abc\"\r\n+CGDCONT: 16,\"IP\",\"b\",\"\",0,0\r\nOK\r\n", true, true, "b"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.answer;
    PdpContext context = Context16();
    PdpContextExtra extra{};
    std::string problem;
    EXPECT_EQ(ParseCgdcontResponse(buffer.data(), context, extra, extended, &problem), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(problem.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(context.defined, c.defined) << c.name;
    EXPECT_STREQ(context.apn, c.apn) << c.name;
  }
  // The line end in context 16's APN is read, never written back.
  std::string own = "+CGDCONT: 16,\"IP\",\"b\r\nOK\r\n\",\"\",0,0\r\nOK\r\n";
  PdpContext context = Context16();
  PdpContextExtra extra{};
  ASSERT_TRUE(ParseCgdcontResponse(own.data(), context, extra, extended));
  EXPECT_FALSE(BuildCgdcontCommand(context, extra, extended).has_value());
  EXPECT_STREQ(FindUnsendableField(context), "apn");
}
