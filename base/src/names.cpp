// Path names with '/' in buffers of 260 bytes.
#include <cstring>
#include <string>
#include <string_view>

#include "orvbase.h"
#include "platform/root.h"

namespace {

constexpr size_t kSize = ORVBASE_PATH_SIZE;

// An input path: refused when null or not terminated within the buffer.
bool Input(const char* s, std::string_view* v) {
  if (!s) return false;
  const size_t n = strnlen(s, kSize);
  if (n == kSize) return false;
  *v = std::string_view(s, n);
  return true;
}

// Writes v and its terminator when they fit in cap bytes; otherwise an
// empty text. out may overlap the input.
int Output(char* out, std::string_view v, size_t cap = kSize) {
  if (!out || cap == 0) return 0;
  if (v.size() >= cap) {
    out[0] = '\0';
    return 0;
  }
  if (!v.empty()) std::memmove(out, v.data(), v.size());
  out[v.size()] = '\0';
  return 1;
}

int Refuse(char* out) {
  if (out) out[0] = '\0';
  return 0;
}

// The extension of the last component, without the dot; npos when none.
// A leading dot marks a hidden name, not an extension.
size_t ExtensionDot(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start);
  if (name.find_first_not_of('.') == std::string_view::npos) return std::string_view::npos;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return start + dot;
}

}  // namespace

extern "C" {

int NameAppendFile(char* path, const char* name) {
  std::string_view p, n;
  if (!Input(path, &p) || !Input(name, &n)) return 0;
  const std::string joined = orv::JoinPath(p, n);
  if (joined.size() >= kSize) return 0;  // the path stays as it was
  return Output(path, joined);
}

int NameReturnPath(const char* path, char* out) {
  std::string_view p;
  if (!Input(path, &p)) return Refuse(out);
  return Output(out, orv::SplitPath(p).dir);
}

int NameReturnFile(const char* path, char* out) {
  std::string_view p;
  if (!Input(path, &p)) return Refuse(out);
  return Output(out, orv::SplitPath(p).name);
}

int NameReturnFileEx(const char* path, char* out) { return NameReturnFile(path, out); }

int NameStripFile(char* path) {
  std::string_view p;
  if (!Input(path, &p)) return 0;
  return Output(path, orv::SplitPath(p).dir);
}

int NameReturnRoot(const char* path, char* out) {
  std::string_view p;
  if (!Input(path, &p) || p.empty()) return Refuse(out);
  // One tree: every path, relative ones included, hangs off "/".
  return Output(out, "/");
}

int NameReturnExtension(const char* path, char* out) {
  return NameReturnExtensionEx(path, out, kSize);
}

int NameReturnExtensionEx(const char* path, char* out, uint32_t out_size) {
  const size_t cap = out_size < kSize ? out_size : kSize;
  std::string_view p;
  if (!out || cap == 0) return 0;
  if (!Input(path, &p)) return Refuse(out);
  const size_t dot = ExtensionDot(p);
  return Output(out, dot == std::string_view::npos ? std::string_view() : p.substr(dot + 1), cap);
}

int NameStripExtension(char* path) {
  std::string_view p;
  if (!Input(path, &p)) return 0;
  const size_t dot = ExtensionDot(p);
  if (dot != std::string_view::npos) path[dot] = '\0';
  return 1;
}

int NameReturnLongName(const char* path, char* out, uint32_t /*flags*/) {
  std::string_view p;
  if (!Input(path, &p)) return Refuse(out);
  return Output(out, p);
}

int NameShortenFileNameRect(const char* path, char* out, uint32_t max_chars) {
  std::string_view p;
  if (!out) return 0;
  if (!Input(path, &p)) return Refuse(out);
  const size_t max = max_chars < kSize - 1 ? max_chars : kSize - 1;
  if (p.size() <= max) return Output(out, p);
  if (max < 4) return Refuse(out);

  // Whole components where they fit: the first folder, the name and as
  // many components before the name as room allows, then more leading ones.
  const size_t last = p.rfind('/', p.size() - 2);  // a trailing '/' stays with its name
  if (last == std::string_view::npos || 3 + (p.size() - last) > max) {
    // Not even the name fits: its end.
    std::string s = "...";
    s.append(p.substr(p.size() - (max - 3)));
    return Output(out, s);
  }
  size_t tail = last;  // the tail is p[tail..]
  size_t head = 0;     // the head is p[0..head)
  const size_t first = p.find('/', 1);
  if (first != std::string_view::npos && first < tail && first + 1 + 3 + (p.size() - tail) <= max) {
    head = first + 1;
  }
  while (tail > 0) {
    const size_t prev = p.rfind('/', tail - 1);
    if (prev == std::string_view::npos || prev + 1 < head ||
        head + 3 + (p.size() - prev) > max) {
      break;
    }
    tail = prev;
  }
  while (head > 0) {
    const size_t next = p.find('/', head);
    if (next == std::string_view::npos || next >= tail || next + 1 + 3 + (p.size() - tail) > max) {
      break;
    }
    head = next + 1;
  }
  std::string s(p.substr(0, head));
  s += "...";
  s.append(p.substr(tail));
  return Output(out, s);
}

}  // extern "C"
