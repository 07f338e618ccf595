#include "emulator/Base/WorkPool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <iostream>

namespace emulator {

namespace {

// How much lower background threads run (the range is 0 to 19).
constexpr int kBackgroundNice = 5;

void RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "vornalith-emulator: a request's work failed: " << e.what() << std::endl;
  }
}

}  // namespace

WorkPool::WorkPool(std::size_t threads, bool background)
    : size_(threads == 0 ? 1 : threads), background_(background) {}

WorkPool::~WorkPool() { Stop(); }

void WorkPool::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      work_.push_back(std::move(work));
      while (threads_.size() < size_) threads_.emplace_back([this] { Run(); });
      work = nullptr;
    }
  }
  if (work) {
    RunGuarded(work);
  } else {
    wake_.notify_one();
  }
}

void WorkPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stopped from its own work: it ends by itself
    } else {
      thread.join();
    }
  }
}

void WorkPool::Run() {
  if (background_) {
    // Niceness is a thread's own on Linux; failing to lower it changes nothing else.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kBackgroundNice);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (work_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    auto work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    RunGuarded(work);
    work = nullptr;
    lock.lock();
  }
}

}  // namespace emulator
