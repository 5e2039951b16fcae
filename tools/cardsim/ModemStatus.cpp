/*
 * Answers a modem manager's probing and setup commands from fixed tables, keeping no state, so a
 * setting that is accepted changes no later answer. ModemStatusAnswer tries the whole-line queries
 * first, then the storage selection with its own report, then the accepted settings, and gives
 * nullopt for the rest. That order matters, because several queries also begin with an accepted
 * prefix.
 */
#include "tools/cardsim/ModemStatus.h"

#include <string_view>

namespace cardsim {
namespace {

constexpr std::string_view kOk = "\r\nOK\r\n";

// Each line is led by CR LF and one more closes the last, so a blank line stands between the
// information and OK, which brings its own CR LF.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string a;
  for (std::string_view l : lines) a += "\r\n" + std::string(l);
  return a + "\r\n" + std::string(kOk);
}

// Searching backwards from position 0 can match only at the start.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

struct Query {
  std::string_view command;
  std::string_view answer;  // one information line
};

// Registered on the home network, LTE, a good signal, SIM unlocked.
constexpr Query kQueries[] = {
    {"ATI", "Korvex LTE Data Card"},
    {"AT+GMI", "Korvex"},
    {"AT+CGMI", "Korvex"},
    {"AT+GMM", "LTE Data Card"},
    {"AT+CGMM", "LTE Data Card"},
    {"AT+GMR", "11.617.01.00.00"},
    {"AT+CGMR", "11.617.01.00.00"},
    {"AT+GSN", "356938035643809"},
    {"AT+CGSN", "356938035643809"},
    {"AT+CIMI", "440101234567890"},
    {"AT+GCAP", "+GCAP: +CGSM,+DS,+ES"},
    {"AT+CPIN?", "+CPIN: READY"},
    {"AT+CREG?", "+CREG: 0,1"},
    {"AT+CGREG?", "+CGREG: 0,1"},
    {"AT+CEREG?", "+CEREG: 0,1"},
    {"AT+COPS?", "+COPS: 0,2,\"44010\",7"},
    {"AT+COPS=3,2;+COPS?", "+COPS: 0,2,\"44010\",7"},
    {"AT+COPS=3,0;+COPS?", "+COPS: 0,0,\"Tavoli\",7"},
    {"AT+CSQ", "+CSQ: 24,99"},
    {"AT+CIND=?", "+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0-1)),(\"roam\",(0-1))"},
    {"AT+CIND?", "+CIND: 5,4,1,0"},
    {"AT+CGATT?", "+CGATT: 1"},
    {"AT+WS46=?", "+WS46: (12,22,28)"},
    {"AT+CNMI=?", "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)"},
    {"AT+CPMS=?", "+CPMS: (\"ME\",\"SM\"),(\"ME\",\"SM\"),(\"ME\",\"SM\")"},
    {"AT+CPMS?", "+CPMS: \"ME\",0,50,\"ME\",0,50,\"ME\",0,50"},
    {"AT+CSCS=?", "+CSCS: (\"IRA\",\"GSM\",\"UCS2\")"},
    {"AT+CMGF=?", "+CMGF: (0,1)"},
};

// Settings a manager makes on the way; the card takes them and reports nothing.
constexpr std::string_view kAccepted[] = {
    "ATZ", "ATV1", "ATE0V1", "AT&C1", "ATX4", "AT+CMEE=", "AT+CFUN=", "AT+CREG=", "AT+CGREG=",
    "AT+CEREG=", "AT+COPS=", "AT+CMER=", "AT+CNMI=", "AT+CSCS=", "AT+CMGF=", "AT+CPMS=",
    "AT+CGEREP=",
};

}  // namespace

std::optional<std::string> ModemStatusAnswer(const std::string& upper) {
  for (const Query& q : kQueries)
    if (upper == q.command) return Lines({q.answer});
  // Must come before the loop below, where the AT+CPMS= entry would answer a bare OK.
  if (StartsWith(upper, "AT+CPMS=\"")) return Lines({"+CPMS: 0,50,0,50,0,50"});
  // An entry ending in = takes whatever value follows, so AT+CMEE=1 is accepted; ATZ must match
  // whole.
  for (std::string_view a : kAccepted)
    if (upper == a || (a.back() == '=' && StartsWith(upper, a))) return std::string(kOk);
  return std::nullopt;
}

}  // namespace cardsim
