// The driver's pass-through around the label layer's raw file accesses:
// label reads and writes and the secure wipe ask the driver to leave the
// file's bytes alone while they work on it.
#include "core/labels/label.h"
#include "vkr/vkr.h"

namespace vkr {
namespace {

class DriverFileOverride final : public FileOverride {
 public:
  void Set(const std::string& path) override { SKSetFileOverride(path.c_str()); }
  void Reset(const std::string& path) override { SKResetFileOverride(path.c_str()); }
};

DriverFileOverride g_driverOverride;
const bool kInstalled = (InstallFileOverride(&g_driverOverride), true);

}  // namespace
}  // namespace vkr
