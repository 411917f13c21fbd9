#include "module/ModuleApi.h"

#include "module/LoadedLibrary.h"

#include <string>
#include <type_traits>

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
constexpr const char* registrySymbol =
    "_ZN17KaVudadiVIvizavIR51CompanionClassFactoryForSoftSelectRadiusManipulator3getEv";
constexpr const char* boundSymbol =
    "_ZNK17KaVudadiVIvizavIR27SoftSelectRadiusManipulator12commandInputEv";

static_assert(sizeof(static_cast<ModuleApi::MakeInput>(&Input::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::MakeForCommand>(&Manipulator::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::MakeForOwner>(&Manipulator::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::MakeFromPlacement>(&Manipulator::make)) != 0);
static_assert(sizeof(static_cast<ModuleApi::GetRegistry>(&ModuleApi::Registry::get)) != 0);
// The registry's one member is its creator list, and the class is standard
// layout, so the registry's address is the list's.
static_assert(std::is_standard_layout_v<ModuleApi::Registry>);
static_assert(sizeof(ModuleApi::Registry) == sizeof(ModuleApi::Registry::CreatorList));
static_assert(sizeof(static_cast<void (Manipulator::*)(Input*)>(&Manipulator::commandInput)) != 0);
static_assert(sizeof(static_cast<Input* (Manipulator::*)() const>(&Manipulator::commandInput)) !=
              0);

} // namespace

std::size_t ModuleApi::creatorCount() const
{
    return reinterpret_cast<const Registry::CreatorList*>(getRegistry())->size();
}

ModuleApi::GetRegistry ModuleApi::findRegistry(const LoadedLibrary& library)
{
    return reinterpret_cast<GetRegistry>(library.symbol(registrySymbol));
}

std::optional<ModuleApi> ModuleApi::find(const LoadedLibrary& library, std::string* missing)
{
    ModuleApi api;
    bool complete = true;
    auto look = [&](auto& function, const char* name, const char* what) {
        void* address = complete ? library.symbol(name) : nullptr;
        if (complete && address == nullptr) {
            complete = false;
            if (missing != nullptr)
                *missing = what;
        }
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
    };
    look(api.makeInput, makeInputSymbol, "SoftSelectRadiusCommandInput::make");
    look(api.makeForCommand, makeForCommandSymbol,
         "SoftSelectRadiusManipulator::make(command, a, b)");
    look(api.makeForOwner, makeForOwnerSymbol, "SoftSelectRadiusManipulator::make(owner, a, b)");
    look(api.makeFromPlacement, makeFromPlacementSymbol,
         "SoftSelectRadiusManipulator::make(placement data)");
    look(api.copyConstruct, copyConstructSymbol,
         "the SoftSelectRadiusManipulator copy constructor");
    look(api.bind, bindSymbol, "SoftSelectRadiusManipulator::commandInput(input)");
    look(api.bound, boundSymbol, "SoftSelectRadiusManipulator::commandInput()");
    look(api.getRegistry, registrySymbol,
         "CompanionClassFactoryForSoftSelectRadiusManipulator::get");
    if (!complete)
        return std::nullopt;
    return api;
}

} // namespace HostSim
