// The draggable one-axis handle of the soft-selection radius.
//
// A host linear manipulator bound to one SoftSelectRadiusCommandInput and kept
// in step with it both ways: a drag writes the distance, clamped to the input's
// maximum and then its minimum, into the input's value; a value change of any
// valid real-valued input the handle is subscribed to moves the handle there.
// Distance and value are the same number; nothing converts units.
//
// Each construction (not a copy) queues one companion-creation callback on the
// host base's deferred-callback queue; when the host runs it, the creators
// registered with CompanionClassFactoryForSoftSelectRadiusManipulator are
// called for this manipulator and their companions kept in its companion list.
// The callback points at this manipulator: the host must run it while the
// manipulator lives, which it does by running the manipulator's own queue.
//
// Create manipulators with make() (or copy one). The caller owns the result and
// destroys it through Ks::Object's virtual destructor. The bound input is not
// owned and must outlive the binding. UI thread only.
#pragma once

#include "KaVudadiVIvizavIR/Export.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "Ku/CommandInputEventSite.h"
#include "Ku/LinearManipulator.h"

namespace Ku {
class CommandInputEvent;
class InteractiveCommandBase;
class LinearManipulatorPlacementData;
class ManipulatorPlacementData;
} // namespace Ku

namespace KaVudadiVIvizavIR {

class SoftSelectRadiusCommandInput;

class KAVUDADIVIVIZAVIR_API SoftSelectRadiusManipulator : public Ku::LinearManipulator,
                                                          public Ku::CommandInputEventSite {
public:
    // A manipulator for `command`; `axis` (the axis index) and `length` (the
    // handle's on-screen length) go unchanged to the host's linear
    // manipulator. Runs postCreation(). Never returns null; if the construction
    // or postCreation() throws, nothing is left behind.
    static SoftSelectRadiusManipulator* make(Ku::InteractiveCommandBase* command, int axis,
                                             int length);
    // The same for a manipulator that belongs to `owner`.
    static SoftSelectRadiusManipulator* make(Ku::Manipulator* owner, int axis, int length);
    // A manipulator for the placement data's manipulator, with its two real
    // parameters truncated toward zero. After postCreation() the data is handed
    // to onFetchedPlacementData(), which subscribes to the data's input, if
    // any; the result is not bound. Throws std::invalid_argument for null data
    // or a NaN parameter and std::out_of_range for a parameter that does not
    // truncate to an int, before anything is made.
    static SoftSelectRadiusManipulator* make(Ku::LinearManipulatorPlacementData* data);

    // Copies the host parts and the binding. The copy is not subscribed to
    // anything and queues no callback.
    SoftSelectRadiusManipulator(const SoftSelectRadiusManipulator& other);

    // Binds to `input` (null unbinds): unsubscribes from the input bound so
    // far, if any, then subscribes to `input`, if any. Binding the input that is
    // already bound unsubscribes and subscribes it again.
    void commandInput(SoftSelectRadiusCommandInput* input);
    // The bound input, or null.
    SoftSelectRadiusCommandInput* commandInput() const;

    // The interface query protocol; the interface name is
    // "SoftSelectRadiusManipulator" and everything else is answered by
    // Ku::Manipulator (not Ku::LinearManipulator).
    // classType() returns the same identifier as interfaceId().
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();

protected:
    SoftSelectRadiusManipulator(Ku::InteractiveCommandBase* command, int axis, int length);
    SoftSelectRadiusManipulator(Ku::Manipulator* owner, int axis, int length);
    ~SoftSelectRadiusManipulator() override;

    // Subscribes to the command input of linear placement data, if it carries
    // one, then always hands the data to the host base.
    void onFetchedPlacementData(Ku::ManipulatorPlacementData* data) override;
    // Drag to value: clamps to the bound input's maximum, then minimum (both
    // tested against the distance read first), then writes the distance read
    // back into the input. Does nothing while unbound.
    void onChanged() override;
    void onVisibilityChanged() override;
    // Value to drag: unless the handle itself is changing, a value change of a
    // valid real-valued input moves the handle to the input's value. An event
    // that names no input is ignored like any other event it cannot use.
    void onCommandInputEvent(Ku::CommandInputEvent* event) override;

    // This class's identifier followed by its protocol parent's whole list.
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();

private:
    SoftSelectRadiusCommandInput* m_commandInput;
};

} // namespace KaVudadiVIvizavIR
