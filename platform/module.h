// Loading a module by name at run time.
#pragma once

#include <string>
#include <string_view>

namespace orv {

class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The host file of a module name: "QDADB32.DLL" -> "libqdadb32.so". A name
  // that already is a shared object ("libm.so.6", "/x/liborvconv.so") stays.
  static std::string HostFileName(std::string_view name);

  // Loads `name` from `dir` (a folder value, with or without a trailing
  // '/'), or through the default search path when dir is empty and the name
  // has no folder of its own. Unloads any module held first. False on
  // failure, with the reason in error().
  bool Load(std::string_view name, std::string_view dir = {});
  void Unload();

  // The address of an exported symbol, or null. A name decorated for the
  // standard calling convention ("_Name@16") is also found undecorated.
  void* Symbol(const std::string& name) const;
  template <class Fn>
  Fn Function(const std::string& name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  // The file of the loaded module that holds `address` (a function or
  // object of it), or empty. What a module uses to name itself.
  static std::string PathOfAddress(const void* address);

  bool is_loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace orv
