#include "Ks/Journal.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"

#include <stdexcept>

namespace Ku {

CommandInputEventSite::CommandInputEventSite(const CommandInputEventSite& other) noexcept
    : Ks::EventSite(other)
{}

CommandInputEventSite::~CommandInputEventSite()
{
    CommandInputEventSource::get()->siteDestroyed(this);
}

void CommandInputEventSite::onCommandInputEvent(CommandInputEvent*) {}
void CommandInputEventSite::onPreDeleteCommandInput(CommandInputEvent*) {}

CommandInputEventSource* CommandInputEventSource::get()
{
    // Sites and inputs in modules unloaded at process exit unsubscribe during
    // exit, so the source is never destroyed.
    static CommandInputEventSource* const source = new CommandInputEventSource;
    return source;
}

void CommandInputEventSource::subscribe(CommandInputEventSite* site, CommandInputBase* input)
{
    if (site == nullptr || input == nullptr)
        throw std::invalid_argument("Ku::CommandInputEventSource::subscribe: null site or input");
    const auto byInput = m_byInput.try_emplace(input).first;
    Subscribers& subscribers = byInput->second;
    if (auto at = subscribers.position.find(site); at != subscribers.position.end()) {
        ++subscribers.order[at->second].count;
    } else {
        bool placed = false;
        try {
            // Room first, so the last step cannot fail after the others.
            if (subscribers.order.size() == subscribers.order.capacity())
                subscribers.order.reserve(2 * subscribers.order.size() + 1);
            subscribers.position.emplace(site, subscribers.order.size());
            placed = true;
            m_bySite[site].insert(input);
            subscribers.order.push_back(Subscription{site, 1});
        } catch (...) {
            // Out of memory: leave no entry behind, as if never called.
            if (placed)
                subscribers.position.erase(site);
            if (subscribers.position.empty())
                m_byInput.erase(byInput);
            const auto bySite = m_bySite.find(site);
            if (bySite != m_bySite.end() && bySite->second.empty())
                m_bySite.erase(bySite);
            throw;
        }
    }
    Ks::Journal::record("subscribe", site, input);
}

void CommandInputEventSource::unsubscribe(CommandInputEventSite* site, CommandInputBase* input)
{
    Ks::Journal::record("unsubscribe", site, input);
    auto byInput = m_byInput.find(input);
    if (byInput == m_byInput.end())
        return;
    Subscribers& subscribers = byInput->second;
    auto at = subscribers.position.find(site);
    if (at == subscribers.position.end() || --subscribers.order[at->second].count != 0)
        return;
    auto bySite = m_bySite.find(site);
    bySite->second.erase(input);
    if (bySite->second.empty())
        m_bySite.erase(bySite);
    endOnInputSide(site, input);
}

void CommandInputEventSource::endOnInputSide(const CommandInputEventSite* site,
                                             const CommandInputBase* input) noexcept
{
    auto byInput = m_byInput.find(input);
    Subscribers& subscribers = byInput->second;
    auto at = subscribers.position.find(site);
    subscribers.order[at->second].site = nullptr;
    subscribers.position.erase(at);
    if (subscribers.position.empty()) {
        m_byInput.erase(byInput);
        return;
    }
    // Close the gaps once they outnumber the live entries: each ended
    // subscription pays for moving at most two entries, and a delivery in
    // progress walks its own snapshot, so moving entries cannot disturb it.
    std::vector<Subscription>& order = subscribers.order;
    if (order.size() <= 2 * subscribers.position.size())
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].site == nullptr)
            continue;
        subscribers.position.find(order[i].site)->second = kept;
        order[kept++] = order[i];
    }
    order.resize(kept);
}

std::size_t CommandInputEventSource::subscriptionCount(const CommandInputEventSite* site,
                                                       const CommandInputBase* input) const noexcept
{
    auto byInput = m_byInput.find(input);
    if (byInput == m_byInput.end())
        return 0;
    const Subscribers& subscribers = byInput->second;
    auto at = subscribers.position.find(site);
    return at == subscribers.position.end() ? 0 : subscribers.order[at->second].count;
}

void CommandInputEventSource::appendSubscribers(const CommandInputBase* input,
                                                Snapshot& sites) const
{
    if (auto byInput = m_byInput.find(input); byInput != m_byInput.end()) {
        // One block for the whole snapshot, however many sites.
        sites.reserve(sites.size() + byInput->second.position.size());
        for (const Subscription& s : byInput->second.order)
            if (s.site != nullptr)
                sites.push_back(s.site);
    }
}

std::vector<CommandInputEventSite*>
CommandInputEventSource::subscribers(const CommandInputBase* input) const
{
    Snapshot sites;
    appendSubscribers(input, sites);
    return sites;
}

CommandInputEventSource::Snapshot CommandInputEventSource::borrowSnapshot()
{
    Snapshot sites;
    if (m_spareSnapshots.empty()) {
        // A new buffer: room first for it to come back with every lent one,
        // so that giving back cannot fail.
        m_spareSnapshots.reserve(m_lentSnapshots + 1);
    } else {
        sites = std::move(m_spareSnapshots.back());
        m_spareSnapshots.pop_back();
    }
    ++m_lentSnapshots;
    return sites;
}

void CommandInputEventSource::giveBackSnapshot(Snapshot& sites) noexcept
{
    --m_lentSnapshots;
    sites.clear();
    m_spareSnapshots.push_back(std::move(sites));
}

template <class Visit>
std::size_t CommandInputEventSource::deliverTo(const CommandInputBase* input, Visit visit)
{
    // Handlers may change the subscriptions, so walk a snapshot and skip sites
    // that left in the meantime. The snapshot's buffer is given back however
    // the delivery ends, also when a handler throws.
    Snapshot sites = borrowSnapshot();
    struct GiveBack {
        CommandInputEventSource& source;
        Snapshot& sites;
        ~GiveBack() { source.giveBackSnapshot(sites); }
    } giveBack{*this, sites};
    appendSubscribers(input, sites);

    std::size_t delivered = 0;
    for (CommandInputEventSite* site : sites) {
        if (subscriptionCount(site, input) == 0)
            continue;
        visit(site);
        ++delivered;
    }
    return delivered;
}

std::size_t CommandInputEventSource::deliver(CommandInputEvent& event)
{
    return deliverTo(event.commandInput(),
                     [&event](CommandInputEventSite* site) { site->onCommandInputEvent(&event); });
}

void CommandInputEventSource::deliverPreDelete(CommandInputBase* input)
{
    CommandInputEvent event(input);
    deliverTo(input,
              [&event](CommandInputEventSite* site) { site->onPreDeleteCommandInput(&event); });
}

void CommandInputEventSource::siteDestroyed(const CommandInputEventSite* site) noexcept
{
    auto bySite = m_bySite.find(site);
    if (bySite == m_bySite.end())
        return;
    for (const CommandInputBase* input : bySite->second)
        endOnInputSide(site, input);
    m_bySite.erase(bySite);
}

void CommandInputEventSource::inputDestroyed(const CommandInputBase* input) noexcept
{
    auto byInput = m_byInput.find(input);
    if (byInput == m_byInput.end())
        return;
    for (const Subscription& s : byInput->second.order) {
        if (s.site == nullptr)
            continue;
        auto bySite = m_bySite.find(s.site);
        bySite->second.erase(input);
        if (bySite->second.empty())
            m_bySite.erase(bySite);
    }
    m_byInput.erase(byInput);
}

} // namespace Ku
