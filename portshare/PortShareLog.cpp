/*
 * Formats a log line into a stack buffer, hands it to the application log, then to the observer if
 * one is set; one mutex guards observer and context, so a call sees a matching pair.
 */
#include "portshare/PortShareLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "log/AppLog.h"

namespace {
std::mutex g_observerLock;
PortShareLogObserver g_observer = nullptr;
void* g_context = nullptr;
}  // namespace

void PortShareLog(const char* format, ...) {
  char message[10240];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  CAppLog::Instance().LogInfo("%s", message);
  std::lock_guard<std::mutex> lock(g_observerLock);
  // Runs with the lock held, and std::mutex is not recursive: an observer must not call
  // PortShareLog or replace itself.
  if (g_observer) g_observer(message, g_context);
}

void SetPortShareLogObserver(PortShareLogObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(g_observerLock);
  g_observer = observer;
  g_context = context;
}

void RenderLogText(const char* bytes, std::size_t length, char* out, std::size_t out_size) {
  if (out_size == 0) return;
  std::size_t o = 0;
  for (std::size_t i = 0; bytes && i < length && bytes[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (o + 1 >= out_size) break;
      out[o++] = static_cast<char>(c);
    } else {
      // An escape needs four characters and the NUL: with out_size 5 exactly one fits.
      if (o + 4 >= out_size) break;
      std::snprintf(out + o, 5, "\\x%02X", c);
      o += 4;
    }
  }
  out[o] = '\0';
}
