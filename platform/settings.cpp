/*
 * Keeps settings as one text file per hive. Every call reads and parses the whole file into a
 * Store of keys and values. Every change goes through Modify: it takes an exclusive flock on a
 * sibling .lock file and re-reads the store. A callback then edits it, and the result is written
 * to a .tmp file, fsynced and renamed over the original. Readers take no lock and rely on the
 * rename replacing the file whole. Before a damaged file is rewritten with its readable part, it
 * is first copied aside. Key and value lookups compare case-insensitively through EqualsNoCase.
 */
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include "platform/root.h"
#include "platform/text_case.h"
#include "platform/unique_fd.h"

namespace orv {
namespace {

// File format, one item per line:
//   ORVREG 1
//   [Software\Quorvane\Orvessa\VKR]
//   s "Product" "/var/lib/orvessa/"
//   b "Blob" 0a0b0c
// Names and string data are quoted with \\, \" and \xHH escapes for control
// bytes. A line that cannot be parsed is skipped; the lines around it still
// count.
constexpr const char* kMagic = "ORVREG 1";

// The name keeps the spelling it was first stored with.
struct Value {
  std::string name;
  SettingsValue value;
};
struct Key {
  std::string path;
  std::vector<Value> values;
};
// Keys stay in file order. A missing header, any unreadable line or an unreadable file sets
// damaged.
struct Store {
  std::vector<Key> keys;
  bool damaged = false;  // some line could not be read
};

const char* HiveFileName(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine: return "HKLM";
    case Hive::kCurrentUser: return "HKCU";
    case Hive::kClassesRoot: return "HKCR";
  }
  // Reached only for a value outside the enumerators.
  return "HKLM";
}

std::string RegistryDir() { return RootPath("registry"); }

// E.g. a"b becomes "a\"b" and a tab becomes \x09. Bytes 0x80 and above are written raw.
void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Both cases are accepted, although the writers here emit lowercase only.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted string at s[pos]; advances pos past it.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  // On failure pos may be left mid-string, and callers then drop the whole line.
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= s.size()) return false;
    char e = s[pos++];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x') {
      // Exactly two hex digits must follow the x.
      if (pos + 2 > s.size()) return false;
      int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi << 4 | lo);
      pos += 2;
    } else {
      return false;
    }
  }
  // The text ran out before a closing quote.
  return false;
}

bool ParseValueLine(std::string_view line, Value& v) {
  // The shortest line is a kind letter, a space and a quoted name, e.g. s "".
  if (line.size() < 4 || line[1] != ' ') return false;
  char kind = line[0];
  size_t pos = 2;
  if (!ParseQuoted(line, pos, v.name)) return false;
  if (pos >= line.size() || line[pos] != ' ') return false;
  ++pos;
  if (kind == 's') {
    v.value.type = ValueType::kString;
    // pos == line.size() rejects any text after the closing quote.
    return ParseQuoted(line, pos, v.value.data) && pos == line.size();
  }
  if (kind == 'b') {
    v.value.type = ValueType::kBinary;
    std::string_view hexs = line.substr(pos);
    // An odd digit count is rejected. An empty hex part gives an empty binary value, and 0a0b0c
    // gives the three bytes 0x0a, 0x0b and 0x0c.
    if (hexs.size() % 2) return false;
    v.value.data.clear();
    for (size_t i = 0; i < hexs.size(); i += 2) {
      int hi = HexDigit(hexs[i]), lo = HexDigit(hexs[i + 1]);
      if (hi < 0 || lo < 0) return false;
      v.value.data += static_cast<char>(hi << 4 | lo);
    }
    return true;
  }
  // Any other kind letter makes the line unreadable.
  return false;
}

// The returned pointer stays valid only until store.keys grows.
Key* FindKey(Store& store, std::string_view path) {
  for (Key& k : store.keys)
    if (EqualsNoCase(k.path, path)) return &k;
  return nullptr;
}

Value* FindValue(Key& key, std::string_view name) {
  for (Value& v : key.values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

Store ParseStore(std::string_view text) {
  Store store;
  Key* current = nullptr;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // A missing header is flagged, but that line is still parsed as content. An empty text has no
    // lines and is not damaged.
    if (first) {
      first = false;
      if (line == kMagic) continue;
      store.damaged = true;
    }
    if (line.empty()) continue;
    // "[]" is not taken as a header; it then fails as a value line and is flagged.
    if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
      // Headers are normalised and merged, so [A\B] and [a/b/] feed the same Key.
      std::string path = NormaliseKeyPath(line.substr(1, line.size() - 2));
      current = FindKey(store, path);
      if (!current) {
        store.keys.push_back(Key{path, {}});
        current = &store.keys.back();
      }
      continue;
    }
    Value v;
    // A value line before any header has no key to go to and counts as damaged.
    if (current && ParseValueLine(line, v)) {
      // A repeated name keeps its first position but takes the later data.
      if (Value* existing = FindValue(*current, v.name)) existing->value = v.value;
      else current->values.push_back(std::move(v));
    } else {
      store.damaged = true;
    }
  }
  return store;
}

