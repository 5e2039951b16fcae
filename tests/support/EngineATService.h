#pragma once
// The simulated card's own interpreter behind the AT contract, for unit tests that need a
// card that remembers what was written (a read after a write sees the write). Scripted
// `replies` still win for their exact command, and that command never reaches the card;
// `fates` lose or cut off the answers of chosen commands. The answer is assembled as the
// serial service assembles it. Link the test with cardsim_core.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakeATService.h"
#include "at/AtAnswerAssembler.h"
#include "tools/cardsim/CardEngine.h"

// A card holding context 16 alone (type IP, address 0.0.0.0) and its authentication entry.
inline cardsim::CardSettings CardWithContext16(const std::string& apn, int auth_type,
                                               const std::string& password,
                                               const std::string& user) {
  cardsim::CardSettings s;
  cardsim::ContextEntry context;
  context.cid = 16;
  context.pdp_type = "IP";
  context.apn = apn;
  context.pdp_addr = "0.0.0.0";
  cardsim::AuthEntry auth;
  auth.cid = 16;
  auth.auth_type = auth_type;
  auth.password = password;
  auth.user_name = user;
  s.contexts = {context};
  s.auths = {auth};
  return s;
}

class EngineATService : public FakeATService {
 public:
  // What happens to one command on its way to the card and back.
  enum class Fate {
    Normal,
    LostAnswer,  // carried out; the answer never came (a time-out)
    Dropped,     // lost on the way to the card: not carried out, no answer (a time-out)
    GoneAfter,   // carried out, then the card left before answering
    GoneBefore,  // the card left before the command reached it
    Refused,     // ERROR, nothing stored
    RefusedButStored,  // carried out, and answered ERROR all the same
  };

  explicit EngineATService(cardsim::CardSettings settings = cardsim::FactorySettings())
      : engine(std::move(settings)) {
    engine.SetEcho(false);
  }

  cardsim::CardEngine engine;
  // Fates by command start ("AT+CGDCONT=", "AT^AUTHDATA="), used up in order.
  std::map<std::string, std::vector<Fate>> fates;
  bool gone = false;

  int SendATCommand(const char* command, char* answer, std::uint32_t* length,
                    std::uint32_t timeout_ms) override {
    if (replies.count(command)) return FakeATService::SendATCommand(command, answer, length, timeout_ms);
    commands.emplace_back(command);
    lengths_passed.push_back(*length);
    timeouts_passed.push_back(timeout_ms);
    if (gone) return AT_GONE;
    Fate fate = TakeFate(command);
    if (fate == Fate::GoneBefore) {
      gone = true;
      return AT_GONE;
    }
    if (fate == Fate::Refused) return Deliver("ERROR\r\n", answer, length);
    if (fate == Fate::Dropped) return Deliver("", answer, length);
    atjudge::CAtAnswerAssembler assembler;
    assembler.Start(command);
    for (const cardsim::Output& out : engine.Receive(std::string(command) + "\r"))
      assembler.Feed(out.bytes);
    switch (fate) {
      case Fate::LostAnswer:
        return Deliver("", answer, length);
      case Fate::RefusedButStored:
        return Deliver("ERROR\r\n", answer, length);
      case Fate::GoneAfter:
        gone = true;
        return AT_GONE;
      default:
        return Deliver(assembler.Answer(), answer, length);
    }
  }

 private:
  Fate TakeFate(const char* command) {
    for (auto& [start, list] : fates) {
      if (std::strncmp(command, start.c_str(), start.size()) == 0 && !list.empty()) {
        Fate fate = list.front();
        list.erase(list.begin());
        return fate;
      }
    }
    return Fate::Normal;
  }

  static int Deliver(const std::string& text, char* answer, std::uint32_t* length) {
    std::size_t n = std::min<std::size_t>(text.size(), *length - 1);
    std::memcpy(answer, text.data(), n);
    answer[n] = '\0';
    *length = static_cast<std::uint32_t>(text.size());
    return AT_OK;
  }
};
