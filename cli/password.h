// Reading a password: on the terminal with echo off, or one line from stdin.
#pragma once

#include <string>

namespace orvessa {

// from_stdin: one line from stdin (the newline and a carriage return before
// it are dropped). Otherwise the prompt goes to the terminal (/dev/tty) and
// the answer is read there with echo off. A Failure when neither works.
std::string ReadPassword(const char* prompt, bool from_stdin);

// Overwrites the string's bytes before it is released.
void WipeString(std::string& s);

}  // namespace orvessa
