// Every header the files of `host-sim new` include, and nothing else: the
// build asks the compiler which macros these define, and host-sim new
// refuses a module name that is one of them (the project would not compile).
// The scaffold's unit test checks that this list and the project's includes
// agree.
#include "KaVudadiVIvizavIR/CompanionCreatorRegistration.h"
#include "KaVudadiVIvizavIR/InterfaceIdentity.h"
#include "KaVudadiVIvizavIR/InterfaceQueryMembers.h"
#include "KaVudadiVIvizavIR/InterfaceRegistration.h"
#include "KaVudadiVIvizavIR/ModuleExport.h"
#include "KaVudadiVIvizavIR/RadiusFollower.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"
#include "Ks/AddIn.h"
#include "Ku/ScCompanionBase.h"

#include <cstdio>
#include <string>
#include <string_view>
