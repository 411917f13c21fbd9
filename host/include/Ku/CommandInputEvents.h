// Command input events, delivered by CommandInputEventSource to the sites
// subscribed to the event's input. Test an event's kind with queryInterface.
#pragma once

#include "Ks/Object.h"

namespace Ku {

class CommandInputBase;

class CommandInputEvent : public Ks::Object {
public:
    KS_HOST_INTERFACE();
    explicit CommandInputEvent(CommandInputBase* input) noexcept : m_input(input) {}
    ~CommandInputEvent() override;
    // The input the event is about.
    CommandInputBase* commandInput() const noexcept { return m_input; }

private:
    CommandInputBase* m_input;
};

// The input's value (or text) changed.
class CommandInputValueChangeEvent : public CommandInputEvent {
public:
    KS_HOST_INTERFACE();
    using CommandInputEvent::CommandInputEvent;
    ~CommandInputValueChangeEvent() override;
};

} // namespace Ku
