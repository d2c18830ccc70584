/*
 * Implements the shared test helpers: temporary directories, fixtures that set and restore
 * ORVESSA_ROOT and TZ, forked children, reading exported symbols through nm, file byte
 * input/output and hex conversion. RootTest owns a TempDir, whose removal follows restoring the
 * variable.
 */
#include "tests/support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace orvtest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvtest.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl already holds the created path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files inside must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adding owner rwx to every entry lets remove_all descend into and delete read-only
    // directories; errors go to ec and are ignored.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void RootTest::SetUp() {
  root_ = std::make_unique<TempDir>();
  if (const char* old = std::getenv("ORVESSA_ROOT")) {
    saved_ = old;
    had_saved_ = true;
  }
  setenv("ORVESSA_ROOT", root_->path().c_str(), 1);
}

void RootTest::TearDown() {
  if (had_saved_) setenv("ORVESSA_ROOT", saved_.c_str(), 1);
  else unsetenv("ORVESSA_ROOT");
  root_.reset();
}

void ZoneTest::SetZone(const char* tz) {
  // Only the first call saves TZ, so several SetZone calls in one test still restore the value
  // from before the test.
  if (!saved_once_) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (old) saved_ = old;
    saved_once_ = true;
  }
  setenv("TZ", tz, 1);
  // tzset makes the C library reread TZ; without it local time keeps the old zone.
  tzset();
}

void ZoneTest::TearDown() {
  if (had_) setenv("TZ", saved_.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

std::filesystem::path SharedTestdata(const std::string& sub) {
  std::filesystem::path p = std::filesystem::path(ORV_SOURCE_DIR) / ".." / "shared" / "testdata" / sub;
  std::error_code ec;
  if (std::filesystem::exists(p, ec)) return std::filesystem::weakly_canonical(p, ec);
  return {};
}

int StartChild(const std::function<int()>& body) {
  // Flushing before fork keeps stdio buffers from being written once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    // _exit skips atexit handlers and static destructors that belong to the parent; an escaping
    // exception gives status 98.
    _exit(rc);
  }
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child killed by signal 9 reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunInChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

std::optional<std::vector<std::string>> ExportedNames(const std::string& library, bool demangle) {
  std::string command = std::string("nm -D") + (demangle ? "C" : "") + " --defined-only '" + library + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    char type = 0;
    unsigned long long addr;
    int used = 0;
    // %n records where the name starts after the type letter and its blank; lines without an
    // address, and absolute symbols of type 'A', are skipped.
    if (sscanf(line, "%llx %c %n", &addr, &type, &used) >= 2 && used > 0 && type != 'A') {
      std::string name(line + used);
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      names.push_back(name);
    }
  }
  int rc = pclose(p);
  // A failing nm still counts as success when it printed names.
  if (rc != 0 && names.empty()) return std::nullopt;
  return names;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // Non-hex characters are skipped and a final unpaired digit is dropped: "0a 1" gives {0x0a}.
    if (hi < 0) hi = v;
    else { out.push_back(static_cast<uint8_t>(hi << 4 | v)); hi = -1; }
  }
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
  return s;
}

}  // namespace orvtest
