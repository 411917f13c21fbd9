// The soft-select module's exported functions, reached by name in a loaded
// copy of the module, never by linking it.
//
// The module's public headers give the exact types (so a call through these
// pointers has the signature the module defines) and nothing else: host-sim
// uses the objects through their host base classes. Member functions are
// called through plain function pointers that take the object first, which is
// how the platform's C++ ABI passes `this`.
#pragma once

#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <cstddef>

namespace HostSim {

class LoadedLibrary;

struct ModuleApi {
    using Input = KaVudadiVIvizavIR::SoftSelectRadiusCommandInput;
    using Manipulator = KaVudadiVIvizavIR::SoftSelectRadiusManipulator;

    using MakeInput = Input* (*)(Ku::CommandInputSet*, unsigned char, Ku::Info*,
                                 Ks::Units::ComplexUnit*, bool,
                                 Ku::LinearManipulatorPlacementData*);
    using MakeForCommand = Manipulator* (*)(Ku::InteractiveCommandBase*, int, int);
    using MakeForOwner = Manipulator* (*)(Ku::Manipulator*, int, int);
    using MakeFromPlacement = Manipulator* (*)(Ku::LinearManipulatorPlacementData*);
    using CopyConstruct = void (*)(void* storage, const Manipulator& other);
    using Bind = void (*)(Manipulator* self, Input* input);
    using Bound = Input* (*)(const Manipulator* self);

    MakeInput makeInput = nullptr;
    MakeForCommand makeForCommand = nullptr;
    MakeForOwner makeForOwner = nullptr;
    MakeFromPlacement makeFromPlacement = nullptr;
    CopyConstruct copyConstruct = nullptr;
    Bind bind = nullptr;
    Bound bound = nullptr;

    // Storage a copy needs; the module's header fixes the layout.
    static constexpr std::size_t manipulatorSize = sizeof(Manipulator);

    // Looks every function up in `library`. Throws std::runtime_error naming
    // the first one missing.
    static ModuleApi resolve(const LoadedLibrary& library);
};

} // namespace HostSim
