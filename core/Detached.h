#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <QObject>
#include <utility>

namespace kovasim {

namespace detail {
// Runs the job on a worker thread that nothing waits for: one that waits for work since its last job, or
// a new one when none does (so a job that hangs never holds up the next). A thread's first run costs far
// more than waking one that waits; a worker ends after a minute without work, and the program ends
// without waiting for any.
void runOnWorker(std::function<void()> job);
} // namespace detail

// Runs work on a thread that nothing waits for, so a system call that hangs hangs neither the window nor
// the program's end, and hands its answer to done on the receiver's thread. Once the receiver is
// deleted, done never runs; discard runs instead with the answer, on whichever thread finds the receiver
// gone, to release what the answer holds (a socket, say).
// The hand-over is never raced: the thread posts the answer under the lock that the receiver's deletion
// takes first, so it posts to a receiver that is still there, whose deletion then drops the posted call.
// A guarded pointer checked on the thread could not promise that.
template <typename Answer>
void runDetached(QObject* receiver, std::function<Answer()> work, std::function<void(const Answer&)> done,
                 std::function<void(Answer&)> discard = {})
{
    struct Shared
    {
        std::mutex mutex;
        bool abandoned = false;
        std::optional<Answer> answer;
        std::function<void(Answer&)> discard;
    };
    // A child of the receiver: deleted with it, on its thread, which is how the thread learns it is gone.
    class Port : public QObject
    {
    public:
        Port(QObject* parent, std::shared_ptr<Shared> shared) : QObject(parent), m_shared(std::move(shared))
        {
        }
        ~Port() override
        {
            const std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->abandoned = true;
            if (m_shared->answer && m_shared->discard)
                m_shared->discard(*m_shared->answer);
            m_shared->answer.reset();
        }

        std::optional<Answer> take()
        {
            const std::lock_guard<std::mutex> lock(m_shared->mutex);
            return std::exchange(m_shared->answer, std::nullopt);
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    auto shared = std::make_shared<Shared>();
    shared->discard = std::move(discard);
    auto* port = new Port(receiver, shared);
    detail::runOnWorker([shared, port, work = std::move(work), done = std::move(done)]() mutable {
        Answer answer = work();
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->abandoned) {
            if (shared->discard)
                shared->discard(answer);
            return;
        }
        shared->answer = std::move(answer);
        QMetaObject::invokeMethod(
            port,
            [port, done = std::move(done)] {
                const std::optional<Answer> answer = port->take();
                // Gone before done runs, which may delete the receiver and the port with it.
                port->deleteLater();
                if (answer)
                    done(*answer);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kovasim
