// The interfaces a command input can offer beside its value: making
// manipulators for its command, storing its value as JSON, and taking preset
// expressions. Each declares the four query operations again as its last
// virtual operations, so a query that arrives through any of these parts
// answers for the whole input.
#pragma once

#include "Ks/InterfaceId.h"
#include "Ks/Object.h"

#include <string>
#include <vector>

#define KS_HOST_INTERFACE_SIDE()                                                                   \
    virtual Ks::InterfaceId getInterfaceId() const = 0;                                            \
    virtual void* queryInterface(Ks::InterfaceId id) const = 0;                                    \
    virtual void* isSameOrDerivedFrom(Ks::InterfaceId id) const = 0;                               \
    virtual void getInterfaces(Ks::InterfaceIdList& list, bool all) const = 0

namespace Ku {

class Manipulator;

class ManipulatorEventSite : public Ks::EventSite {
public:
    ~ManipulatorEventSite() override;
};

class UsesManipulator : public ManipulatorEventSite {
public:
    ~UsesManipulator() override;

    // Host entry: asks the input to append the manipulators it wants to `list`.
    // The caller owns what is appended.
    void requestManipulators(std::vector<Manipulator*>& list) { createManipulators(list); }

protected:
    // Appends manipulators to `list`; the host's inputs make none.
    virtual void createManipulators(std::vector<Manipulator*>& list);

public:
    KS_HOST_INTERFACE_SIDE();
};

class IInputToJSON {
public:
    virtual ~IInputToJSON();
    // The input's value as a JSON document.
    virtual std::string toJSON() const = 0;
    KS_HOST_INTERFACE_SIDE();
};

class ICommandPresetsExpressionTargetInput {
public:
    virtual ~ICommandPresetsExpressionTargetInput();
    // Applies a preset's expression; false when it does not evaluate.
    virtual bool applyPresetExpression(const std::string& expression) = 0;
    KS_HOST_INTERFACE_SIDE();
};

} // namespace Ku
