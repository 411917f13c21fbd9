// The host's command input event source: subscriptions of sites to inputs, and
// delivery of each input's events to the sites subscribed to it.
//
// Subscriptions are counted: subscribing a site to an input twice needs two
// unsubscribes to end it, and the site still receives each event once. Events
// reach sites in the order they first subscribed. A site may subscribe,
// unsubscribe or be destroyed while an event is delivered; a site that is no
// longer subscribed when its turn comes is skipped, and one that subscribes
// hears the next event, not this one. A handler may deliver another event; that
// delivery completes before the outer one goes on. A delivery walks a snapshot
// of the input's subscribers in a buffer kept for its depth of nesting, which
// keeps its capacity: delivering allocates nothing while that buffer already
// holds room for the input's live subscribers. The first delivery at a depth
// allocates its buffer, and one to an input with more live subscribers than
// any delivery at that depth had before grows it once. Subscribe and unsubscribe
// are journalled with the site as subject and the input as peer.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Ku {

class CommandInputBase;
class CommandInputEvent;
class CommandInputEventSite;

class CommandInputEventSource {
public:
    static CommandInputEventSource* get();

    // Throws std::invalid_argument for a null site or input.
    void subscribe(CommandInputEventSite* site, CommandInputBase* input);
    // Ends one subscription; does nothing beyond journalling if there is none.
    void unsubscribe(CommandInputEventSite* site, CommandInputBase* input);

    std::size_t subscriptionCount(const CommandInputEventSite* site,
                                  const CommandInputBase* input) const noexcept;
    bool subscribed(const CommandInputEventSite* site, const CommandInputBase* input) const noexcept
    {
        return subscriptionCount(site, input) != 0;
    }
    // Every site subscribed to `input`, in delivery order.
    std::vector<CommandInputEventSite*> subscribers(const CommandInputBase* input) const;

    // Delivers `event` to the sites subscribed to its input; returns how many.
    std::size_t deliver(CommandInputEvent& event);
    // Tells the subscribers of `input` that it is about to be deleted.
    void deliverPreDelete(CommandInputBase* input);

    // Called by the host's destructors.
    void siteDestroyed(const CommandInputEventSite* site) noexcept;
    void inputDestroyed(const CommandInputBase* input) noexcept;

    CommandInputEventSource(const CommandInputEventSource&) = delete;
    CommandInputEventSource& operator=(const CommandInputEventSource&) = delete;

private:
    CommandInputEventSource() = default;
    ~CommandInputEventSource() = default;

    // One site's subscription to an input; a null site marks one that ended.
    struct Subscription {
        CommandInputEventSite* site;
        std::size_t count;
    };
    // The subscriptions to one input in the order their sites first
    // subscribed, and where each live site's entry is. Ended entries stay in
    // place until they outnumber the live ones, so that ending a subscription
    // moves nothing and the order is kept.
    struct Subscribers {
        std::vector<Subscription> order;
        std::unordered_map<const CommandInputEventSite*, std::size_t> position;
    };
    using Snapshot = std::vector<CommandInputEventSite*>;

    template <class Visit>
    std::size_t deliverTo(const CommandInputBase* input, Visit visit);
    void appendSubscribers(const CommandInputBase* input, Snapshot& sites) const;
    Snapshot borrowSnapshot();
    void giveBackSnapshot(Snapshot& sites) noexcept;
    // Ends the subscription of `site` to `input` whatever its count, on the
    // input's side only.
    void endOnInputSide(const CommandInputEventSite* site, const CommandInputBase* input) noexcept;

    std::unordered_map<const CommandInputBase*, Subscribers> m_byInput;
    std::unordered_map<const CommandInputEventSite*, std::unordered_set<const CommandInputBase*>>
        m_bySite;
    // Snapshot buffers, lent to a delivery and given back after it, so that
    // deliveries after the first allocate nothing. A delivery started from a
    // handler borrows a buffer of its own. There is always room to give every
    // lent buffer back.
    std::vector<Snapshot> m_spareSnapshots;
    std::size_t m_lentSnapshots = 0;
};

} // namespace Ku
