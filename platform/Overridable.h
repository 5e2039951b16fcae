#pragma once
// One process-wide platform service behind an accessor, replaceable by a test double
// for the lifetime of a scope. Code above the platform layer calls Get() and never knows
// which implementation answers.
#include <atomic>

namespace platform {

template <class Interface>
class Overridable {
 public:
  static Interface& Get() {
    Interface* o = s_override.load(std::memory_order_acquire);
    return o ? *o : Default();
  }

  class Scope {
   public:
    explicit Scope(Interface& replacement)
        : m_prev(s_override.exchange(&replacement, std::memory_order_acq_rel)) {}
    ~Scope() { s_override.store(m_prev, std::memory_order_release); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Interface* m_prev;
  };

 private:
  // Defined once per interface next to its Linux implementation.
  static Interface& Default();
  static inline std::atomic<Interface*> s_override{nullptr};
};

}  // namespace platform
