#include "core/wardfold/wardfold_host.h"

#include <atomic>

#include "platform/root.h"
#include "platform/settings.h"

namespace vkr::wardfold {

namespace {
std::atomic<Prompts*> g_prompts{nullptr};
}  // namespace

void InstallPrompts(Prompts* prompts) { g_prompts.store(prompts); }

bool Ask(const std::string& caption, const std::string& question) {
  Prompts* p = g_prompts.load();
  return p ? p->Ask(caption, question) : true;
}

void Show(const std::string& caption, const std::string& message) {
  if (Prompts* p = g_prompts.load()) p->Show(caption, message);
}

std::string ProductDirectory() {
  // Nothing on this host installs the value, so a workstation without it
  // keeps its lists in the product root rather than nowhere.
  std::string dir;
  if (auto key = orv::SettingsKey::OpenExisting(orv::Hive::kLocalMachine, kProductKey)) {
    if (auto value = key->QueryString(kDirectoryValue)) {
      if (value->size() < 260 && value->find('\0') == std::string::npos) dir = *value;
    }
  }
  if (dir.empty()) dir = orv::RootDirValue();
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string ProductFile(const char* name) { return ProductDirectory() + name; }

}  // namespace vkr::wardfold
