/*
 * Works out the directory that holds the product's state from the environment and the effective
 * user, trimmed of trailing slashes. It also joins, splits and creates '/' paths. RootPath and
 * RootDirValue call RootDir afresh each time, so an environment change shows up at the next call.
 */
#include "platform/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orv {

std::string RootDir() {
  const char* env = std::getenv("ORVESSA_ROOT");
  std::string root;
  if (env && *env) {
    root = env;
  } else if (geteuid() == 0) {
    root = "/var/lib/orvessa";
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    root = JoinPath(xdg, "orvessa");
  } else {
    const char* home = std::getenv("HOME");
    root = JoinPath(home && *home ? home : "/tmp", ".local/share/orvessa");
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string RootPath(std::string_view relative) { return JoinPath(RootDir(), relative); }

std::string RootDirValue() {
  std::string root = RootDir();
  // RootDir ends in '/' only when it is "/" itself, which is then not doubled.
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  size_t skip = 0;
  while (skip < b.size() && b[skip] == '/') ++skip;
  out.append(b.substr(skip));
  return out;
}

SplitPathResult SplitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  if (slash == 0) return {"/", std::string(path.substr(1))};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

bool EnsureDirectory(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto parent = SplitPath(path).dir;
  // The parent != path test ends the recursion at "/", which SplitPath returns as its own dir. A
  // relative name has an empty dir and stops there.
  if (!parent.empty() && parent != path && !EnsureDirectory(parent)) return false;
  // EEXIST covers another process creating the directory between the stat and the mkdir.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace orv
