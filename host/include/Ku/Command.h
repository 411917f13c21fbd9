// Host commands. A command owns its command input set; an interactive command
// also owns the manipulators its inputs made for it and destroys them before
// its inputs, so a manipulator never outlives the input it is bound to.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Ku {

class CommandInputSet;
class Manipulator;

class CommandBase {
public:
    CommandBase();
    virtual ~CommandBase();
    CommandBase(const CommandBase&) = delete;
    CommandBase& operator=(const CommandBase&) = delete;

    CommandInputSet& commandInputs() noexcept { return *m_inputs; }

private:
    std::unique_ptr<CommandInputSet> m_inputs;
};

class InteractiveCommandBase : public CommandBase {
public:
    InteractiveCommandBase();
    ~InteractiveCommandBase() override;

    // Asks every input that uses manipulators to create them, in input order,
    // and takes ownership of each one appended. Returns how many were added.
    std::size_t requestManipulators();
    const std::vector<Manipulator*>& manipulators() const noexcept { return m_manipulators; }
    // Runs the deferred callbacks of every manipulator. Returns how many ran.
    std::size_t runDeferredCallbacks();

private:
    std::vector<Manipulator*> m_manipulators;
};

} // namespace Ku
