#pragma once
// What the end-to-end tests of the command line share, whatever the card's transport: the
// program's messages, the write commands it sends, and what the card must store after a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include <stdlib.h>

#include "tools/cardsim/CardEngine.h"
#include "tools/cardsim/ChildProcess.h"

namespace cardsim {
// A failed comparison shows the settings as the card lists them.
inline void PrintTo(const CardSettings& s, std::ostream* os) { *os << "\n" << SerializeSettings(s); }
}  // namespace cardsim

namespace e2e {

inline const std::string kFailed = "変更に失敗しました";
inline const std::string kNoSim = "SIMカードが挿入されていません";

// The write commands as the card receives them; `end` closes each line (the serial port
// gets CR LF, the MBIM card a lone CR).
inline std::string ContextWrite(const std::string& apn, const std::string& numbers = ",0,0",
                                const std::string& end = "\r\n") {
  return "AT+CGDCONT=16,\"IP\",\"" + apn + "\",\"\"" + numbers + end;
}

inline std::string AuthWrite(int type, const std::string& password, const std::string& user,
                             const std::string& end = "\r\n") {
  return "AT^AUTHDATA=16," + std::to_string(type) + ",\"\",\"" + password + "\",\"" + user + "\"" + end;
}

// Context 16's APN and its auth entry after a run, over what the card held before
// (nullopt: as before). Everything else the card stores must be as before.
struct CardChange {
  std::optional<std::string> apn, user, password;
  std::optional<int> auth_type;
  bool new_context = false;  // context 16 was created: only its type and APN are fixed
};

// What the card must store afterwards: what it held before with the change.
inline cardsim::CardSettings Expected(const CardChange& c, const cardsim::CardSettings& before,
                                      const cardsim::CardSettings& after) {
  using namespace cardsim;
  CardSettings expected = before;
  if (c.apn) {
    auto it = std::find_if(expected.contexts.begin(), expected.contexts.end(),
                           [](const ContextEntry& e) { return e.cid == 16; });
    if (it == expected.contexts.end()) {
      ContextEntry fresh;
      fresh.cid = 16;
      fresh.pdp_type = "IP";
      expected.contexts.push_back(fresh);
      it = expected.contexts.end() - 1;
    }
    it->apn = *c.apn;
    // A written context asks for no address: the card lists none as "0.0.0.0".
    it->pdp_addr = "0.0.0.0";
    const ContextEntry* stored = after.Context(16);
    if (c.new_context && stored) {
      it->pdp_addr = stored->pdp_addr;
      it->d_comp = stored->d_comp;
      it->h_comp = stored->h_comp;
      it->extended = stored->extended;
      std::copy(std::begin(stored->extra), std::end(stored->extra), it->extra);
    }
  }
  if (c.user || c.password || c.auth_type) {
    auto it = std::find_if(expected.auths.begin(), expected.auths.end(),
                           [](const AuthEntry& e) { return e.cid == 16; });
    if (it == expected.auths.end()) {
      AuthEntry fresh;
      fresh.cid = 16;
      expected.auths.push_back(fresh);
      it = expected.auths.end() - 1;
    }
    if (c.user) it->user_name = *c.user;
    if (c.password) it->password = *c.password;
    if (c.auth_type) it->auth_type = *c.auth_type;
  }
  return expected;
}

// The settings a row's card starts with: the factory's, with the row's changes.
inline cardsim::CardSettings StartingSettings(const std::function<void(cardsim::CardSettings&)>& change) {
  cardsim::CardSettings s = cardsim::FactorySettings();
  if (change) change(s);
  return s;
}

inline cardsim::CardEngine FaultyEngine(const cardsim::CardSettings& settings, cardsim::Fault fault,
                                        const std::string& only_for) {
  cardsim::CardEngine engine(settings);
  engine.SetFault(fault, only_for);
  return engine;
}

// The program ran to its end with that status and output; `err_has` (when not empty) is
// part of its standard error.
inline void ExpectRun(const cardsim::ChildResult& r, int exit_status, const std::optional<std::string>& printed,
                      const std::string& err_has) {
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, exit_status) << r.err;
  if (printed) {
    EXPECT_EQ(r.out, *printed);
  }
  if (!err_has.empty()) {
    EXPECT_NE(r.err.find(err_has), std::string::npos) << r.err;
  }
}

// No write and no restart reached the card.
inline void ExpectNothingWritten(const std::string& transcript) {
  for (const char* write : {"AT+CGDCONT=", "AT^AUTHDATA=", "AT^RESET"})
    EXPECT_EQ(transcript.find(write), std::string::npos) << write << " in " << transcript;
}

// The test process's own transport setting names the serial transport, so that a program
// that should find its transport by itself and inherited the setting would show; the
// program's environment takes the setting out by its name alone. Register it with
// ::testing::AddGlobalTestEnvironment.
class SerialSettingEnvironment : public ::testing::Environment {
 public:
  // Before the first test, while this process has no other thread.
  void SetUp() override { setenv("APNORA_WINDOWS_VERSION", "6.1", 1); }
};

// A table row's name as a test name.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string n;
  for (char ch : std::string(info.param.name))
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

}  // namespace e2e
