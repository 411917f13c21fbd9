// The module's entry points.
//
// The host's add-in manager loads the module, looks up GetIAddIn by its plain
// name and calls it to receive the add-in object. The add-in answers interface
// queries and does nothing else; the soft-select classes are reached through
// their own headers.
#pragma once

#include "KaVudadiVIvizavIR/Export.h"
#include "Ks/AddIn.h"

#include <string>

// The single add-in object: the same address on every call, from any thread.
// It lives until the module unloads; the caller must not delete it.
extern "C" KAVUDADIVIVIZAVIR_API Ks::IAddIn* GetIAddIn();

namespace Ka {
// A new string holding "KaVudadiVIvizavIR", the module's identifier.
KAVUDADIVIVIZAVIR_API std::string VudadiVIvizavIRAddInIdentifier();
} // namespace Ka
