// The folder layer's answers for the secure-file operations: a folder's
// rule from its rule file, and the driver's automatic-encryption flag.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/labels/secure_file.h"
#include "core/wardfold/directory_rule.h"
#include "vkr/vkr.h"

namespace vkr {
namespace {

class WardfoldFolderRules final : public FolderRules {
 public:
  bool ReadRule(const std::string& folder, CVKRLabel& label) override { return wardfold::ReadRule(folder, label); }
  uint32_t AutoEncrypt(const std::string& path) override {
    std::array<char, SK_PATH_BUFFER_EX> buffer{};
    std::memcpy(buffer.data(), path.data(), std::min(path.size(), buffer.size() - 1));
    uint32_t flag = 1;
    if (SKGetFileAutocrypt(buffer.data(), &flag) != SK_OK) return 1;
    return flag;
  }
};

WardfoldFolderRules g_rules;
const bool kInstalled = (InstallFolderRules(&g_rules), true);

}  // namespace
}  // namespace vkr
