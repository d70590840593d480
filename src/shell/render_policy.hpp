// Whether OpenGL on this machine would be rendered in software. The web view
// paints without accelerated compositing then: on software OpenGL (virtual
// machines, virtual displays) compositing costs far more memory and start-up
// time than WebKit's own software painting.
#pragma once

#include <string>

namespace corvane::shell {

struct RenderProbePaths {
  std::string dri = "/dev/dri";              // the DRM device nodes
  std::string drm_class = "/sys/class/drm";  // their kernel drivers
};

// True when Mesa is told to render in software (LIBGL_ALWAYS_SOFTWARE, or
// GALLIUM_DRIVER naming a software rasteriser), or when this user can open
// no DRM render node of a real GPU driver. Only reads environment variables,
// a folder listing and symbolic links: no graphics driver is loaded, so a
// broken driver cannot take the start-up down with it.
bool renders_in_software(const RenderProbePaths& paths = {});

}  // namespace corvane::shell