// Writes the format ParseStore reads; binary data is unquoted lowercase hex.
std::string SerialiseStore(const Store& store) {
  static const char* hex = "0123456789abcdef";
  std::string out = kMagic;
  out += '\n';
  for (const Key& k : store.keys) {
    out += '[';
    out += k.path;
    out += "]\n";
    for (const Value& v : k.values) {
      out += v.value.type == ValueType::kBinary ? "b " : "s ";
      AppendQuoted(out, v.name);
      out += ' ';
      if (v.value.type == ValueType::kBinary) {
        for (char ch : v.value.data) {
          auto c = static_cast<unsigned char>(ch);
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      } else {
        AppendQuoted(out, v.value.data);
      }
      out += '\n';
    }
  }
  return out;
}

bool ReadWhole(const std::string& path, std::string& out) {
  out.clear();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing hive reads as an empty store that is not damaged.
  if (!fd) return errno == ENOENT;  // no file yet: an empty store
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as failure so the loop cannot spin.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Store LoadStore(Hive hive) {
  std::string text;
  // Any read failure other than a missing file yields an empty store marked damaged.
  if (!ReadWhole(SettingsHivePath(hive), text)) {
    Store s;
    s.damaged = true;
    return s;
  }
  return ParseStore(text);
}

// Runs change on the freshly read store under the hive's exclusive lock and
// writes the result back atomically. change returns false to write nothing.
bool Modify(Hive hive, const std::function<bool(Store&)>& change) {
  std::string dir = RegistryDir();
  if (!EnsureDirectory(dir)) return false;
  std::string file = SettingsHivePath(hive);
  std::string lock_path = file + ".lock";
  // The lock lives in its own file because rename replaces the hive's inode, and a lock on the old
  // inode would not guard the new one.
  UniqueFd lock_fd(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock_fd) return false;
  // Blocks until the lock is free, retrying when a signal interrupts the wait.
  while (flock(lock_fd.get(), LOCK_EX) < 0) {
    if (errno != EINTR) return false;
  }
  bool ok = false;
  std::string text;
  if (ReadWhole(file, text)) {
    Store store = ParseStore(text);
    if (store.damaged && !text.empty()) {
      // Keep the unreadable original beside the store before it is rewritten
      // with what could be read, so nothing is lost for good.
      std::string keep = file + ".damaged-" + std::to_string(time(nullptr)) + "-" +
                         std::to_string(getpid());
      // O_EXCL never overwrites an earlier copy. When the open fails, the store stays damaged and
      // nothing is written.
      UniqueFd kfd(open(keep.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (kfd) {
        bool kept = WriteAll(kfd.get(), text) && fsync(kfd.get()) == 0;
        kfd.reset();
        if (!kept) unlink(keep.c_str());
        // Damage is cleared only once the copy is safely on disk, so unreadable lines are dropped
        // from the hive only after being saved.
        store.damaged = !kept;
      }
    }
    if (!store.damaged && change(store)) {
      // A fixed name is enough because only the lock holder writes it.
      std::string tmp = file + ".tmp";
      UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (fd) {
        bool written = WriteAll(fd.get(), SerialiseStore(store)) && fsync(fd.get()) == 0;
        fd.reset();  // closed before the rename publishes it
        // rename swaps the file in one step, so a reader sees either the old file or the new one
        // whole.
        ok = written && rename(tmp.c_str(), file.c_str()) == 0;
        if (!ok) unlink(tmp.c_str());
      }
    } else if (!store.damaged) {
      ok = true;  // nothing to change
    }
  }
  flock(lock_fd.get(), LOCK_UN);
  return ok;
}

}  // namespace

// E.g. kCurrentUser maps to the root's registry/HKCU.
std::string SettingsHivePath(Hive hive) { return JoinPath(RegistryDir(), HiveFileName(hive)); }

// Case is kept. E.g. "/A//b/" becomes A\b, since a leading separator is dropped as well.
std::string NormaliseKeyPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::optional<SettingsKey> SettingsKey::Open(Hive hive, std::string_view path) {
  std::string norm = NormaliseKeyPath(path);
  Store current = LoadStore(hive);
  // The fast path skips the lock when the key is already there. Modify re-checks under the lock,
  // so two creators add only one key.
  if (!current.damaged && FindKey(current, norm)) return SettingsKey(hive, norm);
  bool ok = Modify(hive, [&](Store& store) {
    if (FindKey(store, norm)) return false;
    store.keys.push_back(Key{norm, {}});
    return true;
  });
  // ok is also true when the key turned up in the meantime and nothing was written.
  if (!ok) return std::nullopt;
  return SettingsKey(hive, norm);
}

std::optional<SettingsKey> SettingsKey::OpenExisting(Hive hive, std::string_view path) {
  std::string norm = NormaliseKeyPath(path);
  // A damaged store is still searched in whatever part of it parsed.
  Store store = LoadStore(hive);
  if (!FindKey(store, norm)) return std::nullopt;
  return SettingsKey(hive, norm);
}

std::optional<SettingsValue> SettingsKey::Query(std::string_view name) const {
  // Re-reads the file on each call, so a key deleted since opening yields nullopt.
  Store store = LoadStore(hive_);
  Key* key = FindKey(store, path_);
  if (!key) return std::nullopt;
  Value* v = FindValue(*key, name);
  if (!v) return std::nullopt;
  return v->value;
}

std::optional<std::string> SettingsKey::QueryString(std::string_view name) const {
  auto v = Query(name);
  if (!v || v->type != ValueType::kString) return std::nullopt;
  return std::move(v->data);
}

namespace {
// Re-creates the key when it was deleted after opening.
bool SetValue(Hive hive, const std::string& path, std::string_view name, ValueType type,
              std::string_view data) {
  return Modify(hive, [&](Store& store) {
    Key* key = FindKey(store, path);
    if (!key) {
      store.keys.push_back(Key{path, {}});
      key = &store.keys.back();
    }
    if (Value* v = FindValue(*key, name)) {
      // The name keeps its stored spelling, e.g. setting "product" over "Product" replaces only
      // the data.
      v->value = SettingsValue{type, std::string(data)};
    } else {
      key->values.push_back(Value{std::string(name), SettingsValue{type, std::string(data)}});
    }
    return true;
  });
}
}  // namespace

bool SettingsKey::SetString(std::string_view name, std::string_view text) {
  return SetValue(hive_, path_, name, ValueType::kString, text);
}

bool SettingsKey::SetBinary(std::string_view name, std::string_view bytes) {
  return SetValue(hive_, path_, name, ValueType::kBinary, bytes);
}

// Returns false both when the name is absent and when the write fails.
bool SettingsKey::DeleteValue(std::string_view name) {
  bool found = false;
  bool ok = Modify(hive_, [&](Store& store) {
    Key* key = FindKey(store, path_);
    if (!key) return false;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (EqualsNoCase(it->name, name)) {
        key->values.erase(it);
        found = true;
        // Stops at the first match; ParseStore and SetValue keep at most one value per name.
        return true;
      }
    }
    return false;
  });
  return ok && found;
}

bool SettingsKey::DeleteTree() {
  return Modify(hive_, [&](Store& store) {
    // The prefix makes "A\B" remove itself and "A\B\C" but not "A\BC".
    std::string prefix = path_ + "\\";
    size_t before = store.keys.size();
    std::erase_if(store.keys, [&](const Key& k) {
      return EqualsNoCase(k.path, path_) ||
             (k.path.size() > prefix.size() && EqualsNoCase(k.path.substr(0, prefix.size()), prefix));
    });
    // false skips the rewrite, yet Modify still reports success.
    return store.keys.size() != before;
  });
}

// Names come in stored spelling and file order; the list is empty when the key is gone.
std::vector<std::string> SettingsKey::ValueNames() const {
  std::vector<std::string> names;
  Store store = LoadStore(hive_);
  if (Key* key = FindKey(store, path_))
    for (const Value& v : key->values) names.push_back(v.name);
  return names;
}

std::vector<std::string> SettingsKey::SubkeyNames() const {
  std::vector<std::string> names;
  Store store = LoadStore(hive_);
  // An empty path lists the first segment of every key.
  std::string prefix = path_.empty() ? "" : path_ + "\\";
  for (const Key& k : store.keys) {
    // The size test excludes the key itself. A child shows even when only deeper keys exist, e.g.
    // "A\B\C" gives B under "A".
    if (k.path.size() <= prefix.size() || !EqualsNoCase(k.path.substr(0, prefix.size()), prefix)) continue;
    std::string rest = k.path.substr(prefix.size());
    std::string child = rest.substr(0, rest.find('\\'));
    bool seen = false;
    // Case-insensitive duplicates keep the first spelling found, e.g. keys "A\B\C" and "a\b" give
    // only B.
    for (const auto& n : names) seen = seen || EqualsNoCase(n, child);
    if (!seen) names.push_back(child);
  }
  return names;
}

}  // namespace orv
