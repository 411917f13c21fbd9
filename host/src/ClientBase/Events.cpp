#include "Ks/Journal.h"
#include "Ku/CommandInputBase.h"
#include "Ku/CommandInputEvents.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/CommandInputEventSource.h"

#include <cstdint>
#include <stdexcept>
#include <tuple>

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

std::size_t CommandInputEventSource::KeyHash::operator()(const Key& key) const noexcept
{
    const auto site = reinterpret_cast<std::uintptr_t>(key.site);
    const auto input = reinterpret_cast<std::uintptr_t>(key.input);
    // A multiplier with its bits spread, so that one site's inputs, or one
    // input's sites, do not share buckets.
    return static_cast<std::size_t>(site ^ (input * std::uintptr_t{0x9E3779B97F4A7C15u}));
}

void CommandInputEventSource::subscribe(CommandInputEventSite* site, CommandInputBase* input)
{
    if (site == nullptr || input == nullptr)
        throw std::invalid_argument("Ku::CommandInputEventSource::subscribe: null site or input");
    const Key key{site, input};
    auto found = m_links.find(key);
    if (found != m_links.end() && found->second.count != 0) {
        ++found->second.count;
    } else {
        // Every entry first, so that linking, which cannot fail, comes last.
        const auto [byInput, inputAdded] = m_byInput.try_emplace(input);
        decltype(m_bySite)::iterator bySite;
        bool siteAdded = false;
        try {
            std::tie(bySite, siteAdded) = m_bySite.try_emplace(site, nullptr);
            if (found == m_links.end())
                found = m_links
                            .try_emplace(key, Link{site, input, 0, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, false, false, 0})
                            .first;
        } catch (...) {
            // Out of memory: leave no entry behind, as if never called.
            if (siteAdded)
                m_bySite.erase(bySite);
            if (inputAdded)
                m_byInput.erase(byInput);
            throw;
        }
        // A new link, or one ended during a delivery still in progress. A
        // link whose site was destroyed is taken back by a new site in the
        // same storage: the deliveries in progress must not reach it.
        Link& link = found->second;
        if (link.siteGone) {
            link.siteGone = false;
            link.since = ++m_generation;
        }
        link.count = 1;
        appendToInput(byInput->second, link);
        appendToSite(bySite->second, link);
    }
    Ks::Journal::record("subscribe", site, input);
}

void CommandInputEventSource::unsubscribe(CommandInputEventSite* site, CommandInputBase* input)
{
    Ks::Journal::record("unsubscribe", site, input);
    auto found = m_links.find(Key{site, input});
    if (found == m_links.end() || found->second.count == 0 || --found->second.count != 0)
        return;
    Link& link = found->second;
    unlinkFromInput(link);
    unlinkFromSite(link);
    release(link);
}

void CommandInputEventSource::appendToInput(InputLinks& links, Link& link) noexcept
{
    link.previousOfInput = links.last;
    link.nextOfInput = nullptr;
    (links.last != nullptr ? links.last->nextOfInput : links.first) = &link;
    links.last = &link;
    ++links.size;
}

void CommandInputEventSource::appendToSite(Link*& first, Link& link) noexcept
{
    // A site's own list has no order to keep: the new link goes first.
    link.previousOfSite = nullptr;
    link.nextOfSite = first;
    if (first != nullptr)
        first->previousOfSite = &link;
    first = &link;
}

void CommandInputEventSource::unlinkFromInput(Link& link) noexcept
{
    const auto byInput = m_byInput.find(link.input);
    InputLinks& links = byInput->second;
    if (--links.size == 0) {
        m_byInput.erase(byInput);
        return;
    }
    (link.previousOfInput != nullptr ? link.previousOfInput->nextOfInput : links.first) =
        link.nextOfInput;
    (link.nextOfInput != nullptr ? link.nextOfInput->previousOfInput : links.last) =
        link.previousOfInput;
}

void CommandInputEventSource::unlinkFromSite(Link& link) noexcept
{
    if (link.nextOfSite != nullptr)
        link.nextOfSite->previousOfSite = link.previousOfSite;
    if (link.previousOfSite != nullptr) {
        link.previousOfSite->nextOfSite = link.nextOfSite;
        return;
    }
    const auto bySite = m_bySite.find(link.site);
    if (link.nextOfSite == nullptr)
        m_bySite.erase(bySite);
    else
        bySite->second = link.nextOfSite;
}

