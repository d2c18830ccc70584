/*
 * Loads a shared object by module name through dlopen and looks up its symbols. Load maps the name
 * to a host file with HostFileName, joins it to dir unless it is absolute, and replaces any module
 * held. Unload, the destructor and move assignment close the handle, and moves leave the source
 * null so one handle is closed once. Symbol retries an undecorated name when the exact one is
 * missing.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include <utility>

#include "platform/text_case.h"

namespace orv {
namespace {

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool IsSharedObject(std::string_view file) {
  // "libm.so.6" counts through ".so."; a name of three characters or fewer never does.
  return file.size() > 3 && (file.ends_with(".so") || file.find(".so.") != std::string_view::npos);
}

// "_Name@16" -> "Name"; anything else -> empty.
std::string Undecorated(const std::string& name) {
  // "_F@4" gives "F"; a name without the leading underscore, with nothing before '@', or with
  // non-digits after it gives empty.
  size_t at = name.rfind('@');
  if (name.size() < 3 || name[0] != '_' || at == std::string::npos || at < 2 ||
      at + 1 == name.size() || name.find_first_not_of("0123456789", at + 1) != std::string::npos) {
    return {};
  }
  return name.substr(1, at - 1);
}

}  // namespace

Module::~Module() { Unload(); }

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

std::string Module::HostFileName(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (file.empty() || IsSharedObject(file)) return std::string(name);
  // "x/Foo.DLL" becomes "x/libfoo.so": only the file part is lowercased, the folder stays as
  // written.
  if (EndsWithNoCase(file, ".dll")) file.remove_suffix(4);
  return std::string(folder) + "lib" + ToLower(file) + ".so";
}

bool Module::Load(std::string_view name, std::string_view dir) {
  Unload();
  error_.clear();
  std::string file = HostFileName(name);
  if (file.empty()) {
    error_ = "no module name";
    return false;
  }
  // An absolute file ignores dir; a relative one, folder or not, is joined under dir.
  if (!dir.empty() && file[0] != '/') {
    path_ = std::string(dir);
    if (path_.back() != '/') path_ += '/';
    path_ += file;
  } else {
    path_ = file;
  }
  // A bare name goes through the default search path; anything with a
  // folder is taken from exactly there.
  dlerror();
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // dlerror was cleared before dlopen, so this message belongs to this call; null falls back to
    // a built message.
    const char* why = dlerror();
    error_ = why ? why : ("cannot load " + path_);
    return false;
  }
  return true;
}

void Module::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

std::string Module::PathOfAddress(const void* address) {
  Dl_info info{};
  // dladdr answers 0 for an address in no loaded object; that and a missing file name both give
  // empty.
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

void* Module::Symbol(const std::string& name) const {
  if (!handle_) return nullptr;
  if (void* p = dlsym(handle_, name.c_str())) return p;
  std::string plain = Undecorated(name);
  return plain.empty() ? nullptr : dlsym(handle_, plain.c_str());
}

}  // namespace orv
