#include "common/src/JobQueue.h"

#include <pthread.h>

#include <chrono>

namespace Oskavel {
namespace Vornalith {

void JobContext::SetProgress(double fraction, const std::string& status) const {
  if (progress_) progress_(fraction, status);
}

JobQueue::JobQueue(std::string thread_name, JobQueue* reaper)
    : name_(std::move(thread_name)), reaper_(reaper), shared_(std::make_shared<Shared>()) {
  worker_ = std::thread(&JobQueue::Run, shared_);
  // Thread names are cut to 15 characters by the system.
  pthread_setname_np(worker_.native_handle(), name_.substr(0, 15).c_str());
}

JobQueue::~JobQueue() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
  }
  // A queue with a reaper drops what waits; one without (the reaper
  // itself) does what it was given: joins and deletions must not be lost.
  if (reaper_ != nullptr) CancelAll();
  shared_->changed.notify_all();
  if (!worker_.joinable()) return;
  if (reaper_ != nullptr) {
    // The running job ends on its own; the reaper joins its thread then.
    auto worker = std::make_shared<std::thread>(std::move(worker_));
    reaper_->Submit("join " + name_, [worker](JobContext&) { worker->join(); });
  } else {
    worker_.join();
  }
}

std::shared_ptr<std::atomic<bool>> JobQueue::Submit(std::string name, Work work, Progress progress) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->closing) {
      cancelled->store(true);
      return cancelled;
    }
    shared_->jobs.push_back(Job{std::move(name), std::move(work), std::move(progress), cancelled});
  }
  shared_->changed.notify_all();
  return cancelled;
}

void JobQueue::CancelAll() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    dropped.swap(shared_->jobs);
    if (shared_->running_cancelled) shared_->running_cancelled->store(true);
  }
  for (Job& job : dropped) job.cancelled->store(true);
  shared_->changed.notify_all();
  // The dropped jobs' captures go here, on the caller's thread.
}

bool JobQueue::IsIdle() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return !shared_->running && shared_->jobs.empty();
}

bool JobQueue::WaitIdle(int timeout_ms) const { return IdleWaiter()(timeout_ms); }

std::function<bool(int)> JobQueue::IdleWaiter() const {
  std::shared_ptr<Shared> shared = shared_;
  return [shared](int timeout_ms) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return !shared->running && shared->jobs.empty(); });
  };
}

void JobQueue::Run(std::shared_ptr<Shared> shared) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait(lock, [&] { return shared->closing || !shared->jobs.empty(); });
      if (shared->jobs.empty()) return;  // closing, nothing left
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      shared->running = true;
      shared->running_cancelled = job.cancelled;
    }
    if (!job.cancelled->load()) {
      JobContext context(job.cancelled, job.progress);
      try {
        job.work(context);
      } catch (...) {
        // A job's failure is its own; the worker goes on with the next.
      }
    }
    // What the job captured goes before the queue says it is idle.
    job = Job();
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->running = false;
      shared->running_cancelled.reset();
    }
    shared->changed.notify_all();
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
