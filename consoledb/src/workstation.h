// Who is reporting: the workstation as the console tells it apart.
#pragma once

#include <cstdint>
#include <string>

namespace qdadb {

// The host name, and the product root of this process (several roots on one
// host are several workstations).
struct WorkstationIdentity {
  std::string host;
  std::string root;
};
WorkstationIdentity ThisWorkstation();

int64_t NowSeconds();

}  // namespace qdadb
