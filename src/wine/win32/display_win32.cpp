/*
 * Supplies the Win32 queries behind the screen size list and the display device name. Each
 * function hands a callback to list_screen_sizes or name_display_device, which runs one query by
 * index and answers nullopt when Windows reports failure, as it does past the last entry.
 */
#include <windows.h>

#include "wine/win32/win32_commands.hpp"

namespace corvane::wine::win32 {

namespace {

// Stops at the first NUL or after `units`, so a field filled to its end is not read beyond.
std::u16string field_text(const wchar_t* field, std::size_t units) {
  std::u16string text;
  for (std::size_t i = 0; i < units && field[i] != L'\0'; ++i) text += static_cast<char16_t>(field[i]);
  return text;
}

}  // namespace

std::vector<ScreenSize> screen_sizes() {
  // One mode record serves every query and is not cleared between them.
  DEVMODEW mode;
  ZeroMemory(&mode, sizeof mode);
  mode.dmSize = sizeof mode;
  return list_screen_sizes([&mode](std::uint32_t n) -> std::optional<ScreenSize> {
    if (!EnumDisplaySettingsExW(nullptr, n, &mode, 0)) return std::nullopt;
    return ScreenSize{mode.dmPelsWidth, mode.dmPelsHeight};
  });
}

std::string display_device_name(bool driver_only) {
  return name_display_device(driver_only,
                             [](const std::u16string* parent, std::uint32_t n) -> std::optional<DisplayDevice> {
                               DISPLAY_DEVICEW device;
                               ZeroMemory(&device, sizeof device);
                               // Windows reads the record's size from cb, so it must be set after
                               // the clearing and before the call.
                               device.cb = sizeof device;
                               // Kept in a local because the call below gets a pointer into it.
                               // Without a parent the query lists adapters, with one that
                               // adapter's monitors.
                               const std::wstring parent_name =
                                   parent ? std::wstring(parent->begin(), parent->end()) : std::wstring();
                               if (!EnumDisplayDevicesW(parent ? parent_name.c_str() : nullptr, n, &device, 0))
                                 return std::nullopt;
                               return DisplayDevice{field_text(device.DeviceName, 32),
                                                    field_text(device.DeviceString, 128), device.StateFlags};
                             });
}

}  // namespace corvane::wine::win32
