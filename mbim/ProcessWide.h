#pragma once
// One process-wide object of a class of the MBIM library: made on first need, destroyed
// only by its owner (the device manager), looked up from any thread.
#include <mutex>

template <class T>
class ProcessWide {
 public:
  static T* Instance() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_object;
  }
  static T* GetOrCreate() {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!s_object) s_object = new T;
    return s_object;
  }
  static void Destroy() {
    T* object;
    {
      std::lock_guard<std::mutex> lock(s_lock);
      object = s_object;
      s_object = nullptr;
    }
    delete object;
  }

 private:
  static inline std::mutex s_lock;
  static inline T* s_object = nullptr;
};