void CommandInputEventSource::release(Link& link) noexcept
{
    if (m_lentSnapshots == 0) {
        m_links.erase(Key{link.site, link.input});
    } else if (!link.kept) {
        link.kept = true;
        link.nextEnded = m_kept;
        m_kept = &link;
    }
}

std::size_t CommandInputEventSource::subscriptionCount(const CommandInputEventSite* site,
                                                       const CommandInputBase* input) const noexcept
{
    const auto found = m_links.find(Key{site, input});
    return found == m_links.end() ? 0 : found->second.count;
}

std::vector<CommandInputEventSite*>
CommandInputEventSource::subscribers(const CommandInputBase* input) const
{
    std::vector<CommandInputEventSite*> sites;
    if (auto byInput = m_byInput.find(input); byInput != m_byInput.end()) {
        sites.reserve(byInput->second.size);
        for (const Link* link = byInput->second.first; link != nullptr; link = link->nextOfInput)
            sites.push_back(link->site);
    }
    return sites;
}

CommandInputEventSource::Snapshot CommandInputEventSource::borrowSnapshot()
{
    Snapshot links;
    if (m_spareSnapshots.empty()) {
        // A new buffer: room first for it to come back with every lent one,
        // so that giving back cannot fail.
        m_spareSnapshots.reserve(m_lentSnapshots + 1);
    } else {
        links = std::move(m_spareSnapshots.back());
        m_spareSnapshots.pop_back();
    }
    ++m_lentSnapshots;
    return links;
}

void CommandInputEventSource::giveBackSnapshot(Snapshot& links) noexcept
{
    links.clear();
    m_spareSnapshots.push_back(std::move(links));
    if (--m_lentSnapshots != 0)
        return;
    // The last delivery has ended: free the links that ended meanwhile and
    // were not taken back.
    for (Link* link = m_kept; link != nullptr;) {
        Link* const next = link->nextEnded;
        link->kept = false;
        if (link->count == 0)
            m_links.erase(Key{link->site, link->input});
        link = next;
    }
    m_kept = nullptr;
}

template <class Visit>
std::size_t CommandInputEventSource::deliverTo(const CommandInputBase* input, Visit visit)
{
    // Handlers may change the subscriptions, so walk a snapshot and skip
    // subscriptions that ended in the meantime; their links outlive the
    // snapshot. The snapshot's buffer is given back however the delivery
    // ends, also when a handler throws.
    Snapshot links = borrowSnapshot();
    struct GiveBack {
        CommandInputEventSource& source;
        Snapshot& links;
        ~GiveBack() { source.giveBackSnapshot(links); }
    } giveBack{*this, links};
    if (auto byInput = m_byInput.find(input); byInput != m_byInput.end()) {
        // One block for the whole snapshot, however many sites.
        links.reserve(byInput->second.size);
        for (Link* link = byInput->second.first; link != nullptr; link = link->nextOfInput)
            links.push_back(link);
    }

    std::size_t delivered = 0;
    const std::uint64_t generation = m_generation;
    for (Link* link : links) {
        if (link->count == 0 || link->since > generation)
            continue;
        visit(link->site);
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
    const auto bySite = m_bySite.find(site);
    if (bySite == m_bySite.end())
        return;
    for (Link* link = bySite->second; link != nullptr;) {
        Link* const next = link->nextOfSite;
        link->count = 0;
        link->siteGone = true;
        unlinkFromInput(*link);
        release(*link);
        link = next;
    }
    m_bySite.erase(bySite);
}

void CommandInputEventSource::inputDestroyed(const CommandInputBase* input) noexcept
{
    const auto byInput = m_byInput.find(input);
    if (byInput == m_byInput.end())
        return;
    for (Link* link = byInput->second.first; link != nullptr;) {
        Link* const next = link->nextOfInput;
        link->count = 0;
        unlinkFromSite(*link);
        release(*link);
        link = next;
    }
    m_byInput.erase(byInput);
}

} // namespace Ku
