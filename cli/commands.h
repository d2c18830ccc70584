// The handlers of the program's command table, one file per family.
#pragma once

#include <span>

namespace orvessa {

int RunCipher(std::span<char* const> args);   // cipher_commands.cpp
int RunUnzip(std::span<char* const> args);    // unzip_command.cpp
int RunStatus(std::span<char* const> args);   // status_command.cpp
int RunDemo(std::span<char* const> args);     // demo_command.cpp

}  // namespace orvessa
