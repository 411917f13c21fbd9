// Weak stand-ins for the callbacks that sanitizer coverage calls, built into
// a module made with kavudadi_fuzz_build(COVERAGE): they let the module link
// with -Wl,--no-undefined and load in a process that does not count edges.
// host-sim defines and exports the real ones, which the loader binds in their
// place. They are never instrumented themselves.
#include <cstdint>

#if defined(__clang__)
#define KAVUDADI_NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define KAVUDADI_NOT_COVERED __attribute__((no_sanitize_coverage))
#endif

extern "C" {
__attribute__((weak, visibility("default"))) KAVUDADI_NOT_COVERED void
__sanitizer_cov_trace_pc_guard_init(std::uint32_t*, std::uint32_t*)
{}
__attribute__((weak, visibility("default"))) KAVUDADI_NOT_COVERED void
__sanitizer_cov_trace_pc_guard(std::uint32_t*)
{}
__attribute__((weak, visibility("default"))) KAVUDADI_NOT_COVERED void __sanitizer_cov_trace_pc() {}
}
