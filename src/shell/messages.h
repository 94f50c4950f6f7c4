/*
 * Holds the fixed texts the shell prints, as constants shared by every source that includes them.
 * Streams::error and Streams::line add the closing CR LF, so a text carries a line break only
 * where it spans two lines. about() joins a message to the name it concerns.
 */
#pragma once

// What the interpreter says, word for word: each message is written once, here.
#include <string>
#include <string_view>

namespace fenru::shell::msg {

inline constexpr std::string_view kAccessDenied = "Access denied";
inline constexpr std::string_view kBadCommand = "Bad command or file name";
inline constexpr std::string_view kBatchFileMissing = "Batch file missing";
inline constexpr std::string_view kCannotExecute = "Cannot execute";
inline constexpr std::string_view kContentLost = "Content of destination lost before copy";
inline constexpr std::string_view kCopiedOntoItself = "File cannot be copied onto itself";
inline constexpr std::string_view kDiskFull = "Insufficient disk space";
inline constexpr std::string_view kDuplicateOrNotFound = "Duplicate file name or file not found";
// For an output redirection this covers a missing name, a wildcard, a folder and a failed open
// alike.
inline constexpr std::string_view kFileCreationError = "File creation error";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kInvalidDirectory = "Invalid directory";
inline constexpr std::string_view kInvalidDrive = "Invalid drive specification";
inline constexpr std::string_view kInvalidFilename = "Invalid filename or file not found";
inline constexpr std::string_view kInvalidParameter = "Invalid parameter";
inline constexpr std::string_view kInvalidSwitch = "Invalid switch";
// Printed by runNested for a GOTO without a matching label; the batch then ends.
inline constexpr std::string_view kLabelNotFound = "Label not found";
inline constexpr std::string_view kNonSystemDisk = "Non-System disk or disk error";
inline constexpr std::string_view kNotRemovable = "Invalid path, not directory,\r\nor directory not empty";
// runDeltree compares the resolver's error text with this constant to pass over missing paths in
// silence, so this wording and the drive map's have to stay the same.
inline constexpr std::string_view kPathNotFound = "Path not found";  // from the drive map
inline constexpr std::string_view kRequiredParameter = "Required parameter missing";
inline constexpr std::string_view kSyntaxError = "Syntax error";
// runSys gives this for a failure with any of its three files, not just COMMAND.COM.
inline constexpr std::string_view kSysFailed = "Could not copy COMMAND.COM onto target disk";
inline constexpr std::string_view kTooManyParameters = "Too many parameters";
inline constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory";

// CONFIG.SYS
inline constexpr std::string_view kBadOrMissing = "Bad or missing ";
inline constexpr std::string_view kConfigLine = "Error in CONFIG.SYS line ";
inline constexpr std::string_view kUnrecognizedCommand = "Unrecognized command in CONFIG.SYS";

// Questions and reports
inline constexpr std::string_view kDeleteAll = "All files in directory will be deleted!\r\nAre you sure (Y/N)?";
inline constexpr std::string_view kEchoOff = "ECHO is off";
inline constexpr std::string_view kEchoOn = "ECHO is on";
inline constexpr std::string_view kNoPath = "No Path";
inline constexpr std::string_view kPressAnyKey = "Press any key to continue . . .";
inline constexpr std::string_view kSystemTransferred = "System transferred";

// "File not found - A:\IO.SYS": a message about one name.
inline std::string about(std::string_view message, std::string_view name) {
  // Both views are copied into the result, so it does not depend on the lifetime of message or
  // name.
  return std::string(message) + " - " + std::string(name);
}

}  // namespace fenru::shell::msg
