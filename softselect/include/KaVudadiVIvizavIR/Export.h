// Marks what the module exports: the module's own name for the one export
// macro of every add-in module, KAVUDADI_MODULE_EXPORT. The module is built
// with hidden visibility, so only what carries it is reachable from other
// modules.
#pragma once

#include "KaVudadiVIvizavIR/ModuleExport.h"

#define KAVUDADIVIVIZAVIR_API KAVUDADI_MODULE_EXPORT
