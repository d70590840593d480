/* Stand-in for a game's executable: records the command line it was started
 * with (where the test asks for it) and ends at once. */
#include <windows.h>
#include <stdlib.h>

int wmain(void)
{
    wchar_t marker[1024];
    if (GetEnvironmentVariableW(L"CORVANE_FIXTURE_GAME_MARKER", marker, 1024) == 0) {
        return 0;
    }
    HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const wchar_t *line = GetCommandLineW();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, NULL, 0, NULL, NULL);
    char *text = bytes > 0 ? malloc((size_t)bytes) : NULL;
    if (text != NULL) {
        WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, NULL, NULL);
        DWORD written = 0;
        WriteFile(file, text, (DWORD)(bytes - 1), &written, NULL);
        WriteFile(file, "\n", 1, &written, NULL);
        free(text);
    }
    CloseHandle(file);
    return 0;
}
