/*
 * Turns a library status into text: the message from the text table, with its padding trimmed,
 * followed by the return code and any reason. FailWith and FailErrno throw such text as Failure.
 */
#include "cli/status.h"

#include <cstring>

#include "cli/args.h"

namespace orvessa {

std::string StatusWords(const tdVKRVALIDATE& v) {
  char text[512];
  VKRGetStatusText(&v, text, sizeof text);
  std::string words = text;
  // Trailing blanks in the table ("CVKRUSER   ") are padding, not words.
  while (!words.empty() && words.back() == ' ') words.pop_back();
  std::string numbers = "code " + std::to_string(v.iReturn);
  if (v.iReason) numbers += ", reason " + std::to_string(v.iReason);
  // With no message, the result reads like "return code 29".
  if (words.empty()) return "return " + numbers;
  return words + " [" + numbers + "]";
}

void FailWith(std::string_view what, const tdVKRVALIDATE& v) {
  throw Failure(std::string(what) + ": " + StatusWords(v));
}

void FailErrno(std::string_view what, int error) {
  throw Failure(std::string(what) + ": " + std::strerror(error));
}

}  // namespace orvessa
