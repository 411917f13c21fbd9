// A race harness for one-time initialisation: many threads, released together,
// make the first call of one entry point, and the harness collects what each
// thread got back so that the test can judge whether they all saw one object.
//
// The threads are joined before raceFirstUse() returns, so reading the
// results afterwards needs no further synchronisation. `firstUse` must not
// throw. onThreadsAtOnce() is the same start and join for any work.
#pragma once

#include <barrier>
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

namespace KaVudadiVIvizavIR::testing {

// Runs work(i) for every i below `threads`, each on a thread of its own, all
// released together, and joins them before it returns.
template <class Work>
void onThreadsAtOnce(std::size_t threads, Work work)
{
    std::barrier start(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            work(i);
        });
}

template <class FirstUse>
auto raceFirstUse(std::size_t threads, FirstUse firstUse)
{
    using Result = decltype(firstUse());
    std::vector<Result> results(threads);
    onThreadsAtOnce(threads, [&](std::size_t i) { results[i] = firstUse(); });
    return results;
}

// What one race showed: how many objects were constructed (when the test can
// count them), how many distinct addresses the threads were handed and
// whether any thread was handed null.
struct FirstUseVerdict {
    std::size_t constructions = 1;
    std::size_t distinctAddresses = 0;
    bool sawNull = false;

    bool sound() const noexcept { return constructions == 1 && distinctAddresses == 1 && !sawNull; }
};

template <class Pointer>
FirstUseVerdict judge(const std::vector<Pointer>& addresses, std::size_t constructions = 1)
{
    const std::set<Pointer> distinct(addresses.begin(), addresses.end());
    return FirstUseVerdict{constructions, distinct.size(), distinct.count(nullptr) != 0};
}

} // namespace KaVudadiVIvizavIR::testing
