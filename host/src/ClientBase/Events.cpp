#include "Ks/Journal.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"

#include <algorithm>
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
    std::vector<Subscription>& subscriptions = byInput->second;
    auto it = std::find_if(subscriptions.begin(), subscriptions.end(),
                           [site](const Subscription& s) { return s.site == site; });
    if (it != subscriptions.end()) {
        ++it->count;
    } else {
        try {
            std::vector<const CommandInputBase*>& inputs = m_bySite[site];
            // Room first, so the second push cannot fail after the first;
            // doubling keeps a site with many inputs linear.
            if (inputs.size() == inputs.capacity())
                inputs.reserve(2 * inputs.size() + 1);
            subscriptions.push_back(Subscription{site, 1});
            inputs.push_back(input);
        } catch (...) {
            // Out of memory: leave no empty entry behind, as if never called.
            if (subscriptions.empty())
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
    std::vector<Subscription>& subscriptions = byInput->second;
    auto it = std::find_if(subscriptions.begin(), subscriptions.end(),
                           [site](const Subscription& s) { return s.site == site; });
    if (it == subscriptions.end() || --it->count != 0)
        return;
    subscriptions.erase(it);
    if (subscriptions.empty())
        m_byInput.erase(byInput);
    auto bySite = m_bySite.find(site);
    std::vector<const CommandInputBase*>& inputs = bySite->second;
    inputs.erase(std::find(inputs.begin(), inputs.end(), input));
    if (inputs.empty())
        m_bySite.erase(bySite);
}

std::size_t CommandInputEventSource::subscriptionCount(const CommandInputEventSite* site,
                                                       const CommandInputBase* input) const noexcept
{
    auto byInput = m_byInput.find(input);
    if (byInput == m_byInput.end())
        return 0;
    for (const Subscription& s : byInput->second)
        if (s.site == site)
            return s.count;
    return 0;
}

void CommandInputEventSource::appendSubscribers(const CommandInputBase* input,
                                                Snapshot& sites) const
{
    if (auto byInput = m_byInput.find(input); byInput != m_byInput.end()) {
        // One block for the whole snapshot, however many sites.
        sites.reserve(sites.size() + byInput->second.size());
        for (const Subscription& s : byInput->second)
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
        auto bySite = m_bySite.find(site);
        if (bySite == m_bySite.end() ||
            std::find(bySite->second.begin(), bySite->second.end(), input) == bySite->second.end())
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
    for (const CommandInputBase* input : bySite->second) {
        auto byInput = m_byInput.find(input);
        std::vector<Subscription>& subscriptions = byInput->second;
        subscriptions.erase(std::find_if(subscriptions.begin(), subscriptions.end(),
                                         [site](const Subscription& s) { return s.site == site; }));
        if (subscriptions.empty())
            m_byInput.erase(byInput);
    }
    m_bySite.erase(bySite);
}

void CommandInputEventSource::inputDestroyed(const CommandInputBase* input) noexcept
{
    auto byInput = m_byInput.find(input);
    if (byInput == m_byInput.end())
        return;
    for (const Subscription& s : byInput->second) {
        auto bySite = m_bySite.find(s.site);
        std::vector<const CommandInputBase*>& inputs = bySite->second;
        inputs.erase(std::find(inputs.begin(), inputs.end(), input));
        if (inputs.empty())
            m_bySite.erase(bySite);
    }
    m_byInput.erase(byInput);
}

} // namespace Ku
