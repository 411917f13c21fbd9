// The base of every command input. An input always belongs to a command input
// set; postCreation() hands it to that set, which owns it from then on.
// Destroying an input ends every subscription to it.
#pragma once

#include "Ks/Object.h"
#include "Ku/ScNotifier.h"

#include <string>

namespace Ku {

class CommandInputSet;
struct Info;

class CommandInputBase : public Ks::Object, public ScNotifier {
public:
    KS_HOST_INTERFACE();
    ~CommandInputBase() override;

    // Finishes creation: journals "postCreation" and hands the input to its set.
    // Throws std::logic_error when called a second time.
    void postCreation();
    int postCreationCount() const noexcept { return m_postCreations; }

    // The input's set; never null.
    CommandInputSet* commandInputSet() const noexcept { return m_set; }
    // True while the input's content is acceptable.
    bool valid() const noexcept { return m_valid; }
    const Info* info() const noexcept { return m_info; }

protected:
    // Throws std::invalid_argument for a null set. `info` may be null and must
    // outlive the input.
    CommandInputBase(CommandInputSet* set, Info* info);
    void setValid(bool valid) noexcept { m_valid = valid; }
    // Delivers a CommandInputValueChangeEvent for this input to its subscribers.
    virtual void fireValueChangedEvent();

private:
    CommandInputSet* m_set;
    Info* m_info;
    bool m_valid = true;
    int m_postCreations = 0;
};

// A plain text input: its value changes are not real-valued.
class TextCommandInput : public CommandInputBase {
public:
    KS_HOST_INTERFACE();
    static TextCommandInput* make(CommandInputSet* set, Info* info);
    ~TextCommandInput() override;

    const std::string& text() const noexcept { return m_text; }
    // Sets the text; fires the value-changed event unless `quiet`.
    void text(const std::string& text, bool quiet);

protected:
    TextCommandInput(CommandInputSet* set, Info* info);

private:
    std::string m_text;
};

} // namespace Ku
