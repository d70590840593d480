/* Stand-in for a dependency's installer: records how it was started and ends
 * with the "success, restart required" code that real installers use, so the
 * launcher's handling of success codes beyond 0 is exercised. */
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

static void append_command_line(const wchar_t *marker)
{
    HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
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
}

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
