#include "platform/sections.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/root.h"
#include "platform/unique_fd.h"

namespace orv {
namespace {

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() < 200;
}

int Flock(int fd, int op) {
  int rc;
  do rc = flock(fd, op);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// True while `fd` is the file linked at `path`.
bool StillLinked(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && a.st_nlink > 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

enum class OpenOutcome { kHeld, kAbsent, kFailed };

// Opens the file at path and takes a shared hold on it when a live process
// holds it too. A file nobody holds is left over from a process that died:
// it is removed and reported absent.
OpenOutcome OpenHeld(const std::string& path, UniqueFd* out_fd, size_t* out_size) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return errno == ENOENT ? OpenOutcome::kAbsent : OpenOutcome::kFailed;
    if (Flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it.
      if (StillLinked(fd.get(), path)) unlink(path.c_str());
      continue;  // look again: someone may have created a new one meanwhile
    }
    if (errno != EWOULDBLOCK) return OpenOutcome::kFailed;
    if (Flock(fd.get(), LOCK_SH) < 0) return OpenOutcome::kFailed;
    if (!StillLinked(fd.get(), path)) continue;  // the last holder removed it while we waited
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || st.st_size <= 0) return OpenOutcome::kFailed;
    *out_fd = std::move(fd);
    *out_size = static_cast<size_t>(st.st_size);
    return OpenOutcome::kHeld;
  }
  return OpenOutcome::kFailed;
}

std::atomic<unsigned> g_temp_counter{0};

}  // namespace

SectionView::~SectionView() {
  if (data_) munmap(data_, size_);
}

SectionView& SectionView::operator=(SectionView&& o) noexcept {
  if (this != &o) {
    if (data_) munmap(data_, size_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

std::string SharedSection::Directory() { return RootPath("run/sections"); }

std::string SharedSection::PathOf(const std::string& name) { return JoinPath(Directory(), name); }

bool SharedSection::Exists(const std::string& name) { return Open(name) != nullptr; }

std::unique_ptr<SharedSection> SharedSection::Open(const std::string& name) {
  if (!ValidName(name)) return nullptr;
  UniqueFd fd;
  size_t size = 0;
  if (OpenHeld(PathOf(name), &fd, &size) != OpenOutcome::kHeld) return nullptr;
  return std::unique_ptr<SharedSection>(new SharedSection(name, std::move(fd), size));
}

std::unique_ptr<SharedSection> SharedSection::Create(const std::string& name, size_t size,
                                                     const std::function<void(uint8_t*, size_t)>& init,
                                                     bool* created) {
  if (created) *created = false;
  if (!ValidName(name) || size == 0) return nullptr;
  std::string dir = Directory();
  if (!EnsureDirectory(dir)) return nullptr;
  std::string path = PathOf(name);

  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd;
    size_t existing = 0;
    switch (OpenHeld(path, &fd, &existing)) {
      case OpenOutcome::kHeld:
        return std::unique_ptr<SharedSection>(new SharedSection(name, std::move(fd), existing));
      case OpenOutcome::kFailed:
        return nullptr;
      case OpenOutcome::kAbsent:
        break;
    }
    // Build the section under a private name, fully initialised and held,
    // then publish it with link(): nobody ever sees a half-made section.
    std::string tmp = path + ".new." + std::to_string(getpid()) + "." + std::to_string(g_temp_counter++);
    fd.reset(open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return nullptr;
    bool ready = Flock(fd.get(), LOCK_SH) == 0 && ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
    if (ready && init) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
      if (p == MAP_FAILED) {
        ready = false;
      } else {
        init(static_cast<uint8_t*>(p), size);
        munmap(p, size);
      }
    }
    if (!ready) {
      unlink(tmp.c_str());
      return nullptr;
    }
    int linked = link(tmp.c_str(), path.c_str());
    int link_errno = errno;
    unlink(tmp.c_str());
    if (linked == 0) {
      if (created) *created = true;
      return std::unique_ptr<SharedSection>(new SharedSection(name, std::move(fd), size));
    }
    fd.reset();
    if (link_errno != EEXIST) return nullptr;
    // Someone published first (or a dead holder's file is in the way): retry.
  }
  return nullptr;
}

SectionView SharedSection::Map() const {
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  if (p == MAP_FAILED) return {};
  return SectionView(static_cast<uint8_t*>(p), size_);
}

SharedSection::SharedSection(std::string name, UniqueFd fd, size_t size)
    : name_(std::move(name)), owner_pid_(getpid()), fd_(std::move(fd)), size_(size) {}

SharedSection::~SharedSection() {
  // A forked child shares this hold with its parent: it only lets go of its
  // descriptor (fd_ closes it) and never decides for the parent.
  if (getpid() != owner_pid_) return;
  // The last holder gets the exclusive lock and removes the section, before
  // fd_ closes. A failed conversion means another holder remains; closing
  // releases our hold.
  std::string path = PathOf(name_);
  if (Flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 && StillLinked(fd_.get(), path)) unlink(path.c_str());
}

}  // namespace orv
