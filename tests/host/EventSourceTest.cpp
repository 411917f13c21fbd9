// The host's command input event source: the manipulator relies on it to hear
// about value changes of its input only while subscribed, and on the host to
// end subscriptions of sites and inputs that go away.
#include "Ks/Journal.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"
#include "Ku/CommandInputSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A site that records what it receives and may act while an event is delivered.
class RecordingSite : public Ku::CommandInputEventSite {
public:
    explicit RecordingSite(std::string name = {}, std::vector<std::string>* order = nullptr)
        : m_name(std::move(name)), m_order(order)
    {}

    std::vector<const Ku::CommandInputBase*> events;
    std::vector<const Ku::CommandInputBase*> preDeletes;
    std::function<void()> onEvent;

    void onCommandInputEvent(Ku::CommandInputEvent* event) override
    {
        events.push_back(event->commandInput());
        if (m_order != nullptr)
            m_order->push_back(m_name);
        if (onEvent)
            onEvent();
    }
    void onPreDeleteCommandInput(Ku::CommandInputEvent* event) override
    {
        preDeletes.push_back(event->commandInput());
    }

private:
    std::string m_name;
    std::vector<std::string>* m_order;
};

class EventSource : public ::testing::Test {
protected:
    EventSource()
        : m_inputs(std::in_place), x(Ku::TextCommandInput::make(&*m_inputs, nullptr)),
          y(Ku::TextCommandInput::make(&*m_inputs, nullptr))
    {}

    std::size_t deliverChangeOf(Ku::CommandInputBase* input)
    {
        Ku::CommandInputValueChangeEvent event(input);
        return source->deliver(event);
    }

    // Destroys the set and with it every input it owns.
    void destroyInputs() { m_inputs.reset(); }

    Ku::CommandInputEventSource* source = Ku::CommandInputEventSource::get();
    std::optional<Ku::CommandInputSet> m_inputs;
    Ku::TextCommandInput* x;
    Ku::TextCommandInput* y;
};

TEST_F(EventSource, DeliversAnInputsEventsOnlyToTheSitesSubscribedToIt)
{
    RecordingSite onX, onY, onNothing;
    source->subscribe(&onX, x);
    source->subscribe(&onY, y);

    x->text("changed", false);
    EXPECT_EQ(onX.events, std::vector<const Ku::CommandInputBase*>{x});
    EXPECT_TRUE(onY.events.empty());
    EXPECT_TRUE(onNothing.events.empty());

    x->text("quiet", true);
    EXPECT_EQ(onX.events.size(), 1u) << "a quiet change fires no event";
    EXPECT_EQ(deliverChangeOf(y), 1u);
    EXPECT_EQ(onY.events, std::vector<const Ku::CommandInputBase*>{y});
}

TEST_F(EventSource, SubscriptionsAreCountedAndEachEventArrivesOnce)
{
    RecordingSite site;
    Ks::ScopedJournal journal;
    source->subscribe(&site, x);
    source->subscribe(&site, x);
    EXPECT_EQ(source->subscriptionCount(&site, x), 2u);

    EXPECT_EQ(deliverChangeOf(x), 1u);
    EXPECT_EQ(site.events.size(), 1u);

    source->unsubscribe(&site, x);
    EXPECT_TRUE(source->subscribed(&site, x));
    deliverChangeOf(x);
    EXPECT_EQ(site.events.size(), 2u);

    source->unsubscribe(&site, x);
    EXPECT_FALSE(source->subscribed(&site, x));
    EXPECT_EQ(deliverChangeOf(x), 0u);
    EXPECT_EQ(site.events.size(), 2u);

    source->unsubscribe(&site, x); // one too many: harmless
    EXPECT_FALSE(source->subscribed(&site, x));

    const std::vector<Ks::JournalEvent> events = Ks::Journal::events();
    ASSERT_EQ(events.size(), 5u);
    const Ku::CommandInputEventSite* asSite = &site;
    const Ku::CommandInputBase* asInput = x;
    for (const Ks::JournalEvent& event : events) {
        EXPECT_EQ(event.subject, asSite);
        EXPECT_EQ(event.peer, asInput);
    }
    EXPECT_EQ(events[0].kind, "subscribe");
    EXPECT_EQ(events[2].kind, "unsubscribe");
}

TEST_F(EventSource, NullSiteOrInputIsRejected)
{
    RecordingSite site;
    EXPECT_THROW(source->subscribe(nullptr, x), std::invalid_argument);
    EXPECT_THROW(source->subscribe(&site, nullptr), std::invalid_argument);
    EXPECT_FALSE(source->subscribed(&site, x));
}

