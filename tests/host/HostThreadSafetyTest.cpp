// Host services that any thread may use at once: the interface register, the
// journal and the count of a shared object. Modules load, unload and record
// from whatever thread the host runs them on, so each test here has several
// threads use one service together. The results are checked in every build;
// a missing lock or a too weak ordering shows in the TSan build, where it is a
// data race on the service's own state.
#include "FirstUseRace.h"
#include "Ks/InterfaceRegister.h"
#include "Ks/Journal.h"
#include "Ks/RefCounted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using KaVudadiVIvizavIR::testing::onThreadsAtOnce;

constexpr std::size_t threadCount = 8;
constexpr int repetitions = 100;

void* answerNothing(void*, Ks::InterfaceId, Ks::InterfaceIdList*, bool) { return nullptr; }
void* answerSomething(void* object, Ks::InterfaceId, Ks::InterfaceIdList*, bool) { return object; }

std::string nameOf(std::size_t thread) { return "HostThreadSafety" + std::to_string(thread); }

// The query function a thread registers its name with.
Ks::InterfaceQueryFunction queryOf(std::size_t thread)
{
    return thread % 2 == 0 ? &answerNothing : &answerSomething;
}

bool listed(const std::vector<Ks::InterfaceRegister::Entry>& entries, const std::string& name)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Ks::InterfaceRegister::Entry& e) { return e.name == name; });
}

// Most threads register a name of their own, find it by lookup and in the
// list, and remove it again. One thread only looks the others' names up and
// one only lists the table, so that nothing but the register's own lock
// orders their reads after the others' changes.
TEST(HostThreadSafety, ThreadsRegisterLookUpListAndRemoveTheirNamesAtOnce)
{
    enum Role : std::size_t { lookerUp, lister, firstRegistrar };
    std::array<int, threadCount> seen{};
    std::array<int, threadCount> wrongAnswers{};
    onThreadsAtOnce(threadCount, [&](std::size_t thread) {
        for (int i = 0; i < repetitions; ++i) {
            if (thread == lookerUp) {
                // Registered or not at this moment, but never someone else's.
                for (std::size_t other = firstRegistrar; other < threadCount; ++other) {
                    const Ks::InterfaceQueryFunction found =
                        Ks::InterfaceRegister::lookup(nameOf(other));
                    wrongAnswers[thread] += found == nullptr || found == queryOf(other) ? 0 : 1;
                }
            } else if (thread == lister) {
                for (const Ks::InterfaceRegister::Entry& entry : Ks::InterfaceRegister::entries())
                    for (std::size_t other = firstRegistrar; other < threadCount; ++other)
                        wrongAnswers[thread] +=
                            entry.name == nameOf(other) && entry.query != queryOf(other) ? 1 : 0;
            } else {
                const std::string name = nameOf(thread);
                const Ks::InterfaceRegister registration(name, queryOf(thread));
                if (Ks::InterfaceRegister::lookup(name) == queryOf(thread) &&
                    listed(Ks::InterfaceRegister::entries(), name))
                    ++seen[thread];
            }
        }
    });

    EXPECT_EQ(wrongAnswers[lookerUp], 0) << "lookup() answered a name with another's function";
    EXPECT_EQ(wrongAnswers[lister], 0) << "entries() paired a name with another's function";
    for (std::size_t thread = firstRegistrar; thread < threadCount; ++thread) {
        EXPECT_EQ(seen[thread], repetitions) << "thread " << thread << " missed its own name";
        EXPECT_EQ(Ks::InterfaceRegister::lookup(nameOf(thread)), nullptr)
            << "thread " << thread << "'s name outlived its registration";
    }
}

// The journal as several threads recorded into it: the number of events that
// are not whole or not in their recording thread's order.
int brokenEvents(const std::vector<Ks::JournalEvent>& events, const int* subjects)
{
    std::array<double, threadCount> last;
    last.fill(-1.0);
    int broken = 0;
    for (const Ks::JournalEvent& event : events) {
        const auto thread =
            static_cast<std::size_t>(static_cast<const int*>(event.subject) - subjects);
        if (event.kind != "thread-event" || thread >= threadCount || event.text != nameOf(thread) ||
            event.number <= last[thread]) {
            ++broken;
            continue;
        }
        last[thread] = event.number;
    }
    return broken;
}

