// The inputs of one command. The set owns every input whose postCreation() has
// run and, when destroyed, tells each input's subscribers it is about to go
// (onPreDeleteCommandInput) and then deletes the inputs, newest first.
#pragma once

#include <vector>

namespace Ku {

class CommandBase;
class CommandInputBase;

class CommandInputSet {
public:
    // `command` may be null: a set that belongs to no command.
    explicit CommandInputSet(CommandBase* command = nullptr) noexcept;
    ~CommandInputSet();
    CommandInputSet(const CommandInputSet&) = delete;
    CommandInputSet& operator=(const CommandInputSet&) = delete;

    // The command, or null.
    CommandBase* command() const noexcept { return m_command; }
    const std::vector<CommandInputBase*>& inputs() const noexcept { return m_inputs; }

    // Takes ownership of `input`. Called by CommandInputBase::postCreation().
    void adopt(CommandInputBase* input);
    // Drops `input` without deleting it. Called when an input is destroyed
    // other than by its set, so the set does not delete it again.
    void forget(const CommandInputBase* input) noexcept;

private:
    CommandBase* m_command;
    std::vector<CommandInputBase*> m_inputs;
};

} // namespace Ku
