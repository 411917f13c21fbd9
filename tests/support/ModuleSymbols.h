// The module's exported functions that tests reach by name with dlsym, as its
// dynamic symbol table lists them (nm -D). Tests that load the module by path
// do not link it, so they find its functions the way another loader would.
#pragma once

namespace KaVudadiVIvizavIR::testing::symbols {

inline constexpr const char* inputInterfaceId =
    "_ZN17KaVudadiVIvizavIR28SoftSelectRadiusCommandInput11interfaceIdEv";
// Protected in the class, but exported like every member.
inline constexpr const char* inputInterfaceIds =
    "_ZN17KaVudadiVIvizavIR28SoftSelectRadiusCommandInput18staticInterfaceIdsEv";
inline constexpr const char* manipulatorInterfaceId =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator11interfaceIdEv";
inline constexpr const char* manipulatorInterfaceIds =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator18staticInterfaceIdsEv";
inline constexpr const char* registryGet =
    "_ZN17KaVudadiVIvizavIR51CompanionClassFactoryForSoftSelectRadiusManipulator3getEv";
inline constexpr const char* registryGetCreators =
    "_ZNK17KaVudadiVIvizavIR51CompanionClassFactoryForSoftSelectRadiusManipulator11"
    "getCreatorsEv";
inline constexpr const char* manipulatorMakeForCommand =
    "_ZN17KaVudadiVIvizavIR27SoftSelectRadiusManipulator4makeEPN2Ku22InteractiveCommandBaseEii";

} // namespace KaVudadiVIvizavIR::testing::symbols
