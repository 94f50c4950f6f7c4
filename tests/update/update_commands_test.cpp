/*
 * Pins down the exact text of the download and copy commands, then the checks that decide which
 * host and list entry strings are acceptable, and last the cleanup of entries for display. The
 * tests share no state and run no command; they only compare returned strings and booleans. The
 * validity checks are driven by tables of accepted and rejected inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "outside/update_commands.h"
#include "update/list_entry.h"

namespace fenru {
namespace {

TEST(UpdateCommands, HostGoesStraightIntoTheUrls) {
  EXPECT_EQ(updateFetchCommand("127.0.0.1:2121"),
            "wget -N --no-remove-listing -t 3 -T 60 -P FETCH$ ftp://127.0.0.1:2121/updates/*.*");
  EXPECT_EQ(installDataFetchCommand("ftp.example.org"),
            "wget -N --no-remove-listing -t 3 -T 60 -P FETCH$ ftp://ftp.example.org/updates/*.*");
  EXPECT_EQ(installerFetchCommand("127.0.0.1:8080"),
            "wget -t 3 -T 60 http://127.0.0.1:8080/ftp/pub/fileecho/other/xir/qebdos32.rar");
  EXPECT_EQ(saveCommand("A.AVC"), "COPY A.AVC C:\\TEMPA");
}

TEST(UpdateCommands, LongestValidHostStillFitsTheCommandLine) {
  const std::string longestUpdate(maxUpdateHostLength(), 'h');
  const std::string longestInstaller(maxInstallerHostLength(), 'h');
  // Equality, not an upper bound, catches a host limit that is too short as well as one that is
  // too long. Adding an option to the command must therefore shorten the permitted host by the
  // same number of characters.
  EXPECT_EQ(updateFetchCommand(longestUpdate).size(), kMaxCommandLine);
  EXPECT_EQ(installerFetchCommand(longestInstaller).size(), kMaxCommandLine);
  EXPECT_TRUE(validHost(longestUpdate, maxUpdateHostLength()));
  EXPECT_FALSE(validHost(longestUpdate + "h", maxUpdateHostLength()));
}

TEST(UpdateCommands, ValidHostAcceptsOnlyAHostAndPort) {
  struct Case {
    const char* host;
    bool valid;
  };
  // Ports run from 1 to 65535, so 0 and 65536 are the rejected neighbours, and a colon with no
  // digits after it also fails.
  const Case cases[] = {
      {"127.0.0.1", true}, {"127.0.0.1:2121", true}, {"update.example.org", true},
      {"my-host_1:65535", true}, {"[::1]:8080", true}, {"[::1]", true},
      {"", false}, {"host:", false}, {"host:0", false}, {"host:65536", false},
      {"host:12a", false}, {"-N", false}, {"a b", false}, {"host >NUL", false},
      {"host/x", false}, {"host\\x", false}, {"%COMSPEC%", false}, {"user@host", false},
      {"[::1", false}, {"[::1]x", false}, {"host;x", false},
  };
  // The limit of 100 exceeds every host in the table, so only the syntax decides the result. The
  // streamed host identifies the failing row.
  for (const Case& c : cases) EXPECT_EQ(validHost(c.host, 100), c.valid) << c.host;
}

TEST(ListEntry, OnlyPlainDosFileNamesAreUsed) {
  struct Case {
    const char* entry;
    bool plain;
  };
  // Names follow the 8.3 form: LONGNAMEX has nine characters and AVCX four, one too many each.
  // Device names are refused in either case and even with an extension, though a dollar sign alone
  // is allowed.
  const Case cases[] = {
      {"A.AVC", true}, {"DAILY.AVC", true}, {"XIRDOS32.KEY", true}, {"lower.avc", true},
      {"NOEXTEN", true}, {"A_1-$~.AV", true},
      {"..\\X.AVC", false}, {"C:\\AUTOEXEC.BAT", false}, {"SUB\\A.AVC", false},
      {"SUB/A.AVC", false}, {"*.AVC", false}, {"A?.AVC", false}, {"A.AVC >NUL", false},
      {"A.AVC|X", false}, {"<A.AVC", false}, {"/Y A.AVC", false}, {"A.AVC /B", false},
      {"A.AVC+B.AVC", false}, {"A.AVC;X", false}, {"A=B.AVC", false}, {"%X%.AVC", false},
      {"\"A.AVC\"", false}, {"LONGNAMEX.AVC", false}, {"A.AVCX", false}, {"A.B.AVC", false},
      {".AVCX", false}, {"A\tB.AVC", false}, {"CON.AVC", false}, {"nul.avc", false},
      {"PRN", false}, {"COM1.X", false}, {"LPT3", false}, {"CLOCK$", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPlainListEntry(c.entry), c.plain) << c.entry;
}

TEST(ListEntry, PrintableEntryFitsOneRow) {
  // Each control byte becomes one question mark, so the escape sequence loses its lead byte and
  // the rest stays as ordinary text.
  EXPECT_EQ(printableEntry("A\x01\x1b[2JB", 20), "A??[2JB");
  // The dots count towards the width: seven characters plus three dots make 10.
  EXPECT_EQ(printableEntry(std::string(100, 'x'), 10), "xxxxxxx...");
  EXPECT_EQ(printableEntry("short", 10), "short");
}

}  // namespace
}  // namespace fenru
