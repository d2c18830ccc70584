// The settings store that stands in for the registry: one text file per hive
// under $ORVESSA_ROOT/registry/, rewritten atomically under an flock.
//
// Key paths are case-insensitive and ignore a trailing separator; value names
// are case-insensitive. Every operation reads the file afresh, so processes
// see each other's writes at once; writers serialise on the hive's lock file
// and re-read before changing, so concurrent writers lose no update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

enum class Hive { kLocalMachine, kCurrentUser, kClassesRoot };

enum class ValueType : uint8_t { kString = 1, kBinary = 3 };

struct SettingsValue {
  ValueType type = ValueType::kString;
  std::string data;  // string text (no terminator) or raw bytes
};

class SettingsKey {
 public:
  // Opens the key, creating it (and nothing else) when absent. Fails only
  // when the store cannot be written.
  static std::optional<SettingsKey> Open(Hive hive, std::string_view path);
  // Opens an existing key without creating it.
  static std::optional<SettingsKey> OpenExisting(Hive hive, std::string_view path);

  std::optional<SettingsValue> Query(std::string_view name) const;
  // The string value, when the value exists and is a string.
  std::optional<std::string> QueryString(std::string_view name) const;

  bool SetString(std::string_view name, std::string_view text);
  bool SetBinary(std::string_view name, std::string_view bytes);
  bool DeleteValue(std::string_view name);

  // Deletes this key and everything below it.
  bool DeleteTree();

  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubkeyNames() const;  // immediate children

  const std::string& path() const { return path_; }
  Hive hive() const { return hive_; }

 private:
  SettingsKey(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  Hive hive_;
  std::string path_;  // normalised: '\' separators, no trailing separator
};

// The hive's file, for diagnostics and tests.
std::string SettingsHivePath(Hive hive);

// Normalises a key path: '/' becomes '\', repeated and trailing separators go.
std::string NormaliseKeyPath(std::string_view path);

}  // namespace orv
