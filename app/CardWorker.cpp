#include "app/CardWorker.h"

#include <chrono>

namespace {

// The cut is repeated while the job runs: a job may open the line anew after a cut (an
// open that was under way), and that open must not keep the close waiting.
constexpr auto kCutRepeat = std::chrono::milliseconds(50);

thread_local const CCardWorker* t_worker = nullptr;

}  // namespace

CCardWorker::CCardWorker(std::function<void()> cut, std::function<void()> done)
    : m_cut(std::move(cut)), m_done(std::move(done)) {}

CCardWorker::~CCardWorker() { Stop(); }

bool CCardWorker::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running || m_stopping || !job) return false;
  m_job = std::move(job);
  m_running = true;
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  m_cv.notify_all();
  return true;
}

void CCardWorker::Run() {
  t_worker = this;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stopping || m_job; });
    if (!m_job) return;
    std::function<void()> job = std::move(m_job);
    m_job = nullptr;
    lock.unlock();
    job();
    lock.lock();
    m_running = false;
    m_cv.notify_all();
    if (m_done) {
      lock.unlock();
      m_done();
      lock.lock();
    }
  }
}

void CCardWorker::Stop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_stopping = true;
  m_cv.notify_all();
  while (m_running) {
    if (m_holds == 0 && m_cut) {
      lock.unlock();
      m_cut();
      lock.lock();
    }
    m_cv.wait_for(lock, kCutRepeat, [this] { return !m_running; });
  }
  lock.unlock();
  if (m_thread.joinable()) m_thread.join();
}

bool CCardWorker::Stopping() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopping;
}

bool CCardWorker::OnWorkerThread() const { return t_worker == this; }

CCardWorker::Hold::Hold(CCardWorker& worker) : m_worker(worker) {
  std::lock_guard<std::mutex> lock(m_worker.m_mutex);
  // Stop sets its flag before its first cut: a hold granted here is never cut into.
  m_granted = !m_worker.m_stopping;
  if (m_granted) ++m_worker.m_holds;
}

CCardWorker::Hold::~Hold() {
  if (!m_granted) return;
  std::lock_guard<std::mutex> lock(m_worker.m_mutex);
  --m_worker.m_holds;
  m_worker.m_cv.notify_all();
}
