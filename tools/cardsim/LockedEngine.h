#pragma once
// A CardEngine shared between a card's serving thread and the test or program that
// watches it: every look goes through the lock the serving thread holds while it works.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/cardsim/CardEngine.h"

namespace cardsim {

class LockedEngine {
 public:
  // Runs `fn` on the engine under the lock (to set faults before or between exchanges).
  void WithEngine(const std::function<void(CardEngine&)>& fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_engine);
  }
  CardSettings Settings() { return Look(&CardEngine::Settings); }
  std::string Transcript() { return Look(&CardEngine::Transcript); }
  std::vector<std::string> Commands() { return Look(&CardEngine::Commands); }
  std::vector<Turn> Conversation() { return Look(&CardEngine::Conversation); }
  int Resets() { return Look(&CardEngine::Resets); }

 protected:
  explicit LockedEngine(CardEngine engine) : m_engine(std::move(engine)) {}
  ~LockedEngine() = default;

  template <typename T>
  std::decay_t<T> Look(T (CardEngine::*getter)() const) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_engine.*getter)();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  CardEngine m_engine;
};

}  // namespace cardsim
