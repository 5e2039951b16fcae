#pragma once
// Reference counting for the objects of the Mobile Broadband stand-in: RefCounted gives
// a class AddRef/Release (it is deleted when the count reaches zero), Ref holds one
// reference for as long as it lives.
#include <atomic>
#include <cstdint>
#include <utility>

namespace platform::mbn {

template <class Derived, class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  std::uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t n = m_refs.fetch_sub(1) - 1;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }
  // A reference unless the object is already on its way out (count zero).
  bool TryAddRef() {
    std::uint32_t n = m_refs.load();
    while (n != 0)
      if (m_refs.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

 private:
  std::atomic<std::uint32_t> m_refs{1};  // the creator's
};

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  // Takes over a reference the caller already holds.
  static Ref Adopt(T* p) {
    Ref r;
    r.m_p = p;
    return r;
  }
  Ref(const Ref& o) : Ref(o.m_p) {}
  Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~Ref() {
    if (m_p) m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }

 private:
  T* m_p = nullptr;
};

}  // namespace platform::mbn
