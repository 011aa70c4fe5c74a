// The launcher's one website session behind the lock that every site conversation holds from
// its first request to its last, so conversations (a sign-in, a certificate exchange, a status
// poll) never interleave and the cookie store changes for one of them at a time.
//
// Threads: any worker thread. The lock is held across network waits, so it is never taken on
// the window's thread, and no other lock of the launcher is taken while it is held.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "auth/site_session.h"

namespace velmoran::auth {

class SiteSessionLock {
 public:
  explicit SiteSessionLock(std::unique_ptr<SiteSession> session) : session_(std::move(session)) {}

  // Access to the session for as long as it lives.
  class Hold {
   public:
    const SiteSession& session() const { return *owner_->session_; }

   private:
    friend class SiteSessionLock;
    explicit Hold(SiteSessionLock& owner) : owner_(&owner), lock_(owner.mutex_) {}

    SiteSessionLock* owner_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits until no other conversation holds the session.
  Hold hold() { return Hold(*this); }

  // Puts a fresh session in place once the conversation in progress has ended; the old one,
  // and with it every cookie, is gone when this returns.
  void replace(std::unique_ptr<SiteSession> fresh) {
    {
      std::lock_guard lock(mutex_);
      std::swap(session_, fresh);
    }
    fresh.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<SiteSession> session_;
};

}  // namespace velmoran::auth
