#include "platform/mbn/MbnWorker.h"

#include <glib-unix.h>
#include <libmbim-glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "platform/Timing.h"
#include "platform/mbn/MbimCard.h"
#include "platform/mbn/MbnInterfaceWatcher.h"

namespace platform::mbn {
namespace {

// What the first device open would do on the caller's time, done as soon as the worker
// starts, while the caller is still finding its card: GIO's and libmbim's types, GIO's
// default file system (libmbim opens the node as a GFile), and the threads GIO runs its
// file queries on (libmbim checks the node with one before it opens it).
void WarmUp() {
  // The threads first: they start while this one goes on.
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) { g_task_return_boolean(t, TRUE); });
  g_object_unref(task);
  g_type_ensure(MBIM_TYPE_DEVICE);
  g_object_unref(g_file_new_for_path("/"));
}

}  // namespace

MbnWorker& MbnWorker::Instance() {
  static MbnWorker worker;
  return worker;
}

MbnWorker::MbnWorker()
    : m_context(g_main_context_new()),
      m_loop(g_main_loop_new(m_context, FALSE)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Posting only writes the eventfd: no GLib object is made on one thread and freed on
  // the other, which the thread sanitizer could not follow through GLib's own locks.
  m_source = g_unix_fd_source_new(m_wake, G_IO_IN);
  g_source_set_callback(m_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&MbnWorker::Drain)),
                        this, nullptr);
  // Dispatching a source that may not recurse takes its descriptor out of the poll set and
  // puts it back, and each change wakes the loop once more for nothing; Drain never runs
  // the loop inside itself, so it is let recurse.
  g_source_set_can_recurse(m_source, TRUE);
  g_source_attach(m_source, m_context);
  m_thread = std::thread([this] {
    g_main_context_push_thread_default(m_context);
    // Printing a message of a custom service asserts in libmbim: its traces stay off.
    mbim_utils_set_traces_enabled(FALSE);
    WarmUp();
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
  });
}

MbnWorker::~MbnWorker() {
  // Devices and the udev monitor are let go on the thread that uses them.
  Post([this] {
    MbimCard::DropAllAtExit();
    MbnInterfaceWatcher::StopOnWorker();
    g_main_loop_quit(m_loop);
  });
  m_thread.join();
  g_source_destroy(m_source);
  g_source_unref(m_source);
  if (m_wake >= 0) close(m_wake);
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

void MbnWorker::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  if (write(m_wake, &one, sizeof one) < 0) {
    // Only EAGAIN (the counter is full): the worker is woken already.
  }
}

gboolean MbnWorker::Drain(gint fd, GIOCondition, gpointer p) {
  auto* self = static_cast<MbnWorker*>(p);
  std::uint64_t count = 0;
  if (read(fd, &count, sizeof count) < 0) {
    // EAGAIN: nothing more was posted since the last read.
  }
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      if (self->m_queue.empty()) break;
      work = std::move(self->m_queue.front());
      self->m_queue.pop_front();
    }
    work();
  }
  return G_SOURCE_CONTINUE;
}

std::uint32_t NextRequestId() {
  static std::atomic<std::uint32_t> next{1};
  std::uint32_t id = next.fetch_add(1);
  if (id == 0) id = next.fetch_add(1);  // 0 stands for "no request" above us
  return id;
}

unsigned RequestTimeoutSeconds() {
  const std::int64_t ms = ScaledMs(30000);
  const std::int64_t s = (ms + 999) / 1000;
  return static_cast<unsigned>(s < 1 ? 1 : s);
}

}  // namespace platform::mbn
