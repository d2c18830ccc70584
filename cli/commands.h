// The handlers of the program's command table, one file per family.
#pragma once

#include <span>
#include <string>

namespace orvessa {

int RunCipher(std::span<char* const> args);   // cipher_commands.cpp
int RunUnzip(std::span<char* const> args);    // unzip_command.cpp
int RunStatus(std::span<char* const> args);   // status_command.cpp
int RunDemo(std::span<char* const> args);     // demo_command.cpp
int RunWipe(std::span<char* const> args);     // wipe_command.cpp
// account_commands.cpp
int RunInitCommand(std::span<char* const> args);
int RunLoginCommand(std::span<char* const> args);
int RunLogoutCommand(std::span<char* const> args);
int RunWhoamiCommand(std::span<char* const> args);
int RunPasswdCommand(std::span<char* const> args);
int RunUser(std::span<char* const> args);
int RunPolicy(std::span<char* const> args);
// secure_commands.cpp
int RunEncryptCommand(std::span<char* const> args);
int RunDecryptCommand(std::span<char* const> args);
int RunLabelCommand(std::span<char* const> args);
int RunRecoverCommand(std::span<char* const> args);
// console_commands.cpp
// `console report` (account_commands.cpp), a row of the console family.
int RunConsoleReport(std::span<char* const> args);
int RunConsole(std::span<char* const> args);
// The folder of the core library, where the libraries it loads by name lie.
std::string CoreLibraryFolder();
// audit_commands.cpp
int RunAudit(std::span<char* const> args);
// convert_command.cpp
int RunConvert(std::span<char* const> args);
// Registers the converter module for the root in use; false when it cannot.
bool RegisterConverter();
// folder_commands.cpp
int RunFolder(std::span<char* const> args);
int RunNeverEncrypt(std::span<char* const> args);

}  // namespace orvessa
