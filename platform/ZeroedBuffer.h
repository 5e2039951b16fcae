#pragma once
// A zero-filled buffer of a given size. A buffer of a megabyte or so (the room a card's
// whole listing may need) is taken as fresh pages from the system, which come zeroed and
// cost nothing until written: clearing one by hand cost more than the rest of a change,
// and an allocator may hand back used memory that must be cleared.
#include <cstddef>

namespace platform {

class CZeroedBuffer {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit CZeroedBuffer(std::size_t size);
  ~CZeroedBuffer();
  CZeroedBuffer(const CZeroedBuffer&) = delete;
  CZeroedBuffer& operator=(const CZeroedBuffer&) = delete;

  char* data() { return m_data; }
  const char* data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  char* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_mapped = false;
};

}  // namespace platform
