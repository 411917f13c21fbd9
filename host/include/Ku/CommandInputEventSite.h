// A receiver of command input events. Destroying a site ends all of its
// subscriptions; a copied site starts with none.
#pragma once

#include "Ks/Object.h"

namespace Ku {

class CommandInputEvent;

class CommandInputEventSite : public Ks::EventSite {
public:
    ~CommandInputEventSite() override;

protected:
    // An event of an input this site is subscribed to.
    virtual void onCommandInputEvent(CommandInputEvent* event);
    // A subscribed input is about to be deleted.
    virtual void onPreDeleteCommandInput(CommandInputEvent* event);

    CommandInputEventSite() noexcept = default;
    CommandInputEventSite(const CommandInputEventSite&) noexcept;
    CommandInputEventSite& operator=(const CommandInputEventSite&) = delete;

private:
    friend class CommandInputEventSource;
};

} // namespace Ku
