// The host journal's clear() is noexcept, and a module may call it first of
// all while memory is short: its first use must allocate nothing. Each test
// runs in a process of its own, and nothing here touches the journal before.
#include "CountingAllocator.h"

#include "Ks/Journal.h"

#include <gtest/gtest.h>

namespace KaVudadiVIvizavIR::testing {
namespace {

TEST(JournalFirstUse, ClearAllocatesNothingEvenWhenAllocationFails)
{
    const AllocationTally tally;
    {
        const ScopedAllocationFailure failure(1);
        Ks::Journal::clear();
        EXPECT_FALSE(failure.fired());
    }
    EXPECT_EQ(tally.allocations(), 0U);
    EXPECT_EQ(Ks::Journal::droppedEvents(), 0U);
}

TEST(JournalFirstUse, RecordsNormallyAfterAClearUnderFailure)
{
    {
        const ScopedAllocationFailure failure(1);
        Ks::Journal::clear();
    }
    Ks::ScopedJournal journal;
    Ks::Journal::record("value", nullptr, nullptr, {}, 4.0);
    ASSERT_EQ(Ks::Journal::events().size(), 1U);
    EXPECT_EQ(Ks::Journal::events()[0].kind, "value");
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
