#pragma once

#include <string>
#include <string_view>

namespace fenru {

// The command lines of the data update and the first-time installation. The host settings
// (host[:port]) go into the URLs as they stand; validHost decides first whether they may.

// The update's fetch: only files newer on the server than here, or missing here. It lands in
// the staging folder kFetchFolder, never over a file here: a fetch that fails half-way (no
// connection, a full disk, a kill) leaves every file here as it was.
std::string updateFetchCommand(std::string_view updateHost);
// The installation's data fetch, the same line. It also carries -N: without it a file already
// in the folder (an XIR.SET from an earlier try) would stay, and the fresh copy land as XIR.SET.1.
std::string installDataFetchCommand(std::string_view updateHost);
std::string installerFetchCommand(std::string_view installerHost);
// "COPY A.AVC C:\TEMPA": saves one listed file before the database files are erased.
std::string saveCommand(std::string_view entry);

// The fetch's staging folder below the current folder, and what the fetch line says of it.
inline constexpr std::string_view kFetchFolder = "FETCH$";
// The server's listing of the updates folder, as the fetch keeps it in the staging folder.
inline constexpr std::string_view kFetchListing = ".listing";
// The saved copies in C:\TEMPA that the housecleaning relies on, with their SHA-256: present
// from just before ERASE *.AVC until every listed file is back, so an interrupted update is
// finished by the next update or start-up.
inline constexpr std::string_view kSavedList = "SAVED$";
inline constexpr std::string_view kRemoveTempFolder = "DELTREE /Y C:\\TEMPA";
inline constexpr std::string_view kMakeTempFolder = "MD C:\\TEMPA";
inline constexpr std::string_view kTempFolder = "C:\\TEMPA";
inline constexpr std::string_view kEraseDatabases = "ERASE *.AVC";
inline constexpr std::string_view kRestoreSaved = "COPY C:\\TEMPA\\*.*";

inline constexpr std::string_view kInstallerArchive = "qebdos32.rar";
// A leftover archive would make the fetch store the new one as qebdos32.rar.1.
inline constexpr std::string_view kEraseOldArchive = "ERASE qebdos32.rar";
inline constexpr std::string_view kUnpackInstaller = "unrar e qebdos32.rar";
inline constexpr std::string_view kEraseProfiles = "ERASE *.PRF";
inline constexpr std::string_view kRenameProfile = "RENAME QEB.FRP DEFDOS32.PRF";

// The longest line the interpreter takes.
inline constexpr std::size_t kMaxCommandLine = 124;

// A host setting fit for the URL: a host name or IPv4 address, or [IPv6], with an optional
// :port, nothing that the interpreter would read as a separator, a redirection or a switch,
// and short enough for the longest command line it goes into.
bool validHost(std::string_view host, std::size_t maxLength);
// The longest host each setting can have within kMaxCommandLine.
std::size_t maxUpdateHostLength();
std::size_t maxInstallerHostLength();

}  // namespace fenru
