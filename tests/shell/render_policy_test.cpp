/*
 * Checks how renders_in_software tells software OpenGL from a GPU, over a table of invented
 * machines. For each row the test builds a small device tree in a temporary folder, sets two Mesa
 * environment variables, and compares the answer with the row's expected flag. Folder and
 * variables are made anew for each row and must be in place before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "shell/render_policy.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

struct Machine {
  std::string label;
  bool dri_folder = true;
  std::optional<std::string> render_node_driver =
      std::nullopt;  // nullopt: no render node; "": node without a driver link
  // The value matters, not just its presence: with the same amdgpu node, "1" expects software and
  // "0" does not.
  std::optional<std::string> always_software = std::nullopt;
  std::optional<std::string> gallium_driver = std::nullopt;
  bool software;
};

TEST(RenderPolicy, TellsSoftwareOpenGlFromAGpu) {
  const Machine machines[] = {
      {.label = "no DRM devices (a virtual display, a container)", .dri_folder = false, .software = true},
      {.label = "a display device without a render node", .software = true},
      {.label = "a GPU's render node", .render_node_driver = "i915", .software = false},
      {.label = "a render node whose driver is not known", .render_node_driver = "", .software = false},
      {.label = "a virtual device without 3D hardware", .render_node_driver = "vgem", .software = true},
      {.label = "Mesa told to render in software",
       .render_node_driver = "amdgpu",
       .always_software = "1",
       .software = true},
      {.label = "Mesa's software switch turned off",
       .render_node_driver = "amdgpu",
       .always_software = "0",
       .software = false},
      {.label = "Mesa told to use llvmpipe",
       .render_node_driver = "amdgpu",
       .gallium_driver = "llvmpipe",
       .software = true},
  };
  for (const Machine& machine : machines) {
    SCOPED_TRACE(machine.label);
    test::TempDir root;
    const RenderProbePaths paths{(root.path() / "dev/dri").string(), (root.path() / "sys/class/drm").string()};
    if (machine.dri_folder) {
      fs::create_directories(paths.dri);
      std::ofstream(paths.dri + "/card0").put('\0');
      if (machine.render_node_driver) {
        std::ofstream(paths.dri + "/renderD128").put('\0');
        fs::create_directories(paths.drm_class + "/renderD128/device");
        // Nothing creates the link's target, so the link dangles; a driver name such as i915 can
        // be had only from the link's text.
        if (!machine.render_node_driver->empty())
          fs::create_symlink("../../../bus/pci/drivers/" + *machine.render_node_driver,
                             paths.drm_class + "/renderD128/device/driver");
      }
    }
    // Scoped to the loop body, so both end before the next row sets its own.
    test::ScopedEnv always_software("LIBGL_ALWAYS_SOFTWARE", machine.always_software);
    test::ScopedEnv gallium("GALLIUM_DRIVER", machine.gallium_driver);
    EXPECT_EQ(renders_in_software(paths), machine.software);
  }
}

}  // namespace
}  // namespace corvane::shell
