/*
 * Implements a heap-allocated byte array whose indices start at a caller-chosen lower bound.
 * Element access first turns an index into a zero-based position, while ByteArrayAccessData hands
 * out the storage itself without copying. An array from ByteArrayCreate is released with
 * ByteArrayDestroy, which ends the life of such pointers too.
 */
#include <new>

#include "platform/MobileBroadband.h"

namespace platform::mbn {

ByteArray* ByteArrayCreate(std::int32_t lower_bound, std::uint32_t count) {
  auto* array = new (std::nothrow) ByteArray;
  if (!array) return nullptr;
  array->lower_bound = lower_bound;
  // The object exists before its storage, so a failed allocation here must delete it before
  // returning null.
  try {
    array->bytes.assign(count, 0);
  } catch (const std::bad_alloc&) {
    delete array;
    return nullptr;
  }
  return array;
}

void ByteArrayDestroy(ByteArray* array) { delete array; }

// The upper bound is inclusive: lower bound 5 with 3 bytes gives 7, and with none gives 4.
HRESULT ByteArrayGetBounds(const ByteArray* array, std::int32_t* lower, std::int32_t* upper) {
  if (!array || !lower || !upper) return kE_INVALIDARG;
  *lower = array->lower_bound;
  *upper = static_cast<std::int32_t>(static_cast<std::int64_t>(array->lower_bound) +
                                     static_cast<std::int64_t>(array->bytes.size()) - 1);
  return kS_OK;
}

namespace {
// The element's position, or -1 outside the bounds.
std::int64_t Position(const ByteArray* array, std::int32_t index) {
  // Subtracting in 64 bits keeps extreme indices and bounds from overflowing; with lower bound 5,
  // index 7 gives 2.
  const std::int64_t at = static_cast<std::int64_t>(index) - array->lower_bound;
  return at < 0 || at >= static_cast<std::int64_t>(array->bytes.size()) ? -1 : at;
}
}  // namespace

HRESULT ByteArrayPutElement(ByteArray* array, std::int32_t index, std::uint8_t value) {
  if (!array) return kE_INVALIDARG;
  const std::int64_t at = Position(array, index);
  if (at < 0) return kDISP_E_BADINDEX;
  array->bytes[static_cast<std::size_t>(at)] = value;
  return kS_OK;
}

HRESULT ByteArrayGetElement(const ByteArray* array, std::int32_t index, std::uint8_t* value) {
  if (!array || !value) return kE_INVALIDARG;
  const std::int64_t at = Position(array, index);
  if (at < 0) return kDISP_E_BADINDEX;
  *value = array->bytes[static_cast<std::size_t>(at)];
  return kS_OK;
}

HRESULT ByteArrayAccessData(const ByteArray* array, const std::uint8_t** data, std::size_t* count) {
  if (!array || !data || !count) return kE_INVALIDARG;
  *data = array->bytes.empty() ? nullptr : array->bytes.data();
  *count = array->bytes.size();
  return kS_OK;
}

HRESULT ByteArrayAccessData(ByteArray* array, std::uint8_t** data, std::size_t* count) {
  const std::uint8_t* view = nullptr;
  // A null data is passed on as null, so the const overload rejects it before the write below.
  const HRESULT hr = ByteArrayAccessData(static_cast<const ByteArray*>(array), data ? &view : nullptr, count);
  if (hr == kS_OK) *data = const_cast<std::uint8_t*>(view);  // the array is the caller's to change
  return hr;
}

}  // namespace platform::mbn
