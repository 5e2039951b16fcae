#pragma once
// The dialog's card work on a thread of its own, so that the window stays live and can be
// closed while a silent card keeps an exchange waiting. One job at a time: the window
// thread hands it over and learns of its end through its own message queue (the job posts
// its result there itself).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CCardWorker {
 public:
  // `cut` ends an exchange under way at once (the card's line taken as gone); it is called
  // from the thread that stops the worker, beside the job. `done` runs on the worker after
  // each job, once the next one may be posted (it tells the window).
  CCardWorker(std::function<void()> cut, std::function<void()> done);
  ~CCardWorker();
  CCardWorker(const CCardWorker&) = delete;
  CCardWorker& operator=(const CCardWorker&) = delete;

  // Starts `job`; false while another job runs or once stopping. The thread is started by
  // the first job.
  bool Post(std::function<void()> job);
  // Ends the worker: a job under way is cut short, except inside a Hold, whose end is
  // awaited first (the card is never left between two states), then the thread is joined.
  void Stop();
  // Once Stop began: a job ends at its next step.
  bool Stopping() const;
  // Whether the caller is this worker's thread.
  bool OnWorkerThread() const;

  // The card is between two states (a write pair and its read-back): not cut meanwhile.
  // Refused once stopping: what is not begun is not begun at all.
  class Hold {
   public:
    explicit Hold(CCardWorker& worker);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool Granted() const { return m_granted; }

   private:
    CCardWorker& m_worker;
    bool m_granted = false;
  };

 private:
  void Run();

  const std::function<void()> m_cut;
  const std::function<void()> m_done;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::function<void()> m_job;
  bool m_running = false;  // a job was posted and has not returned
  bool m_stopping = false;
  int m_holds = 0;
  std::thread m_thread;
};
