/* Stand-in for a dependency's installer: records how it was started and ends
 * with the "success, restart required" code that real installers use, so the
 * launcher's handling of success codes beyond 0 is exercised. */
#include <wchar.h>

#include "record-command-line.h"

int wmain(void)
{
    wchar_t value[1024];
    if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_INSTALLER_MARKER", value, 1024) > 0) {
        append_command_line(value);
    }
    if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_INSTALLER_EXIT", value, 1024) > 0) {
        return (int)wcstoul(value, NULL, 10);
    }
    return 3010;
}
