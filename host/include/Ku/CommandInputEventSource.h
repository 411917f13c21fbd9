// The host's command input event source: subscriptions of sites to inputs, and
// delivery of each input's events to the sites subscribed to it.
//
// Subscriptions are counted: subscribing a site to an input twice needs two
// unsubscribes to end it, and the site still receives each event once. Events
// reach sites in the order they first subscribed. A site may subscribe,
// unsubscribe or be destroyed while an event is delivered; a site that is no
// longer subscribed when its turn comes is skipped, and one that subscribes
// hears the next event, not this one. A site that leaves and comes back during
// the delivery is the same site: it hears the event if it is subscribed when
// its turn comes. A new site is a new site whatever its address: one built
// during the delivery, in the storage of a site destroyed during it, does not
// hear this event in the old site's place. A handler may deliver another event; that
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
#include <cstdint>
#include <unordered_map>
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

    // One site's subscription to one input. It is linked into the input's list,
    // in the order the sites first subscribed, and into the site's list, so
    // that ending it and the destroy hooks unlink it in constant time. A
    // subscription that ends during a delivery keeps its node, with a count of
    // zero, until the outermost delivery ends: the deliveries' snapshots point
    // at it, and a site that subscribes again in the meantime takes it back.
    struct Link {
        CommandInputEventSite* site;
        const CommandInputBase* input;
        std::size_t count;
        Link* previousOfInput;
        Link* nextOfInput;
        Link* previousOfSite;
        Link* nextOfSite;
        // The next ended link kept for a delivery in progress.
        Link* nextEnded;
        bool kept;
        // Its site was destroyed while a delivery kept the link: a site that
        // subscribes with the same address is another site.
        bool siteGone;
        // The source's generation when the link's site began its current
        // subscription, as far as deliveries in progress must tell: a
        // delivery skips links begun after its snapshot was taken.
        std::uint64_t since;
    };
    struct Key {
        const CommandInputEventSite* site;
        const CommandInputBase* input;
        bool operator==(const Key&) const noexcept = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    // An input's subscriptions, first to last.
    struct InputLinks {
        Link* first = nullptr;
        Link* last = nullptr;
        std::size_t size = 0;
    };
    using Snapshot = std::vector<Link*>;

    template <class Visit>
    std::size_t deliverTo(const CommandInputBase* input, Visit visit);
    Snapshot borrowSnapshot();
    void giveBackSnapshot(Snapshot& links) noexcept;
    static void appendToInput(InputLinks& links, Link& link) noexcept;
    void appendToSite(Link*& first, Link& link) noexcept;
    // Takes `link` out of its input's list, dropping the list when it empties.
    void unlinkFromInput(Link& link) noexcept;
    // Takes `link` out of its site's list, dropping the list when it empties.
    void unlinkFromSite(Link& link) noexcept;
    // Frees an ended link, or keeps it until the deliveries in progress end.
    void release(Link& link) noexcept;

    std::unordered_map<Key, Link, KeyHash> m_links;
    std::unordered_map<const CommandInputBase*, InputLinks> m_byInput;
    std::unordered_map<const CommandInputEventSite*, Link*> m_bySite;
    // Ended links kept for the deliveries in progress.
    Link* m_kept = nullptr;
    // Counts the subscriptions of new sites that took back a kept link.
    std::uint64_t m_generation = 0;
    // Snapshot buffers, lent to a delivery and given back after it, so that
    // deliveries after the first allocate nothing. A delivery started from a
    // handler borrows a buffer of its own. There is always room to give every
    // lent buffer back.
    std::vector<Snapshot> m_spareSnapshots;
    std::size_t m_lentSnapshots = 0;
};

} // namespace Ku
