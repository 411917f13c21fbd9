// A command input that holds one value of type T. Setting the value journals
// "value" and, unless `quiet`, fires the value-changed event.
#pragma once

#include "Ku/CommandInputBase.h"

namespace Ku {

template <class T>
class CommandInput : public CommandInputBase {
public:
    ~CommandInput() override;
    const T& value() const noexcept { return m_value; }
    void value(const T& value, bool quiet);

protected:
    CommandInput(CommandInputSet* set, Info* info, const T& initial);
    // Called after every change of the value, before the event fires.
    virtual void onValueChanged();

private:
    T m_value;
};

extern template class CommandInput<double>;

} // namespace Ku
