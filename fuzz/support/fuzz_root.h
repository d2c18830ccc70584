// The root every fuzz target works in: a folder of its own under /tmp,
// removed again at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace orvfuzz {

// Points ORVESSA_ROOT at a new folder "/tmp/<prefix>.XXXXXX", removed again
// at exit, and returns its path.
inline const std::string& UseTemporaryRoot(const char* prefix) {
  static std::string root;
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  root = pattern;
  ::setenv("ORVESSA_ROOT", root.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  return root;
}

}  // namespace orvfuzz
