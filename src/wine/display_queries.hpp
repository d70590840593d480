// The display queries' rules, apart from the system calls that feed them:
// distinct sorted sizes, the adapter choice and the device label. Shared by
// the host's tests and the Win32 helper, which plugs in the real enumeration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::wine {

using ScreenSize = std::pair<std::uint32_t, std::uint32_t>;

// Mode number n of the current display device, or nothing when there is no
// such mode.
using ModeQuery = std::function<std::optional<ScreenSize>(std::uint32_t n)>;

struct DisplayDevice {
  std::u16string name;         // DeviceName, up to its first NUL
  std::u16string description;  // DeviceString, up to its first NUL
  std::uint32_t state_flags = 0;
};
// Device number n below `parent` (the adapters when parent is null), or
// nothing when there is no such device.
using DeviceQuery = std::function<std::optional<DisplayDevice>(const std::u16string* parent, std::uint32_t n)>;

inline constexpr std::uint32_t attached_to_desktop_flag = 1;

// Sizes of mode 0, 1, ... up to the first missing mode, each once, ascending
// by width and then height.
std::vector<ScreenSize> list_screen_sizes(const ModeQuery& mode);

// The first adapter attached to the desktop: its description alone when
// driver_only, else the label of its first monitor; "" when either is missing.
std::string name_display_device(bool driver_only, const DeviceQuery& device);

// UTF-16 text up to its first NUL, as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace corvane::wine
