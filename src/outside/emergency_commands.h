#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace fenru {

// The fixed texts of the emergency disk set: the boot scripts it writes and the command lines
// it hands to the interpreter for the boot disk and the AV disks.

// The boot scripts, one entry per line (writeLine adds CR LF).
inline constexpr std::array<std::string_view, 7> kAutoexecBat{
    "@ECHO OFF",
    "LH SMARTDRV",
    "XMSDSK 10240 Z: /Y",
    "PATH=A:\\;Z:\\",
    "COPY COMMAND.COM Z:\\",
    "SET COMSPEC=Z:\\COMMAND.COM",
    "COPYF",
};

// Windows ME loads its memory driver by itself: 49 leaves the DEVICE line out.
std::vector<std::string_view> configSysLines(int windowsVersion);

inline constexpr std::array<std::string_view, 47> kCopyfBat{
    "@ECHO OFF",
    "CLS",
    "ECHO COPYING FILES TO RAM DRIVE",
    "COPY COPYF.BAT Z:\\",
    "COPY CARVE.EXE Z:\\",
    "COPY UNZIP.EXE Z:\\",
    "Z:",
    ":DISK1",
    "CLS",
    "ECHO INSERT DISK AV001 AND THEN",
    "PAUSE",
    "IF NOT EXIST A:\\AV.001 GOTO DISK1",
    "CLS",
    "ECHO COPYING AV.001 TO RAM DRIVE",
    "COPY A:\\AV.001 Z:\\",
    ":DISK2",
    "CLS",
    "ECHO INSERT DISK AV002 AND THEN",
    "PAUSE",
    "IF NOT EXIST A:\\AV.002 GOTO DISK2",
    "CLS",
    "ECHO COPYING AV.002 TO RAM DRIVE",
    "COPY A:\\AV.002 Z:\\",
    ":DISK3",
    "CLS",
    "ECHO INSERT DISK AV003 AND THEN",
    "PAUSE",
    "IF NOT EXIST A:\\AV.003 GOTO DISK3",
    "CLS",
    "ECHO COPYING AV.003 TO RAM DRIVE",
    "COPY A:\\AV.003 Z:\\",
    "CLS",
    "ECHO JOINING AND UNZIPPING",
    "CARVE /J AV.ZIP",
    "ERASE AV.001",
    "ERASE AV.002",
    "ERASE AV.003",
    "UNZIP AV.ZIP",
    "ERASE AV.ZIP",
    "CLS",
    "ECHO INSERT BOOT DISK AND THEN",
    "PAUSE",
    "DORMEK",
    "CLS",
    "ECHO TYPE DORMEK TO RESTART PROGRAM",
    "ECHO COPY SCAN REPORT FILE TO HARD DRIVE IF DESIRED",
    "ECHO THE REPORT FILE IS IN VOLATILE MEMORY",
};

// Where the start-up files of the boot disk are written before they are copied. In the root of
// C: the names AUTOEXEC.BAT, CONFIG.SYS and MSDOS.SYS are the machine's own start-up files,
// so there they go into a folder of their own; anywhere else into the current folder.
struct ScriptFolder {
  std::string prefix;  // "" or "C:\\FENRUBT\\", put before the bare file names
  std::string path(std::string_view name) const { return prefix + std::string(name); }
};
inline constexpr std::string_view kOwnScriptFolder = "C:\\FENRUBT";
// Silent when the folder is already there (a folder's NUL device exists).
inline constexpr std::string_view kMakeScriptFolder = "IF NOT EXIST C:\\FENRUBT\\NUL MD C:\\FENRUBT";

// Boot disk.
inline constexpr std::string_view kCopyHimem = "COPY %WINBOOTDIR%\\HIMEM.SYS";
inline constexpr std::string_view kCopySmartdrv = "COPY %WINBOOTDIR%\\SMARTDRV.EXE";
inline constexpr std::string_view kEraseFloppy = "DELTREE /Y A:\\ >NUL";
inline constexpr std::string_view kSysA = "SYS A:";
inline constexpr std::string_view kCopyIoSys = "COPY %WINBOOTDIR%\\COMMAND\\EBD\\IO.SYS A:";
inline constexpr std::string_view kAttribIoSys = "ATTRIB +r +h +s a:\\io.sys";
inline constexpr std::string_view kCopyCommandCom = "COPY %WINBOOTDIR%\\COMMAND\\EBD\\COMMAND.COM A:";
inline constexpr std::string_view kMsdosSysLine = ";format";
inline constexpr std::string_view kAttribMsdosSys = "ATTRIB +r +s +h A:\\MSDOS.SYS";
inline constexpr std::string_view kFloppyCommandCom = "A:\\COMMAND.COM";

// The eight copies onto the boot disk, each shown with its message first.
struct BootCopy {
  std::string message;
  std::string command;
  std::string source;    // the file the command copies, as it names it
  std::string onFloppy;  // "A:\\HIMEM.SYS": where it must stand afterwards
};
std::vector<BootCopy> bootFileCopies(const ScriptFolder& scripts);

// AV disk set.
inline constexpr std::string_view kEraseAvFiles = "ERASE AV.*";
inline constexpr std::string_view kRenameToDormek = "RENAME FENRU.EXE DORMEK.EXE";
inline constexpr std::string_view kZipPrefix =
    "ZIP AV.ZIP  XIR_LOC.DLL *.AVC XIR.* DEFDOS32.PRF *.KEY DORMEK.EXE ";
inline constexpr std::string_view kRenameBack = "RENAME DORMEK.EXE FENRU.EXE";
inline constexpr std::string_view kCarveSplit = "CARVE /S AV.ZIP 1400K";
inline constexpr std::array<std::string_view, 3> kAvPieces{"AV.001", "AV.002", "AV.003"};
inline constexpr std::string_view kExtraAvPiece = "AV.004";
inline constexpr std::string_view kCopyCopyfToFloppy = "COPY COPYF.BAT A:";

std::string zipCommand(std::string_view scannerName);
std::string copyToFloppy(std::string_view name);  // "COPY AV.001 A:"

}  // namespace fenru
