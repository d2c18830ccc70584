// Where the product keeps its state, and path helpers with '/'.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// The product root: $ORVESSA_ROOT when set and non-empty; otherwise
// /var/lib/orvessa for root and $XDG_DATA_HOME/orvessa (or
// ~/.local/share/orvessa) for everyone else. No trailing '/'.
std::string RootDir();

// RootDir() + "/" + relative, e.g. RootPath("run/QDVXD").
std::string RootPath(std::string_view relative);

// The root as a directory value of the product: always ending in '/', so
// that file names can be appended without a separator.
std::string RootDirValue();

// Joins with exactly one '/' between the parts (an empty part is skipped).
std::string JoinPath(std::string_view a, std::string_view b);

// Splits at the last '/': {"/a/b", "c.txt"} for "/a/b/c.txt"; {"", name}
// when there is no separator; the root keeps its "/".
struct SplitPathResult {
  std::string dir;
  std::string name;
};
SplitPathResult SplitPath(std::string_view path);

// Creates the directory and its parents (0700 for the product's own state);
// true when it exists afterwards.
bool EnsureDirectory(const std::string& path);

}  // namespace orv
