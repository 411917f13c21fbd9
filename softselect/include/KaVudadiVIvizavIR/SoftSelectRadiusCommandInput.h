// The soft-selection radius field of the freeform modelling commands.
//
// In every respect but one this is the host's real-valued command input: value,
// unit, limits, text entry, presets and validity are all Ku::RealValueCommandInput's.
// The addition: asked for its manipulators by an interactive command, it makes
// one SoftSelectRadiusManipulator, binds it to itself and appends it, so that
// dragging the handle sets the radius and typing a radius moves the handle.
//
// Create inputs only with make(). The input's set owns it from then on and
// destroys it through its virtual destructor. UI thread only.
#pragma once

#include "KaVudadiVIvizavIR/Export.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "Ku/RealValueCommandInput.h"

#include <vector>

namespace Ku {
class LinearManipulatorPlacementData;
class Manipulator;
} // namespace Ku

namespace KaVudadiVIvizavIR {

class KAVUDADIVIVIZAVIR_API SoftSelectRadiusCommandInput : public Ku::RealValueCommandInput {
public:
    // Constructs the input from the first five arguments and runs the host's
    // postCreation(), which hands it to `set`. `placementData` is accepted for
    // the host's factory shape and never read. Never returns null; if the
    // construction or postCreation() throws, the input is destroyed and nothing
    // is left behind (a postCreation() that throws has not handed the input on).
    static SoftSelectRadiusCommandInput* make(Ku::CommandInputSet* set, unsigned char precision,
                                              Ku::Info* info, Ks::Units::ComplexUnit* unit,
                                              bool enabled,
                                              Ku::LinearManipulatorPlacementData* placementData);

    // The interface query protocol; the interface name is
    // "SoftSelectRadiusCommandInput" and everything else is answered by
    // Ku::RealValueCommandInput. Queries through any base answer for the whole input.
    // classType() returns the same identifier as interfaceId().
    KAVUDADIVIVIZAVIR_INTERFACE_QUERY_MEMBERS();

protected:
    SoftSelectRadiusCommandInput(Ku::CommandInputSet* set, unsigned char precision, Ku::Info* info,
                                 Ks::Units::ComplexUnit* unit, bool enabled);
    ~SoftSelectRadiusCommandInput() override;

    // When the input's command is interactive, makes one manipulator with the
    // parameters 0 and 350, binds it to this input and appends it to `list`;
    // otherwise does nothing. Every call makes one more manipulator. The caller
    // owns what is appended; if binding or appending fails, the new
    // manipulator is destroyed and the list is left as it was.
    void createManipulators(std::vector<Ku::Manipulator*>& list) override;

    // This class's identifier followed by its protocol parent's whole list.
    KAVUDADIVIVIZAVIR_INTERFACE_ID_LIST_MEMBER();
};

} // namespace KaVudadiVIvizavIR
