// Marks what the module exports. The module is built with hidden visibility, so
// only what carries this macro is reachable from other modules.
#pragma once

#define KAVUDADIVIVIZAVIR_API __attribute__((visibility("default")))
