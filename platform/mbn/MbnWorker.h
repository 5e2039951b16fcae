#pragma once
// The one GLib thread of the Mobile Broadband stand-in. It owns a GMainContext pushed as
// its thread default: every libmbim call, every libmbim callback and every sink call runs
// on it. Work reaches it through Post, which never runs the work in the caller's frame,
// not even on the worker itself, so a request operation never waits for the worker.
#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::mbn {

class MbnWorker {
 public:
  // Started on first use; stopped (and joined) when the process exits.
  static MbnWorker& Instance();

  void Post(std::function<void()> work);
  bool OnWorker() const { return std::this_thread::get_id() == m_thread.get_id(); }
  GMainContext* Context() const { return m_context; }

  ~MbnWorker();
  MbnWorker(const MbnWorker&) = delete;
  MbnWorker& operator=(const MbnWorker&) = delete;

 private:
  MbnWorker();
  static gboolean Drain(gint fd, GIOCondition condition, gpointer self);

  GMainContext* m_context;
  GMainLoop* m_loop;
  int m_wake;
  GSource* m_source;
  // Handed over under a mutex the thread sanitizer sees (GLib's own locks it does not).
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
  std::thread m_thread;
};

// Request ids: process-wide, from 1, assigned on the caller's thread.
std::uint32_t NextRequestId();

// libmbim's time-out for one request, in seconds: the platform's 30 s answer limit scaled,
// rounded up, at least 1 s.
unsigned RequestTimeoutSeconds();

}  // namespace platform::mbn