// Most threads record while one reads the events back, one copies them into
// storage it reuses, one takes them, one reads the dropped count and one
// clears, each doing nothing else, so that none of them orders its work after
// another's except through the journal's own lock.
TEST(HostThreadSafety, ThreadsRecordReadAndClearTheJournalAtOnce)
{
    enum Role : std::size_t { clearer, countReader, eventReader, copier, taker, firstRecorder };
    Ks::ScopedJournal journal;
    std::array<int, threadCount> subjects{};
    std::array<int, threadCount> badReads{};
    onThreadsAtOnce(threadCount, [&](std::size_t thread) {
        std::vector<Ks::JournalEvent> copy;
        std::uint64_t lastVersion = 0;
        for (int i = 0; i < repetitions; ++i) {
            if (thread == clearer && i % 10 == 0)
                Ks::Journal::clear();
            else if (thread == countReader)
                badReads[thread] += Ks::Journal::droppedEvents() == 0 ? 0 : 1;
            else if (thread == eventReader)
                badReads[thread] += brokenEvents(Ks::Journal::events(), subjects.data());
            else if (thread == copier) {
                const std::uint64_t version = Ks::Journal::copyEvents(copy);
                badReads[thread] += brokenEvents(copy, subjects.data()) + (version < lastVersion);
                lastVersion = version;
            } else if (thread == taker && i % 3 == 0) {
                std::vector<Ks::JournalEvent> taken;
                Ks::Journal::takeEvents(taken);
                badReads[thread] += brokenEvents(taken, subjects.data());
            } else if (thread >= firstRecorder)
                Ks::Journal::record("thread-event", &subjects[thread], nullptr, nameOf(thread), i);
        }
    });

    EXPECT_EQ(badReads[countReader], 0) << "a dropped count while nothing was dropped";
    EXPECT_EQ(badReads[eventReader], 0) << "events read back while others recorded";
    EXPECT_EQ(badReads[copier], 0) << "events copied while others recorded";
    EXPECT_EQ(badReads[taker], 0) << "events taken while others recorded";
    EXPECT_EQ(Ks::Journal::droppedEvents(), 0u);
    const std::vector<Ks::JournalEvent> events = Ks::Journal::events();
    EXPECT_LE(events.size(), (threadCount - firstRecorder) * repetitions);
    EXPECT_EQ(brokenEvents(events, subjects.data()), 0);
}

// An object whose threads each write their own slot and then drop their own
// reference: whichever drop is last deletes it, and its destructor must see
// every thread's write.
class SharedTally : public Ks::RefCounted {
public:
    explicit SharedTally(int& total) : m_total(total) {}
    std::array<int, threadCount> slots{};

protected:
    ~SharedTally() override
    {
        for (int slot : slots)
            m_total += slot;
    }

private:
    int& m_total;
};

TEST(HostThreadSafety, LastOfSeveralThreadsToDropAReferenceDeletesAfterEveryWrite)
{
    int total = 0;
    std::vector<Ks::StrongRefBase> references;
    {
        auto created = Ks::StrongRefCreator<SharedTally>::create(total);
        for (std::size_t thread = 0; thread < threadCount; ++thread)
            references.emplace_back(created);
        created.extraDecRef();
    } // only the threads' references are left

    onThreadsAtOnce(threadCount, [&](std::size_t thread) {
        auto* tally = static_cast<SharedTally*>(references[thread].get(false));
        for (int i = 0; i < repetitions; ++i) {
            // Copies and their release count from every thread at once.
            const Ks::StrongRefBase copy(references[thread]);
            ++tally->slots[thread];
        }
        references[thread] = Ks::StrongRefBase();
    });

    EXPECT_EQ(total, static_cast<int>(threadCount) * repetitions);
}

} // namespace
