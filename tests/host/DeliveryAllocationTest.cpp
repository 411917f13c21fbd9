// Delivering an event allocates nothing once a delivery has run at that depth:
// the snapshot of the subscribers reuses a buffer kept by the event source.
//
// This executable replaces the global allocator (CountingAllocator.cpp) to count
// allocations, so it stays apart from the other host tests.
#include "CountingAllocator.h"

#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace KaVudadiVIvizavIR::testing {
namespace {

class CountingSite : public Ku::CommandInputEventSite {
public:
    int heard = 0;
    std::function<void()> onEvent;
    void onCommandInputEvent(Ku::CommandInputEvent*) override
    {
        ++heard;
        if (onEvent)
            onEvent();
    }
};

class DeliveryAllocation : public ::testing::Test {
protected:
    DeliveryAllocation()
        : x(Ku::TextCommandInput::make(&inputs, nullptr)),
          y(Ku::TextCommandInput::make(&inputs, nullptr))
    {
        for (CountingSite& site : sites)
            source->subscribe(&site, x);
        source->subscribe(&onY, y);
    }

    std::size_t deliverChangeOf(Ku::CommandInputBase* input)
    {
        Ku::CommandInputValueChangeEvent event(input);
        return source->deliver(event);
    }

    // Allocations of `rounds` deliveries to x.
    unsigned long allocationsOfDeliveries(int rounds)
    {
        const AllocationTally tally;
        for (int i = 0; i < rounds; ++i)
            deliverChangeOf(x);
        return tally.allocations();
    }

    Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
    Ku::CommandInputSet inputs;
    Ku::TextCommandInput* x;
    Ku::TextCommandInput* y;
    std::vector<CountingSite> sites = std::vector<CountingSite>(40);
    CountingSite onY;
};

TEST_F(DeliveryAllocation, DeliveriesAfterTheFirstAllocateNothing)
{
    allocationsOfDeliveries(1);
    EXPECT_EQ(allocationsOfDeliveries(10), 0u);
    EXPECT_EQ(sites.front().heard, 11);
    EXPECT_EQ(sites.back().heard, 11);

    // The count sees a snapshot that needs more room than any before it.
    std::vector<CountingSite> more(60);
    for (CountingSite& site : more)
        source->subscribe(&site, x);
    EXPECT_GE(allocationsOfDeliveries(1), 1u);
    EXPECT_EQ(allocationsOfDeliveries(10), 0u);
    EXPECT_EQ(more.back().heard, 11);
}

// A handler delivers to another input from inside the delivery: the inner
// delivery borrows a buffer of its own the first time, and none afterwards.
TEST_F(DeliveryAllocation, NestedDeliveriesAfterTheFirstAllocateNothing)
{
    sites.front().onEvent = [&] { EXPECT_EQ(deliverChangeOf(y), 1u); };
    allocationsOfDeliveries(1);
    EXPECT_EQ(allocationsOfDeliveries(10), 0u);
    EXPECT_EQ(onY.heard, 11);
    EXPECT_EQ(sites.back().heard, 11);
}

} // namespace
} // namespace KaVudadiVIvizavIR::testing
