// What the Wardfold code needs from its surroundings: the product directory
// where the list files live, and a way to ask the user or tell them
// something (the shell shows message boxes; the command line and tests
// install their own).
#pragma once

#include <string>

namespace vkr::wardfold {

// The texts the Wardfold code shows or uses as names.
inline constexpr const char* kTextErrorCaption = "Wardfold Error";                                     // 600
inline constexpr const char* kTextAgentCaption = "Orvessa Wardfold Agent";                             // 601
inline constexpr const char* kTextCreateList = "Wardfold directory list does not exist. Create it now?";  // 602
inline constexpr const char* kTextThreadError = "Error creating thread.";                              // 603
inline constexpr const char* kTextDriverError = "Error talking to Orvessa VxD.";                       // 605
inline constexpr const char* kTextNoDirectoryName = "Error obtaining Orvessa directory name from registry.";  // 606
inline constexpr const char* kTextNoDirectoryKey = "Error obtaining Orvessa directory key from registry.";    // 607
inline constexpr const char* kAclFileName = "~ Files in this folder are automatically encrypted and decrypted.acl";  // 608
inline constexpr const char* kAclShortName = "~FILES~1.ACL";                                           // 609

// Where the product's key and its directory value are kept.
inline constexpr const char* kProductKey = "SOFTWARE\\Quorvane\\Orvessa";
inline constexpr const char* kDirectoryValue = "Directory";

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A yes/no question; true for yes.
  virtual bool Ask(const std::string& caption, const std::string& question) = 0;
  virtual void Show(const std::string& caption, const std::string& message) = 0;
};
// nullptr restores the default: questions are answered yes (the caller
// asked for the change that needs them), messages go nowhere.
void InstallPrompts(Prompts* prompts);
bool Ask(const std::string& caption, const std::string& question);
void Show(const std::string& caption, const std::string& message);

// The product directory as a directory value (ending in '/'): the settings
// value when it is set, else the product root. Never empty.
std::string ProductDirectory();
// A file of the product directory.
std::string ProductFile(const char* name);

}  // namespace vkr::wardfold
