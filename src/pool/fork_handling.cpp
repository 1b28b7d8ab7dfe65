// The pool across fork() (worker_threads.hpp).
//
// The prepare handler takes both locks, so no job is in flight and no worker holds the
// state lock at the moment of the fork; the parent handler releases them. The child
// handler builds fresh synchronisation objects in place (the old ones may record
// waiters that do not exist in the child, and destroying them could block) and marks
// the workers as gone; the next job starts new ones.
#include "pool/worker_threads.hpp"

namespace velmarquist::pool::detail {

// A thread that forks while it holds `submit` (a caller's poll) must not take it
// again; a worker task that forks must not wait for the job it belongs to.
void WorkerPool::prepare_fork() noexcept {
    Sync& sync = instance().sync();
    if (!tls_in_job && !tls_is_worker) sync.submit.lock();
    sync.state.lock();
}

void WorkerPool::parent_after_fork() noexcept {
    Sync& sync = instance().sync();
    sync.state.unlock();
    if (!tls_in_job && !tls_is_worker) sync.submit.unlock();
}

void WorkerPool::child_after_fork() noexcept {
    WorkerPool& pool = instance();
    new (&pool.sync_storage_) Sync();
    if (tls_in_job) pool.sync().submit.lock();   // its caller's frame unlocks it later
    pool.alive_ = 0;
    pool.running_ = 0;
    pool.admission_.store(0, std::memory_order_relaxed);
    pool.retire_ = false;
    ++pool.epoch_;
}

}  // namespace velmarquist::pool::detail
