/*
 * Turns the command words into a checked size and drive letter, then makes the folder that stands
 * for the drive. Parsing accepts any letter, and it is install that insists on Z:, so a malformed
 * drive and a wrong one get different messages. The size is checked and shown in the banner but
 * has no effect on the folder.
 */
#include "tools/xmsdsk/xmsdsk.h"

#include <cctype>
#include <system_error>

namespace fenru::xmsdsk {

namespace fs = std::filesystem;

namespace {
constexpr const char* kUsage = "Usage: XMSDSK SIZE Z: /Y   (SIZE in K)";
}

Result<Request> parseArgs(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& a : args)
    if (a != "/Y" && a != "/y") words.push_back(a);
  if (words.size() != 2) return Error{kUsage};
  Request r;
  const std::string& size = words[0];
  // Ten digits at most keep the 64-bit sum below from wrapping before the range check: 9999999999
  // is read whole and then refused as above kMaxSizeKb.
  if (size.empty() || size.size() > 10) return Error{"Invalid size - " + size};
  for (char c : size) {
    if (c < '0' || c > '9') return Error{"Invalid size - " + size};
    r.sizeKb = r.sizeKb * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (r.sizeKb == 0 || r.sizeKb > kMaxSizeKb) return Error{"Invalid size - " + size};
  const std::string& drive = words[1];
  if (drive.size() != 2 || drive[1] != ':' || !std::isalpha(static_cast<unsigned char>(drive[0])))
    return Error{"Invalid drive specification - " + drive};
  r.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  return r;
}

Result<std::string> install(const Request& request, const std::optional<std::string>& driveFolder) {
  const std::string letter = std::string(1, request.drive) + ":";
  if (request.drive != kRamDriveLetter)
    return Error{"Drive " + letter + " cannot be a RAM drive - use Z:"};
  if (!driveFolder || driveFolder->empty())
    return Error{"No memory for RAM drive Z: (FENRU_DRIVE_Z is not set)"};
  const fs::path folder(*driveFolder);
  std::error_code ec;
  const std::string banner = "XMSDSK: RAM drive " + letter + " of " +
                             std::to_string(request.sizeKb) + "K";
  // A folder already there counts as success and keeps its files, so running this twice does no
  // harm.
  if (fs::is_directory(folder, ec)) return banner + " already installed";
  // Only the drive's own folder is made: a missing parent means a wrong setting.
  if (!fs::create_directory(folder, ec) || ec)
    return Error{"Cannot create RAM drive Z: in " + folder.string()};
  return banner + " installed";
}

}  // namespace fenru::xmsdsk
