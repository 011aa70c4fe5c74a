#include "game/flush_batch.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/io_error.h"

namespace velmoran::game {

FlushBatch::FlushBatch(os::UniqueFd file_system)
    : file_system_(std::move(file_system)), thread_([this] { serve(); }) {}

FlushBatch::~FlushBatch() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FlushBatch::add(VerifiedFile file) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(file));
  }
  wake_.notify_one();
}

// Whatever has queued up while the last flush ran is the next batch, so batches grow with the
// pace at which files finish and a lone file waits for no timer.
void FlushBatch::serve() {
  for (;;) {
    std::deque<VerifiedFile> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    flush_and_place(std::move(batch), file_system_.get());
  }
}

void flush_and_place(std::deque<VerifiedFile> batch, int file_system) {
  if (batch.empty()) return;
  // One flush of the file system makes the data and sizes of every file of the batch durable
  // before any of them is moved into place, as a flush of each would.
  const auto flushed = os::flush_file_system(file_system);
  for (auto& entry : batch) {
    if (!flushed) {
      entry.verdict->deliver(
          net::Verdict::abort(io_error_message("Ошибка записи " + entry.path, flushed.error())));
    } else if (std::rename(entry.partial.c_str(), entry.target.c_str()) != 0) {
      entry.verdict->deliver(
          net::Verdict::abort(io_error_message("Не удалось сохранить " + entry.path, errno)));
    } else {
      entry.verdict->deliver(net::Verdict::done());
    }
  }
}

}  // namespace velmoran::game
