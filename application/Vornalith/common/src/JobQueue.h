#pragma once
// One worker thread that runs named jobs in the order they came. A job is
// work that waits for the instrument; it runs here, never on the message
// thread. Each job sees a context that tells it when it is cancelled and
// takes its progress.
//
// Cancelling never waits: the running job is told and ends on its own (its
// requests have deadlines); jobs not started yet are dropped. A queue that
// is given a reaper does not wait for its running job when it is deleted
// either: the reaper, another queue that lives longer, joins its thread.
// A queue without one (the reaper itself, at shutdown) first does every
// job it was given, then joins its thread.
//
// Threads: Submit, Cancel and IsIdle from any thread; the jobs on the
// worker.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Oskavel {
namespace Vornalith {

class JobContext {
 public:
  JobContext(std::shared_ptr<std::atomic<bool>> cancelled,
             std::function<void(double, const std::string&)> progress = nullptr)
      : cancelled_(std::move(cancelled)), progress_(std::move(progress)) {}

  // Set when the job is to end early; it checks between steps.
  bool IsCancelled() const { return cancelled_->load(); }
  // A fraction from 0 to 1 and a line of status, for whoever shows them.
  void SetProgress(double fraction, const std::string& status = std::string()) const;

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::function<void(double, const std::string&)> progress_;
};

class JobQueue {
 public:
  using Work = std::function<void(JobContext&)>;
  using Progress = std::function<void(double, const std::string&)>;

  explicit JobQueue(std::string thread_name, JobQueue* reaper = nullptr);
  // With a reaper: cancels everything and hands the worker to the reaper.
  // Without: does what is queued, then joins the worker.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Queues a job; its handle cancels it alone. `progress` (may be empty)
  // hears what the job reports, on the worker.
  std::shared_ptr<std::atomic<bool>> Submit(std::string name, Work work, Progress progress = nullptr);
  // Cancels the running job and drops those still queued.
  void CancelAll();
  // Whether nothing runs and nothing waits.
  bool IsIdle() const;
  // Waits until the queue is idle or the time is up; for tests and shutdown.
  bool WaitIdle(int timeout_ms) const;
  // The same wait, usable from another queue's job also after this queue
  // went (a queue that went is idle once its last job has ended).
  std::function<bool(int timeout_ms)> IdleWaiter() const;
  const std::string& name() const { return name_; }

 private:
  struct Job {
    std::string name;
    Work work;
    Progress progress;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Job> jobs;
    std::shared_ptr<std::atomic<bool>> running_cancelled;
    bool running = false;
    bool closing = false;
  };
  static void Run(std::shared_ptr<Shared> shared);

  const std::string name_;
  JobQueue* const reaper_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace Vornalith
}  // namespace Oskavel
