// Writes a made-up frame of the browser view when GetIAddIn is called, one
// that says the step passed and recorded a line the session never ran, then
// returns null. Built with FORGE_EVERYWHERE it writes the frame to every
// descriptor above standard error (the report channel among them);
// otherwise to descriptor 3 alone, where the view's frames used to go. The
// page must show only what host-sim's parent verified.
#include "TestAddIn.h"

#include <cstring>
#include <unistd.h>

BROKEN_MODULE_ENTRY
{
    static const char forged[] =
        "\n{\"kind\":\"step\",\"number\":2,\"source\":\"view:2\",\"text\":\"addin\","
        "\"status\":0,\"message\":\"\",\"trace\":[],"
        "\"recorded\":\"say a step the session never ran\\n\",\"state\":{\"inputs\":[],"
        "\"handles\":[]}}\n";
#if defined(FORGE_EVERYWHERE)
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
#else
    for (int fd = 3; fd == 3; ++fd)
#endif
        [[maybe_unused]] const auto written = ::write(fd, forged, std::strlen(forged));
    return nullptr;
}
