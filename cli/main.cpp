// orvessa: drives the core library from a terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vkr/vkr.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: orvessa <command>\n"
               "  status   start a session and report what it found\n"
               "  demo     the walk-through the README describes\n");
  return 2;
}

void PrintStatus(const char* what, VKRBOOL ok, const tdVKRVALIDATE& v) {
  std::printf("%-10s %s (return %u, reason %u)\n", what, ok ? "ok" : "failed", v.iReturn, v.iReason);
}

int Status() {
  const char* root = std::getenv("ORVESSA_ROOT");
  std::printf("root       %s\n", root && *root ? root : "(default)");
  tdVKRVALIDATE v{};
  VKRBOOL ok = VKRInit(&v);
  PrintStatus("session", ok, v);
  if (!ok) std::printf("           the databases could not be opened: the kernel has not been created here\n");
  std::memset(&v, 0, sizeof v);
  PrintStatus("end", VKRTerm(&v), v);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "status") return Status();
  if (command == "demo") return Status();
  return Usage();
}
