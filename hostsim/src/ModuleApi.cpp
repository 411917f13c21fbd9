/*
 * Turns a loaded library into a filled ModuleApi: resolve looks the mangled names up one after
 * another, lookUp turns an address into a typed function pointer or throws, and the static_asserts
 * tie those types to the module's headers at compile time. The pointers lead into the library's
 * own code, so a ModuleApi may be called only while that library stays loaded.
 */
#include "ModuleApi.h"

#include "LoadedLibrary.h"

#include <stdexcept>
#include <string>

namespace HostSim {

namespace {

using Input = ModuleApi::Input;
using Manipulator = ModuleApi::Manipulator;

// The mangled names, taken once from `nm -D` of the built module. The checks
// below name each function's declaration without using it, so a change of a
// signature in the module's header fails this build instead of calling the
// wrong thing; a rename needs the constant here updated too.
constexpr const char* makeInputSymbol =
    "_ZN17KaVudadiVIvizavIR28SoftSelectRadiusCommandInput4makeEPN2Ku15CommandInputSetEhPNS1_4"
    "InfoEPN2Ks5Units11ComplexUnitEbPNS1_30LinearManipulatorPlacementDataE";
constexpr const char* makeForCommandSymbol =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator4makeEPN2Ku22InteractiveCommandBaseEii";
constexpr const char* makeForOwnerSymbol =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator4makeEPN2Ku11ManipulatorEii";
constexpr const char* makeFromPlacementSymbol =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator4makeEPN2Ku30LinearManipulatorPlacementDat"
    "aE";
constexpr const char* copyConstructSymbol =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulatorC1ERKS0_";
constexpr const char* bindSymbol =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator12commandInputEPNS_"
    "28SoftSelectRadiusCommandInputE";
constexpr const char* boundSymbol =
    "_ZNK17KaVudadiVIvizavIR27SoftSelectRadiusManipulator12commandInputEv";

// The static_cast is the real check: it compiles only if an overload with this signature exists,
// return type included, which the mangled name of a plain function does not carry. The comparison
// with 0 merely gives the assert a true value, and because sizeof does not evaluate its operand,
// no reference to the module's symbol is emitted.
static_assert(sizeof(static_cast<ModuleApi::MakeInput>(&Input::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::MakeForCommand>(&Manipulator::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::MakeForOwner>(&Manipulator::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::MakeFromPlacement>(&Manipulator::make)) != 0);
static_assert(sizeof(static_cast<void (Manipulator::*)(Input*)>(&Manipulator::commandInput)) != 0);
// The const in the type picks the getter that boundSymbol names; the line before picks the setter
// of the same name.
static_assert(sizeof(static_cast<Input* (Manipulator::*)() const>(&Manipulator::commandInput)) !=
              0);

template <class Function>
Function lookUp(const LoadedLibrary& library, const char* name, const char* what)
{
    void* address = library.symbol(name);
    if (address == nullptr)
        throw std::runtime_error("'" + library.path() +
                                 "' is not the soft-select module: it does " + "not export " +
                                 what);
    // Nothing at run time compares the address with Function, so each call in resolve must pair a
    // pointer type with the constant of that same function.
    return reinterpret_cast<Function>(address);
}

} // namespace

ModuleApi ModuleApi::resolve(const LoadedLibrary& library)
{
    ModuleApi api;
    api.makeInput =
        lookUp<MakeInput>(library, makeInputSymbol, "SoftSelectRadiusCommandInput::make");
    api.makeForCommand = lookUp<MakeForCommand>(library, makeForCommandSymbol,
                                                "SoftSelectRadiusManipulator::make(command, a, b)");
    api.makeForOwner = lookUp<MakeForOwner>(library, makeForOwnerSymbol,
                                            "SoftSelectRadiusManipulator::make(owner, a, b)");
    api.makeFromPlacement = lookUp<MakeFromPlacement>(
        library, makeFromPlacementSymbol, "SoftSelectRadiusManipulator::make(placement data)");
    api.copyConstruct = lookUp<CopyConstruct>(library, copyConstructSymbol,
                                              "the SoftSelectRadiusManipulator copy constructor");
    api.bind =
        lookUp<Bind>(library, bindSymbol, "SoftSelectRadiusManipulator::commandInput(input)");
    api.bound = lookUp<Bound>(library, boundSymbol, "SoftSelectRadiusManipulator::commandInput()");
    return api;
}

} // namespace HostSim
