// The update that a successful check downloaded, kept in memory until it is installed, behind
// the lock that a check holds across its whole request and download and an install across its
// whole job: checks never overlap each other or an install, and a caller waits rather than
// fails.
// Threads: worker threads only, since the lock is held across network waits and file writes;
// no other lock of the launcher is taken while it is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "updates/release_manifest.h"

namespace velmoran::updates {

struct PendingUpdate {
  Release release;
  std::string package;  // the downloaded bytes, already checked against the signature
};

class PendingUpdateSlot {
 public:
  class Hold {
   public:
    std::optional<PendingUpdate>& pending() { return owner_->pending_; }

   private:
    friend class PendingUpdateSlot;
    explicit Hold(PendingUpdateSlot& owner) : owner_(&owner), lock_(owner.mutex_) {}

    PendingUpdateSlot* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits until nobody else holds the slot.
  Hold hold() {
    waiting_.fetch_add(1);
    Hold held(*this);
    waiting_.fetch_sub(1);
    return held;
  }

  // How many callers wait in hold() right now (lets a caller see that another one queued).
  std::size_t waiting() const { return waiting_.load(); }

 private:
  std::mutex mutex_;
  std::optional<PendingUpdate> pending_;
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace velmoran::updates
