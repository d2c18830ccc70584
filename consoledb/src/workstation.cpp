/*
 * Identifies this workstation by host name and product root, and reads the clock in whole seconds
 * since 1970.
 */
#include "workstation.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/root.h"

namespace qdadb {

WorkstationIdentity ThisWorkstation() {
  char host[HOST_NAME_MAX + 1] = {};
  // The spare last byte keeps a truncated name terminated, and a failed call leaves the host
  // empty.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  return {host, orv::RootDir()};
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qdadb
