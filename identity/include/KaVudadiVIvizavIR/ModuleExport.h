/// @file
/// The export macro of client add-in modules.
///
/// A module built with kavudadi_addin_module() (or with the flags the pkg-config
/// file gives) has hidden visibility: only what carries KAVUDADI_MODULE_EXPORT
/// is reachable from the host and from other modules. An add-in module marks
/// its entry point,
///
/// @code
/// extern "C" KAVUDADI_MODULE_EXPORT Ks::IAddIn* GetIAddIn();
/// @endcode
///
/// and any class other modules build on (`class KAVUDADI_MODULE_EXPORT X`). A
/// companion module needs no export at all: it works through its registration.
#pragma once

/// Gives a declaration default visibility, so the module exports it.
#define KAVUDADI_MODULE_EXPORT __attribute__((visibility("default")))
