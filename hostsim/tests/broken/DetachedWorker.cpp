// A companion module with the commonest threading mistake: a worker thread
// started at load, named "worker", that its owner detaches at unload instead
// of stopping and joining it. Nothing makes the load wait for the thread, so
// the unload may come while it runs, and after the unload it runs code and
// touches data that are gone. Built three ways, by what the thread does:
// WORKER_SLEEPS (it sleeps in a loop and looks at a flag), WORKER_WAITS (it
// waits on a condition variable nobody signals) and WORKER_PAUSES (pause()).
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if !defined(WORKER_SLEEPS) && !defined(WORKER_WAITS) && !defined(WORKER_PAUSES)
#error "build with WORKER_SLEEPS, WORKER_WAITS or WORKER_PAUSES"
#endif

namespace {

class PlainCompanion final : public Ku::ScCompanionBase {};

const KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
    [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator*) {
        return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<PlainCompanion>();
    }};

class Worker {
public:
    Worker()
        : m_thread([this] {
              ::pthread_setname_np(::pthread_self(), "worker");
              run();
          })
    {}
    // The mistake: no stop, no join.
    ~Worker() { m_thread.detach(); }

private:
    void run()
    {
#if defined(WORKER_SLEEPS)
        while (!m_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
#elif defined(WORKER_WAITS)
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wakeUp.wait(lock, [this] { return m_stop.load(); });
#else
        while (!m_stop.load())
            ::pause();
#endif
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::thread m_thread; // last: started once the rest is built
};

Worker worker;

} // namespace