TEST_F(EventSource, DestroyingASiteEndsAllOfItsSubscriptions)
{
    // The storage outlives the site, so its address can still be asked about.
    std::optional<RecordingSite> site(std::in_place);
    source->subscribe(&*site, x);
    source->subscribe(&*site, x);
    source->subscribe(&*site, y);
    const Ku::CommandInputEventSite* gone = &*site;
    site.reset();

    EXPECT_FALSE(source->subscribed(gone, x));
    EXPECT_FALSE(source->subscribed(gone, y));
    EXPECT_EQ(deliverChangeOf(x), 0u);
    EXPECT_EQ(deliverChangeOf(y), 0u);
}

TEST_F(EventSource, DestroyingAnInputEndsEverySubscriptionToIt)
{
    RecordingSite first, second;
    source->subscribe(&first, x);
    source->subscribe(&first, y);
    source->subscribe(&second, x);
    const Ku::CommandInputBase* oldX = x;
    const Ku::CommandInputBase* oldY = y;
    destroyInputs();

    EXPECT_EQ(first.preDeletes.size(), 2u) << "subscribers hear that the input is going";
    EXPECT_EQ(second.preDeletes, std::vector<const Ku::CommandInputBase*>{oldX});
    EXPECT_FALSE(source->subscribed(&first, oldX));
    EXPECT_FALSE(source->subscribed(&first, oldY));
    EXPECT_FALSE(source->subscribed(&second, oldX));
    EXPECT_TRUE(source->subscribers(oldX).empty());

    // The sites carry on with new inputs, and later go without touching the old.
    Ku::CommandInputSet others;
    Ku::TextCommandInput* z = Ku::TextCommandInput::make(&others, nullptr);
    source->subscribe(&first, z);
    EXPECT_EQ(deliverChangeOf(z), 1u);
}

TEST_F(EventSource, SitesLeavingDuringDeliveryAreSkippedSafely)
{
    std::vector<std::string> order;
    RecordingSite first("first", &order);
    RecordingSite unsubscribed("unsubscribed", &order);
    auto destroyed = std::make_unique<RecordingSite>("destroyed", &order);
    RecordingSite last("last", &order);
    source->subscribe(&first, x);
    source->subscribe(&unsubscribed, x);
    source->subscribe(destroyed.get(), x);
    source->subscribe(&last, x);

    first.onEvent = [&] {
        source->unsubscribe(&unsubscribed, x);
        destroyed.reset();
        source->unsubscribe(&first, x); // itself, while its own handler runs
    };
    EXPECT_EQ(deliverChangeOf(x), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));

    order.clear();
    EXPECT_EQ(deliverChangeOf(x), 1u);
    EXPECT_EQ(order, std::vector<std::string>{"last"});
}

TEST_F(EventSource, ASiteSubscribingDuringDeliveryHearsTheNextEvent)
{
    std::vector<std::string> order;
    RecordingSite first("first", &order);
    RecordingSite joining("joining", &order);
    source->subscribe(&first, x);
    first.onEvent = [&] {
        if (!source->subscribed(&joining, x))
            source->subscribe(&joining, x);
    };
    EXPECT_EQ(deliverChangeOf(x), 1u);
    EXPECT_EQ(order, std::vector<std::string>{"first"});

    order.clear();
    EXPECT_EQ(deliverChangeOf(x), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "joining"}));
}

