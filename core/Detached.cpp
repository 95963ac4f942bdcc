/*
 * Runs jobs on detached threads that are kept for reuse. runOnWorker takes a waiting worker off
 * the shared list, or starts a thread in serve, which runs the job, lists its worker and sleeps
 * until the next job or the time limit. Whoever removes a worker from the list settles its fate:
 * runOnWorker then owes it a job, serve deletes it. The list's mutex and a worker's own are never
 * held together.
 */
#include "core/Detached.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace kovasim::detail {

namespace {

constexpr std::chrono::seconds idleLifetime(60);

struct Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
};

// The workers waiting for work. Never destroyed: a worker still waiting when the program ends must find it.
struct Idle
{
    std::mutex mutex;
    std::vector<Worker*> workers;
};

Idle& idle()
{
    static Idle* const waiting = new Idle;
    return *waiting;
}

void serve(Worker* worker)
{
    for (;;) {
        std::function<void()> job;
        {
            const std::lock_guard<std::mutex> lock(worker->mutex);
            job = std::exchange(worker->job, nullptr);
        }
        job();
        job = nullptr; // what the job held goes before the worker waits
        {
            const std::lock_guard<std::mutex> lock(idle().mutex);
            idle().workers.push_back(worker);
        }
        // A job handed over before this lock is not missed, since wait_for tests the job before it
        // sleeps.
        std::unique_lock<std::mutex> lock(worker->mutex);
        if (worker->wake.wait_for(lock, idleLifetime, [worker] { return bool(worker->job); }))
            continue;
        lock.unlock();
        {
            // Still waiting: it goes. Taken meanwhile: its job is being handed over.
            const std::lock_guard<std::mutex> waiting(idle().mutex);
            auto& workers = idle().workers;
            const auto found = std::find(workers.begin(), workers.end(), worker);
            if (found != workers.end()) {
                workers.erase(found);
                delete worker;
                return;
            }
        }
        // No time limit now: runOnWorker took the worker off the list, so a job follows.
        lock.lock();
        worker->wake.wait(lock, [worker] { return bool(worker->job); });
    }
}

} // namespace

void runOnWorker(std::function<void()> job)
{
    Worker* worker = nullptr;
    {
        const std::lock_guard<std::mutex> lock(idle().mutex);
        if (!idle().workers.empty()) {
            worker = idle().workers.back();
            idle().workers.pop_back();
        }
    }
    if (worker) {
        {
            const std::lock_guard<std::mutex> lock(worker->mutex);
            worker->job = std::move(job);
        }
        worker->wake.notify_one();
        return;
    }
    worker = new Worker;
    // No lock is needed: the thread that will share the worker does not exist yet.
    worker->job = std::move(job);
    std::thread(serve, worker).detach();
}

} // namespace kovasim::detail
