/*
 * Builds the wget and COPY command lines and decides which host settings may go into them. The
 * fetch functions paste the host unchanged between a fixed head and path, so validHost has to
 * accept it first, with the length limit that belongs to that line. The limits come from the same
 * constants as the lines, so they follow a changed head or path.
 */
#include "outside/update_commands.h"

#include <cctype>

namespace fenru {

namespace {

// -t and -T bound a server that keeps failing or falls silent: three tries of each file, and
// no more than a minute of silence. The server's listing stays in FETCH$ as .listing, to check
// each fetched file against the size announced there.
constexpr std::string_view kUpdateFetchHead =
    "wget -N --no-remove-listing -t 3 -T 60 -P FETCH$ ftp://";
constexpr std::string_view kUpdatesFolder = "/updates/*.*";
constexpr std::string_view kInstallerHead = "wget -t 3 -T 60 http://";
constexpr std::string_view kInstallerPath = "/ftp/pub/fileecho/other/xir/qebdos32.rar";

std::string join(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool validName(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.front() == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
      return false;
  return true;
}

// Checks the characters only, not the grouping; a zone as in fe80::1%eth0 is refused for its %.
bool validIpv6(std::string_view addr) {
  if (addr.empty()) return false;
  for (char c : addr)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return true;
}

// Five digits at most keep value below 100000, so it cannot overflow: "00080" passes as 80,
// "70000" and "0" fail the range.
bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::string updateFetchCommand(std::string_view updateHost) {
  return join(kUpdateFetchHead, updateHost, kUpdatesFolder);
}

std::string installDataFetchCommand(std::string_view updateHost) {
  return updateFetchCommand(updateHost);
}

std::string installerFetchCommand(std::string_view installerHost) {
  return join(kInstallerHead, installerHost, kInstallerPath);
}

std::string saveCommand(std::string_view entry) { return join("COPY ", entry, " C:\\TEMPA"); }

// 124 - 55 - 12 leaves 57 characters for the host and its port. The sizes are unsigned, so head
// and path together must stay within kMaxCommandLine or the result wraps.
std::size_t maxUpdateHostLength() {
  return kMaxCommandLine - kUpdateFetchHead.size() - kUpdatesFolder.size();
}

std::size_t maxInstallerHostLength() {
  return kMaxCommandLine - kInstallerHead.size() - kInstallerPath.size();
}

bool validHost(std::string_view host, std::size_t maxLength) {
  if (host.empty() || host.size() > maxLength) return false;
  std::string_view name = host, port;
  // Brackets go first, since the colons of an IPv6 address would be taken for the port's.
  // "[::1]:8021" gives the address "::1" and the rest ":8021".
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || !validIpv6(host.substr(1, close - 1))) return false;
    std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && validPort(rest.substr(1));
  }
  // Splits at the first colon, so an IPv6 address without brackets fails as a port, and so does
  // the empty port of "host:".
  if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!validPort(port)) return false;
  }
  return validName(name);
}

}  // namespace fenru
