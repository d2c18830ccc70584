// A whole extraction run onto a real folder, for the code that walks paths,
// meets links and renames outputs into place, which the in-memory runs never
// reach. Shared by the fuzz target and the test that replays its inputs.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "archive.h"
#include "error.h"
#include "extract.h"
#include "memory_io.h"
#include "posix_io.h"

namespace orvunz {

// A temporary root with the destination "out" and a folder "outside" that
// holds one file. Before each run the destination gets the traps a hostile
// archive would aim at: a link to the outside folder, a link and a hard link
// to the outside file, a folder, and the archive itself.
class DiskBox {
 public:
  DiskBox() {
    // Memory-backed where there is such a place: the runs write a lot.
    const char* t = getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : t && *t ? t : "/tmp";
    std::string tmpl = base + "/orvunz-disk.XXXXXX";
    if (mkdtemp(tmpl.data())) root_ = tmpl;
    std::error_code ec;
    std::filesystem::create_directories(root_ / "outside", ec);
    WriteAll(root_ / "outside" / "keep", kKeep, std::strlen(kKeep));
    struct stat st;
    if (stat((root_ / "outside" / "keep").c_str(), &st) == 0) keep_mtime_ = st.st_mtim;
  }
  ~DiskBox() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  DiskBox(const DiskBox&) = delete;
  DiskBox& operator=(const DiskBox&) = delete;

  bool ok() const { return !root_.empty(); }

  // Extracts the bytes as an archive (with folder paths when the input's
  // length is even) and returns the code. *fault names what went wrong
  // outside the codes: a change outside the destination or a temporary
  // left behind; empty when nothing did.
  int Run(const uint8_t* data, size_t size, std::string* fault) {
    fault->clear();
    namespace fs = std::filesystem;
    fs::path out = root_ / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out / "d", ec);
    fs::create_directory_symlink("../outside", out / "l", ec);
    fs::create_symlink("../outside/keep", out / "s", ec);
    fs::create_hard_link(root_ / "outside" / "keep", out / "h", ec);
    fs::path zip = out / "in.zip";
    WriteAll(zip, data, size);

    int code = kOk;
    std::unique_ptr<ArchiveFile> archive = OpenArchive(zip.c_str(), &code);
    if (archive) {
      std::unique_ptr<OutputFolder> dest = OpenDestination(out.string(), *archive);
      code = Extract(*archive, *dest, "1234", size % 2 ? 0 : kOptionPaths);
    }

    // The outside folder holds its one file, unchanged.
    size_t n = 0;
    for (auto it = fs::directory_iterator(root_ / "outside", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      ++n;
    }
    struct stat st;
    if (n != 1 || stat((root_ / "outside" / "keep").c_str(), &st) != 0 || ReadAll(root_ / "outside" / "keep") != kKeep ||
        st.st_mtim.tv_sec != keep_mtime_.tv_sec || st.st_mtim.tv_nsec != keep_mtime_.tv_nsec) {
      *fault = "the folder outside the destination changed";
    }
    // A name of the temporaries' kind that no entry has is one left behind.
    std::set<std::string> named;
    MemoryArchive mem(data, size);
    std::vector<DirEntry> entries;
    ScanArchive(mem, &entries);
    for (const DirEntry& e : entries) {
      std::optional<RelPath> p = SafePath(e.name);
      if (p && !p->empty()) named.insert(p->back());
    }
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind(".orvunz-", 0) == 0 && !named.count(name)) {
        *fault = "a temporary was left behind: " + it->path().string();
      }
    }
    return code;
  }

 private:
  static constexpr const char* kKeep = "outside the destination";

  static void WriteAll(const std::filesystem::path& p, const void* data, size_t n) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* c = static_cast<const char*>(data);
    while (n) {
      ssize_t w = write(fd, c, n);
      if (w <= 0) break;
      c += w;
      n -= static_cast<size_t>(w);
    }
    close(fd);
  }

  static std::string ReadAll(const std::filesystem::path& p) {
    std::string s;
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[256];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(r));
    close(fd);
    return s;
  }

  std::filesystem::path root_;
  struct timespec keep_mtime_ = {};
};

}  // namespace orvunz
