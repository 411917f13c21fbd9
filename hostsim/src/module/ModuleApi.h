// The soft-select module's exported functions, reached by name in a loaded
// copy of the module, never by linking it.
//
// The module's public headers give the exact types (so a call through these
// pointers has the signature the module defines) and nothing else: host-sim
// uses the objects through their host base classes. Member functions are
// called through plain function pointers that take the object first, which is
// how the platform's C++ ABI passes `this`.
#pragma once

#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusCommandInput.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <cstddef>
#include <optional>
#include <string>

namespace HostSim {

class LoadedLibrary;

struct ModuleApi {
    using Input = KaVudadiVIvizavIR::SoftSelectRadiusCommandInput;
    using Manipulator = KaVudadiVIvizavIR::SoftSelectRadiusManipulator;
    using Registry = KaVudadiVIvizavIR::CompanionClassFactoryForSoftSelectRadiusManipulator;

    using MakeInput = Input* (*)(Ku::CommandInputSet*, unsigned char, Ku::Info*,
                                 Ks::Units::ComplexUnit*, bool,
                                 Ku::LinearManipulatorPlacementData*);
    using MakeForCommand = Manipulator* (*)(Ku::InteractiveCommandBase*, int, int);
    using MakeForOwner = Manipulator* (*)(Ku::Manipulator*, int, int);
    using MakeFromPlacement = Manipulator* (*)(Ku::LinearManipulatorPlacementData*);
    using CopyConstruct = void (*)(void* storage, const Manipulator& other);
    using Bind = void (*)(Manipulator* self, Input* input);
    using Bound = Input* (*)(const Manipulator* self);
    using GetRegistry = Registry* (*)();

    MakeInput makeInput = nullptr;
    MakeForCommand makeForCommand = nullptr;
    MakeForOwner makeForOwner = nullptr;
    MakeFromPlacement makeFromPlacement = nullptr;
    CopyConstruct copyConstruct = nullptr;
    Bind bind = nullptr;
    Bound bound = nullptr;
    GetRegistry getRegistry = nullptr;

    // Storage a copy needs; the module's header fixes the layout.
    static constexpr std::size_t manipulatorSize = sizeof(Manipulator);

    // The creators the companion registry holds now. Read from the
    // registry's list without copying it: a copy would run each creator's
    // own copy code, which is gone when a module unloaded without removing
    // its creator.
    std::size_t creatorCount() const;

    // Looks every function up in `library` (the loader also searches the
    // libraries it depends on, so this finds the module under a companion
    // module). Null when one is missing; `missing` then names it.
    static std::optional<ModuleApi> find(const LoadedLibrary& library, std::string* missing);
    // The registry's `get`, looked up the same way, or null: a library that
    // reaches it builds on the soft-select module.
    static GetRegistry findRegistry(const LoadedLibrary& library);
};

} // namespace HostSim