// A site destroyed during a delivery, and a new one built in its storage that
// subscribes during the same delivery: the new site has the old one's address
// but not its place in this delivery. It hears the next event, once, and the
// site after it still hears this one. The old site's turn is still to come
// when the new one subscribes, so a source that knows sites only by address
// would hand it the event.
TEST_F(EventSource, ANewSiteInADestroyedSitesStorageHearsTheNextEventNotThisOne)
{
    std::vector<std::string> order;
    RecordingSite first("first", &order), last("last", &order);
    alignas(RecordingSite) unsigned char storage[sizeof(RecordingSite)];
    auto* old = new (storage) RecordingSite("old", &order);
    source->subscribe(&first, x);
    source->subscribe(old, x);
    source->subscribe(&last, x);

    RecordingSite* reborn = nullptr;
    first.onEvent = [&] {
        if (reborn != nullptr)
            return;
        old->~RecordingSite();
        reborn = new (storage) RecordingSite("new", &order);
        source->subscribe(reborn, x);
    };
    EXPECT_EQ(deliverChangeOf(x), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
    ASSERT_EQ(static_cast<void*>(reborn), static_cast<void*>(old)) << "the same storage";
    EXPECT_TRUE(reborn->events.empty());
    EXPECT_EQ(source->subscriptionCount(reborn, x), 1u);

    order.clear();
    EXPECT_EQ(deliverChangeOf(x), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last", "new"}))
        << "the new site subscribed last";
    EXPECT_EQ(reborn->events, std::vector<const Ku::CommandInputBase*>{x});
    reborn->~RecordingSite();
    EXPECT_FALSE(source->subscribed(reborn, x));
}

// A handler that delivers again, to the same input and to another: each inner
// delivery walks its own snapshot and ends before the outer one goes on, and
// a site the inner delivery's handler unsubscribes is skipped by the outer.
TEST_F(EventSource, ANestedDeliveryEndsBeforeTheOuterGoesOn)
{
    std::vector<std::string> order;
    RecordingSite a("a", &order), b("b", &order), c("c", &order), other("other", &order);
    source->subscribe(&a, x);
    source->subscribe(&b, x);
    source->subscribe(&c, x);
    source->subscribe(&other, y);
    int depth = 0;
    a.onEvent = [&] {
        if (depth++ == 0) {
            EXPECT_EQ(deliverChangeOf(y), 1u);
            EXPECT_EQ(deliverChangeOf(x), 3u);
        }
    };
    b.onEvent = [&] { source->unsubscribe(&b, x); };

    EXPECT_EQ(deliverChangeOf(x), 2u) << "b left during the inner delivery";
    EXPECT_EQ(order, (std::vector<std::string>{"a", "other", "a", "b", "c", "c"}));
}

// Sites that leave and come back while an event is delivered: one whose turn
// has passed does not hear it again, one whose turn is still to come hears it
// once; both are then last in the order, with one subscription each.
TEST_F(EventSource, SitesLeavingAndComingBackDuringDeliveryHearItByTheirStateAtTheirTurn)
{
    std::vector<std::string> order;
    RecordingSite a("a", &order), b("b", &order), c("c", &order), d("d", &order);
    for (RecordingSite* site : {&a, &b, &c, &d})
        source->subscribe(site, x);
    b.onEvent = [&] {
        source->unsubscribe(&a, x);
        source->subscribe(&a, x);
        source->unsubscribe(&c, x);
        source->subscribe(&c, x);
        source->unsubscribe(&d, x); // and stays away
    };
    EXPECT_EQ(deliverChangeOf(x), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

    b.onEvent = nullptr;
    order.clear();
    EXPECT_EQ(deliverChangeOf(x), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(source->subscriptionCount(&a, x), 1u);
    EXPECT_EQ(source->subscriptionCount(&c, x), 1u);
    EXPECT_EQ(source->subscriptionCount(&d, x), 0u);
    source->unsubscribe(&a, x);
    EXPECT_FALSE(source->subscribed(&a, x));
}

TEST_F(EventSource, SitesHearEventsInTheOrderTheySubscribed)
{
    std::vector<std::string> order;
    RecordingSite a("a", &order), b("b", &order), c("c", &order);
    source->subscribe(&b, x);
    source->subscribe(&c, x);
    source->subscribe(&a, x);
    source->subscribe(&b, x); // a second subscription keeps b's place
    deliverChangeOf(x);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
}

// Ended subscriptions leave gaps that are closed later, also while an event is
// delivered; the sites still subscribed keep their order and their counts.
TEST_F(EventSource, OrderAndCountsSurviveManySitesLeaving)
{
    std::vector<std::string> order;
    std::vector<std::unique_ptr<RecordingSite>> sites;
    for (int i = 0; i < 40; ++i) {
        sites.push_back(std::make_unique<RecordingSite>(std::to_string(i), &order));
        source->subscribe(sites.back().get(), x);
    }
    source->subscribe(sites[39].get(), x);
    // Every fifth site stays; the others leave from the back, half of them by
    // unsubscribing and half by being destroyed.
    for (int i = 38; i >= 0; --i) {
        if (i % 5 == 4)
            continue;
        if (i % 2 == 1)
            source->unsubscribe(sites[i].get(), x);
        else
            sites[i].reset();
    }
    RecordingSite late("late", &order);
    source->subscribe(&late, x);
    source->subscribe(sites[1].get(), x); // back again, so now the last

    deliverChangeOf(x);
    EXPECT_EQ(order, (std::vector<std::string>{"4", "9", "14", "19", "24", "29", "34", "39", "late",
                                               "1"}));
    EXPECT_EQ(source->subscriptionCount(sites[39].get(), x), 2u);
    EXPECT_EQ(source->subscriptionCount(sites[9].get(), x), 1u);
    EXPECT_EQ(source->subscriptionCount(sites[3].get(), x), 0u);

    // The first site to hear the next event ends most of the others, which
    // closes the gaps while the delivery goes on.
    sites[4]->onEvent = [&] {
        for (int i = 9; i < 39; i += 5)
            source->unsubscribe(sites[i].get(), x);
    };
    order.clear();
    EXPECT_EQ(deliverChangeOf(x), 4u);
    EXPECT_EQ(order, (std::vector<std::string>{"4", "39", "late", "1"}));
    EXPECT_EQ(source->subscribers(x), (std::vector<Ku::CommandInputEventSite*>{
                                          sites[4].get(), sites[39].get(), &late, sites[1].get()}));
    source->unsubscribe(sites[39].get(), x);
    EXPECT_TRUE(source->subscribed(sites[39].get(), x)) << "it subscribed twice";
    sites[4]->onEvent = nullptr;
}

} // namespace
