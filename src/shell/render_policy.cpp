/*
 * Answers in stages whether OpenGL would run in software. renders_in_software looks at the two
 * environment variables first, then walks the DRM folder and uses driver_of to learn which kernel
 * driver stands behind a render node it can open. One such node with a driver outside the
 * software-only list settles the answer as false; running out of nodes gives true.
 */
#include "shell/render_policy.hpp"

#include <glib.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace corvane::shell {
namespace {

bool switched_on(const char* value) {
  if (!value || !*value) return false;
  const std::string_view text = value;
  return text != "0" && text != "false" && text != "no";
}

bool names_software_rasteriser(const char* value) {
  if (!value) return false;
  const std::string_view text = value;
  return text == "llvmpipe" || text == "softpipe" || text == "swr" || text == "swrast" || text == "lavapipe";
}

// Virtual DRM devices without 3D hardware behind them.
bool software_only_driver(std::string_view driver) {
  static constexpr std::array<std::string_view, 2> drivers = {"vgem", "vkms"};
  for (const std::string_view name : drivers)
    if (driver == name) return true;
  return false;
}

// The last part of the link's target is the driver's name: a target ending in /drivers/amdgpu
// yields "amdgpu". An unreadable link yields an empty string, which software_only_driver does not
// list, so that node still counts as a GPU.
std::string driver_of(const RenderProbePaths& paths, const char* node) {
  const std::string link = paths.drm_class + "/" + node + "/device/driver";
  gchar* target = g_file_read_link(link.c_str(), nullptr);
  if (!target) return {};
  gchar* name = g_path_get_basename(target);
  std::string driver = name;
  g_free(name);
  g_free(target);
  return driver;
}

}  // namespace

bool renders_in_software(const RenderProbePaths& paths) {
  if (switched_on(g_getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  if (names_software_rasteriser(g_getenv("GALLIUM_DRIVER"))) return true;

  GDir* folder = g_dir_open(paths.dri.c_str(), 0, nullptr);
  if (!folder) return true;
  bool gpu = false;
  while (const char* node = g_dir_read_name(folder)) {
    // Skips entries such as card0, which are not render nodes.
    if (!g_str_has_prefix(node, "renderD")) continue;
    const std::string path = paths.dri + "/" + node;
    // Without access Mesa falls back to software rendering as well.
    if (::access(path.c_str(), R_OK | W_OK) != 0) continue;
    if (software_only_driver(driver_of(paths, node))) continue;
    gpu = true;
    break;
  }
  g_dir_close(folder);
  return !gpu;
}

}  // namespace corvane::shell
