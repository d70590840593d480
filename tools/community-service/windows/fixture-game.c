/* Stand-in for a game's executable: records the command line it was started
 * with (where the test asks for it) and ends at once. */
#include "record-command-line.h"

int wmain(void)
{
    wchar_t marker[1024];
    if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_GAME_MARKER", marker, 1024) == 0) {
        return 0;
    }
    append_command_line(marker);
    return 0;
}
