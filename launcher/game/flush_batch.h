// Verified partial files of one run made durable in batches and then moved into place: one
// file-system flush covers every file waiting at that moment, in place of one flush per file,
// and only then are those files renamed to their targets. The files wait closed (the flush
// covers the whole file system), so many may wait without holding descriptors. Each file's job hears the outcome
// through its LaterVerdict: done, or the same write or move message as a flush of its own.
//
// add() may be called from any thread (the pool tasks that finish files); one thread of the
// batch's own does the flushes and the moves. Its mutex guards the queue and the closing flag.
// The destructor flushes and moves everything still queued, then joins the thread, so every
// LaterVerdict handed in is delivered.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/transfer.h"
#include "os/file_io.h"

namespace velmoran::game {

// A partial file whose size and digest are right, written and closed, waiting for its flush.
struct VerifiedFile {
  std::filesystem::path partial;
  std::filesystem::path target;
  std::string path;  // the manifest path, for messages
  std::shared_ptr<net::LaterVerdict> verdict;
};

class FlushBatch {
 public:
  // `file_system`: a descriptor on the file system of the files, opened before any of them
  // was written, so that its flush reports every write-back error since.
  explicit FlushBatch(os::UniqueFd file_system);
  ~FlushBatch();
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;

  void add(VerifiedFile file);

 private:
  void serve();

  const os::UniqueFd file_system_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<VerifiedFile> queue_;
  bool closing_ = false;
  std::thread thread_;
};

// Flushes and moves one batch on the calling thread: the files' data reach the disk in one
// flush of the file system that `file_system` is on, then each file is renamed to its target.
// Every verdict is delivered.
void flush_and_place(std::deque<VerifiedFile> batch, int file_system);

}  // namespace velmoran::game
