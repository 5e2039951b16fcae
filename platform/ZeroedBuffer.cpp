/*
 * Hands out zeroed memory, from mmap at 64 KiB and above and from calloc below, with m_mapped
 * telling the destructor how to release it.
 */
#include "platform/ZeroedBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace platform {
namespace {

// From here on the system's pages are worth their mapping.
constexpr std::size_t kMapFrom = 64 * 1024;

}  // namespace

CZeroedBuffer::CZeroedBuffer(std::size_t size) : m_size(size) {
  if (size >= kMapFrom) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<char*>(p);
    m_mapped = true;
    return;
  }
  // Size 0 asks for one byte, since calloc may return null for none, which would pass for a
  // failure.
  m_data = static_cast<char*>(std::calloc(size ? size : 1, 1));
  if (!m_data) throw std::bad_alloc();
}

CZeroedBuffer::~CZeroedBuffer() {
  if (m_mapped)
    munmap(m_data, m_size);
  else
    std::free(m_data);
}

}  // namespace platform
