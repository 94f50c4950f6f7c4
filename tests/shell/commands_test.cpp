/*
 * Drives the built-in commands through whole command lines and checks their messages, the files
 * they leave and the state of the shell. Most checks are tables for runCases, which gives each row
 * a new shell, creates its files, calls setup, runs the line and then calls check. Attributes,
 * permissions and links are therefore made in setup, after the files exist. Where a test needs
 * several commands on one shell, it makes its own TestShell after the table, and the order of
 * those commands matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_cases.h"
#include "dos/attributes.h"

namespace fenru::testing {
namespace {

// The three attributes that SYS gives its system files. ATTRIB and DELTREE are tested against the
// same set.
const dos::Attributes kSystemFile{.readOnly = true, .hidden = true, .system = true};

// Takes a path relative to the test's root, such as "a/io.sys", and reads the attributes from the
// host file directly, so a check does not depend on the shell's own ATTRIB output.
dos::Attributes attributesOf(TestShell& sh, std::string_view rel) {
  return dos::getAttributes(sh.host(rel));
}

TEST(Ver, PrintsTheVersionTextWithItsBlankLines) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* line;
  };
  // A short version is filled up with a default build, so 4.10 prints 4.10.1998, while 4.10.2222
  // keeps the build it names. With the variable unset the interpreter prints its own name.
  const Case cases[] = {
      {"4.00", "Windows 95. [Version 4.00.950]"},
      {"4.10", "Windows 98 [Version 4.10.1998]"},
      {"4.10.2222", "Windows 98 [Version 4.10.2222]"},
      {"4.90", "Windows Millennium [Version 4.90.3000]"},
      {"6.22", "MS-DOS Version 6.22"},
      {nullptr, "FENRU Command Interpreter [Version 1.00]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TestShell sh;
    if (c.value) sh.setEnv("FENRU_WINDOWS_VERSION", c.value);
    auto r = sh.run("VER >VER.TXT");
    EXPECT_EQ(r.out, "");
    // The version text has a blank line before and after it, and all of it must go into the file,
    // with nothing left for the screen.
    EXPECT_EQ(sh.read("c/VER.TXT"), std::string("\r\n") + c.line + "\r\n\r\n");
  }
}

TEST(Echo, TextStatesAndSeparators) {
  // In "ECHO a >F b" the redirection is cut from the middle, so the file gets "a  b" with the
  // blanks from both sides.
  runCases({
      {"text", {}, "ECHO hello  world", "hello  world\r\n", ""},
      {"dot gives an empty line", {}, "ECHO.", "\r\n", ""},
      {"alone shows the state", {}, "ECHO", "ECHO is on\r\n", ""},
      {"at sign", {}, "@ECHO quiet", "quiet\r\n", ""},
      {"redirection inside the line", {}, "ECHO a >F b", "", "", {"c/F"}, {},
       "", {}, [](TestShell& sh) { EXPECT_EQ(sh.read("c/F"), "a  b\r\n"); }},
  });
  // ECHO OFF lasts from one run to the next on the same shell, which the table's fresh shells
  // could not show.
  TestShell sh;
  EXPECT_EQ(sh.run("echo OFF").out, "");
  EXPECT_EQ(sh.run("ECHO").out, "ECHO is off\r\n");
  EXPECT_EQ(sh.run("CLS").out, "\x1b[2J");  // not a terminal: the bare sequence
}

TEST(Redirection, FilesNulAndErrorsStayApart) {
  // The target is opened before the command is looked up, so even NOSUCH leaves OUT.TXT behind.
  // Errors do not follow the output into the file or into NUL. Appending starts on the old Ctrl-Z
  // and overwrites it; otherwise TYPE would stop there and not show the new line.
  runCases({
      {"NUL swallows output but not errors", {}, "ERASE NONE.* >NUL", "", "File not found\r\n"},
      {"NUL with an extension or a folder", {{"c/SUB/", ""}}, "ECHO x >SUB\\NUL.TXT", "", ""},
      {"file made even for an unknown command", {}, "NOSUCH >OUT.TXT", "",
       "Bad command or file name\r\n", {"c/OUT.TXT"}},
      {"append over the closing Ctrl-Z", {{"c/LOG.TXT", "one\r\n\x1a"}}, "ECHO two>>LOG.TXT", "", "",
       {}, {}, "", {}, [](TestShell& sh) { EXPECT_EQ(sh.read("c/LOG.TXT"), "one\r\ntwo\r\n"); }},
      {"input from a file", {{"c/KEY.TXT", "k"}}, "PAUSE <KEY.TXT", "Press any key to continue . . .\r\n", ""},
      {"missing folder", {}, "ECHO x >C:\\NOPE\\F.TXT", "", "Path not found\r\n"},
      {"read-only target", {{"c/RO.TXT", "keep"}}, "ECHO x >RO.TXT", "", "Access denied\r\n", {}, {}, "",
       [](TestShell& sh) { ::chmod(sh.host("c/RO.TXT").c_str(), 0444); },
       [](TestShell& sh) { EXPECT_EQ(sh.read("c/RO.TXT"), "keep"); }},
      {"a link out of the drive is not written through", {{"outside.txt", "keep"}}, "ECHO x >LINK.TXT", "",
       "Access denied\r\n", {}, {}, "",
       [](TestShell& sh) { fs::create_symlink(sh.host("outside.txt"), sh.host("c/LINK.TXT")); },
       [](TestShell& sh) { EXPECT_EQ(sh.read("outside.txt"), "keep"); }},
  });
}

TEST(Erase, MatchesSkipsHiddenAndAsksForEverything) {
  // ERASE SUB means every file in SUB and asks just as *.* does. An answer that is neither yes nor
  // no brings the question again: "maybe" then "y" prints it twice and deletes. Input that ends
  // without an answer counts as no. With /P each file has its own question, shown with its full
  // path.
  runCases({
      {"no match: message on stderr only", {}, "ERASE NONE.*", "", "File not found\r\n"},
      {"wildcard", {{"c/A.AVC", ""}, {"c/b.avc", ""}, {"c/C.TXT", ""}}, "ERASE *.AVC", "", "",
       {"c/C.TXT"}, {"c/A.AVC", "c/b.avc"}},
      {"hidden and system survive", {{"c/A.AVC", ""}, {"c/H.AVC", ""}, {"c/S.AVC", ""}}, "DEL *.AVC", "", "",
       {"c/H.AVC", "c/S.AVC"}, {"c/A.AVC"}, "", [](TestShell& sh) {
         // These files match *.AVC but must be skipped without a message; either attribute alone
         // is enough to keep a file.
         dos::setAttributes(sh.host("c/H.AVC"), {.hidden = true});
         dos::setAttributes(sh.host("c/S.AVC"), {.system = true});
       }},
      {"read-only", {{"c/RO.TXT", ""}}, "ERASE RO.TXT", "", "Access denied\r\n", {"c/RO.TXT"}, {}, "",
       [](TestShell& sh) { ::chmod(sh.host("c/RO.TXT").c_str(), 0444); }},
      {"all files: N keeps them", {{"c/SUB/A.TXT", ""}}, "ERASE SUB",
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?\r\n", "", {"c/SUB/A.TXT"}, {}, "N\n"},
      {"all files: asked again until Y", {{"c/A.TXT", ""}, {"c/B", ""}}, "ERASE *.*",
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?\r\n"
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?\r\n",
       "", {}, {"c/A.TXT", "c/B"}, "maybe\ny\n"},
      {"all files: end of input is no", {{"c/A.TXT", ""}}, "ERASE *.*",
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?\r\n", "", {"c/A.TXT"}},
      {"/P asks for each", {{"c/A.TXT", ""}, {"c/B.TXT", ""}}, "ERASE *.TXT /P",
       "C:\\A.TXT,    Delete (Y/N)?\r\nC:\\B.TXT,    Delete (Y/N)?\r\n", "", {"c/B.TXT"}, {"c/A.TXT"}, "y\nn\n"},
      {"no parameter", {}, "ERASE", "", "Required parameter missing\r\n"},
      {"two parameters", {}, "ERASE A B", "", "Too many parameters\r\n"},
      {"bad drive", {}, "ERASE Q:\\A.TXT", "", "Invalid drive specification\r\n"},
      {"a folder that is a link out of the drives is not emptied", {{"out/K.TXT", "keep"}},
       "ERASE LINK", "", "Access denied\r\n", {"out/K.TXT"}, {}, "y\n",
       [](TestShell& sh) { fs::create_directory_symlink(sh.host("out"), sh.host("c/LINK")); }},
  });
}

TEST(Rename, SameFolderNewNamesAndItsRefusals) {
  // The new name may hold neither a drive nor a path, even when the drive is the current one, and
  // the two cases have different messages. A star in it takes over that part of the old name, so
  // A.TXT becomes A.BAK. An existing target is refused with both files kept, and the attributes
  // move with the file.
  runCases({
      {"plain", {{"c/QEB.FRP", "p"}}, "RENAME QEB.FRP DEFDOS32.PRF", "", "", {"c/DEFDOS32.PRF"}, {"c/QEB.FRP"}},
      {"in another folder, any case", {{"a/sub/fenru.exe", ""}}, "REN a:\\SUB\\FENRU.EXE dormek.exe", "", "",
       {"a/sub/DORMEK.EXE"}, {"a/sub/fenru.exe"}},
      {"pattern", {{"c/A.TXT", ""}, {"c/B.TXT", ""}}, "REN *.TXT *.BAK", "", "", {"c/A.BAK", "c/B.BAK"}},
      {"new name exists", {{"c/A.TXT", ""}, {"c/B.TXT", ""}}, "REN A.TXT B.TXT", "",
       "Duplicate file name or file not found\r\n", {"c/A.TXT", "c/B.TXT"}},
      {"old name missing", {}, "REN A.TXT B.TXT", "", "Duplicate file name or file not found\r\n"},
      {"drive in the new name", {{"c/A.TXT", ""}}, "REN A.TXT C:B.TXT", "", "Invalid parameter\r\n"},
      {"path in the new name", {{"c/A.TXT", ""}}, "REN A.TXT SUB\\B.TXT", "",
       "Invalid filename or file not found\r\n"},
      {"attributes go along", {{"c/A.TXT", ""}}, "REN A.TXT B.TXT", "", "", {"c/B.TXT"}, {}, "",
       [](TestShell& sh) { dos::setAttributes(sh.host("c/A.TXT"), {.archive = true}); },
       [](TestShell& sh) { EXPECT_TRUE(attributesOf(sh, "c/B.TXT").archive); }},
  });
}

TEST(Folders, MdRdAndCd) {
  // MD cuts a name to eight characters, so longfoldername becomes LONGFOLD. It gives one message
  // whether the name is taken by a folder, taken by a file or lacks its parent. RD and CD must
  // both refuse a link that leads out of the drives, and the target folder has to stay as it was.
  runCases({
      {"MD", {}, "MD C:\\TEMPA", "", "", {"c/TEMPA"}},
      {"MD upper-cases and cuts", {}, "MKDIR longfoldername", "", "", {"c/LONGFOLD"}},
      {"MD exists", {{"c/TEMPA/", ""}}, "MD TEMPA", "", "Unable to create directory\r\n"},
      {"MD over a file", {{"c/TEMPA", ""}}, "MD TEMPA", "", "Unable to create directory\r\n"},
      {"MD without parent", {}, "MD C:\\NO\\TEMPA", "", "Unable to create directory\r\n"},
      {"RD empty", {{"c/OLD/", ""}}, "RD OLD", "", "", {}, {"c/OLD"}},
      {"RD not empty", {{"c/OLD/A.TXT", ""}}, "RD OLD", "",
       "Invalid path, not directory,\r\nor directory not empty\r\n", {"c/OLD/A.TXT"}},
      {"RD through a link never empties a folder outside the drives",
       {{"out/.fenru-attributes", "H X\n"}}, "RD LINK", "",
       "Invalid path, not directory,\r\nor directory not empty\r\n", {"out/.fenru-attributes"}, {},
       "", [](TestShell& sh) { fs::create_directory_symlink(sh.host("out"), sh.host("c/LINK")); }},
      {"CD into a folder", {{"c/SUB/", ""}}, "CD sub", "", "", {}, {}, "", {},
       [](TestShell& sh) { EXPECT_EQ(sh.interpreter().prompt(), "C:\\SUB>"); }},
      {"CD to a missing folder", {}, "CD NOPE", "", "Invalid directory\r\n"},
      {"CD never into a link out of the drives", {{"out/", ""}}, "CD LINK", "",
       "Invalid directory\r\n", {}, {}, "",
       [](TestShell& sh) { fs::create_directory_symlink(sh.host("out"), sh.host("c/LINK")); },
       [](TestShell& sh) {
         // After the refused CD the shell must still be in the root of C:. The file written next
         // shows it: F.TXT lands on the drive and the folder behind the link stays empty.
         EXPECT_EQ(sh.interpreter().prompt(), "C:\\>");
         sh.run("ECHO x >F.TXT");
         EXPECT_TRUE(sh.exists("c/F.TXT"));
         EXPECT_TRUE(fs::is_empty(sh.host("out")));
       }},
      {"CD alone", {}, "CD", "C:\\\r\n", ""},
  });
  // Each drive remembers its own current folder, so the steps below build on each other and cannot
  // be reordered.
  TestShell sh;
  sh.mkdir("c/SUB/DEEP");
  sh.mkdir("z/RAM");
  sh.run("CD SUB\\DEEP");
  sh.run("CD..");
  EXPECT_EQ(sh.interpreter().prompt(), "C:\\SUB>");
  sh.run("CD Z:\\RAM");  // another drive's folder changes; the current drive stays
  EXPECT_EQ(sh.interpreter().prompt(), "C:\\SUB>");
  // The switch to Z: arrives in RAM, the folder set by the CD before it, and not in the root.
  sh.run("z:");
  EXPECT_EQ(sh.interpreter().prompt(), "Z:\\RAM>");
  EXPECT_EQ(sh.run("CD C:").out, "C:\\SUB\r\n");
  EXPECT_EQ(sh.run("Q:").err, "Invalid drive specification\r\n");
  EXPECT_EQ(sh.interpreter().prompt(), "Z:\\RAM>");
  sh.run("CD\\");
  EXPECT_EQ(sh.interpreter().prompt(), "Z:\\>");
}

TEST(Deltree, RemovesEverythingButNeverADriveFolder) {
  // A drive's root is emptied but its host folder must remain, since the drive is mapped to it. A
  // missing path gives no message at all. Names are printed as typed, or as matched for a
  // wildcard, and each parameter gets its own question without /Y. A link inside the tree is
  // removed itself while the files behind it stay.
  runCases({
      {"folder with hidden, read-only and sub-folders", {{"c/TEMPA/A.AVC", ""}, {"c/TEMPA/SUB/B.AVC", ""}},
       "DELTREE /Y C:\\TEMPA", "Deleting C:\\TEMPA...\r\n", "", {}, {"c/TEMPA"}, "", [](TestShell& sh) {
         // Both obstacles have to be overcome: a file with all three attributes, and a sub-folder
         // without write permission, from which the host would not normally let an ordinary user
         // remove B.AVC.
         dos::setAttributes(sh.host("c/TEMPA/A.AVC"), kSystemFile);
         ::chmod(sh.host("c/TEMPA/SUB").c_str(), 0555);
       }},
      {"missing path: silent", {}, "DELTREE /Y C:\\TEMPA", "", ""},
      {"the root of a floppy is emptied, not removed", {{"a/AV.001", ""}, {"a/X/Y.TXT", ""}},
       "DELTREE /Y A:\\", "Deleting A:\\...\r\n", "", {"a"}, {"a/AV.001", "a/X"}},
      {"asks without /Y", {{"c/TEMPA/A.TXT", ""}, {"c/KEEP/A.TXT", ""}}, "DELTREE TEMPA KEEP",
       "Delete directory \"TEMPA\" and all its subdirectories? [yn] \r\nDeleting TEMPA...\r\n"
       "Delete directory \"KEEP\" and all its subdirectories? [yn] \r\n",
       "", {"c/KEEP/A.TXT"}, {"c/TEMPA"}, "y\nn\n"},
      {"wildcards take files and folders", {{"c/A1.TMP", ""}, {"c/A2.TMP/X", ""}, {"c/B.TXT", ""}},
       "DELTREE /Y A*.TMP", "Deleting A1.TMP...\r\nDeleting A2.TMP...\r\n", "", {"c/B.TXT"}, {"c/A1.TMP", "c/A2.TMP"}},
      {"links are removed, not followed", {{"c/T/f", ""}, {"keep/K.TXT", ""}}, "DELTREE /Y T",
       "Deleting T...\r\n", "", {"keep/K.TXT"}, {"c/T"}, "",
       [](TestShell& sh) { fs::create_directory_symlink(sh.host("keep"), sh.host("c/T/LINK")); }},
  });
  // X\<NUL>\ once named X itself, and the removal then entered X again and again until the
  // stack ran out. Typed or from a batch file, it is a bad name now and nothing goes.
  const std::string nulLine("DELTREE /Y X\\\0\\", 15);
  // The explicit length 15 keeps the NUL and the backslash after it in the string; without it the
  // text would end at the NUL. Both ways of entering the line must give the same error and leave
  // the tree whole. In the redirection case neither the name with the control character nor a
  // shortened A may appear.
  runCases({
      {"a NUL in the path", {{"c/X/SUB/A.TXT", ""}}, nulLine, "",
       "Invalid filename or file not found\r\n", {"c/X/SUB/A.TXT"}},
      {"a NUL in a batch line", {{"c/X/SUB/A.TXT", ""}, {"c/T.BAT", "@" + nulLine + "\r\n"}}, "T", "",
       "Invalid filename or file not found\r\n", {"c/X/SUB/A.TXT"}},
      {"a control character in a redirection", {}, "ECHO x >A\x01", "",
       "Invalid filename or file not found\r\n", {}, {"c/A\x01", "c/A"}},
  });
  // A drive whose folder lies inside the tree keeps its folder.
  TestShell sh;
  // The file is written first so that the folder exists when D: is mapped to it. DELTREE must then
  // take X.TXT but leave RAM, and with it the parent TEMPA, or D: would lose its folder.
  sh.write("c/TEMPA/RAM/X.TXT");
  sh.session().drives.map('D', sh.host("c/TEMPA/RAM"));
  sh.run("DELTREE /Y C:\\TEMPA");
  EXPECT_TRUE(sh.exists("c/TEMPA/RAM"));
  EXPECT_FALSE(sh.exists("c/TEMPA/RAM/X.TXT"));
}

TEST(Attrib, SetsAndShowsAttributes) {
  // Flags may stand before or after the name. A failure names the full path behind the message,
  // except for a bad flag, which is shown as it was typed.
  runCases({
      {"set then list", {{"a/io.sys", ""}}, "ATTRIB +r +h +s a:\\io.sys", "", "", {}, {}, "", {},
       [](TestShell& sh) {
         EXPECT_EQ(attributesOf(sh, "a/io.sys"), kSystemFile);
         // The file was created as io.sys, yet the listing shows the upper-case DOS name. *.* has
         // to show it although it is hidden.
         EXPECT_EQ(sh.run("ATTRIB A:\\*.*").out, "   SHR     A:\\IO.SYS\r\n");
         sh.run("ATTRIB -S -H -R A:\\IO.SYS");
         // Taking the three flags away must leave no attribute behind, so the result is compared
         // with an empty set.
         EXPECT_EQ(attributesOf(sh, "a/io.sys"), dos::Attributes{});
       }},
      {"missing file", {}, "ATTRIB +r +s +h A:\\MSDOS.SYS", "", "File not found - A:\\MSDOS.SYS\r\n"},
      {"flags after the name, sub-folders", {{"c/X/A.TXT", ""}, {"c/B.TXT", ""}}, "ATTRIB *.TXT +A /S", "", "",
       {}, {}, "", {}, [](TestShell& sh) {
         // The name was given without a folder, so /S has to carry the flag from the current
         // folder down into X.
         EXPECT_TRUE(attributesOf(sh, "c/X/A.TXT").archive);
         EXPECT_TRUE(attributesOf(sh, "c/B.TXT").archive);
       }},
      {"a link out of the drive is not changed", {{"outside.txt", ""}}, "ATTRIB +R LINK.TXT", "",
       "Access denied - C:\\LINK.TXT\r\n", {}, {}, "",
       [](TestShell& sh) { fs::create_symlink(sh.host("outside.txt"), sh.host("c/LINK.TXT")); },
       [](TestShell& sh) { EXPECT_FALSE(dos::getAttributes(sh.host("outside.txt")).readOnly); }},
      {"bad flag", {}, "ATTRIB +X", "", "Invalid switch - +X\r\n"},
  });
}

TEST(Sys, TransfersAWorkingSystem) {
  TestShell sh;
  sh.script("bin/fenru-command", "echo interpreter");
  // SYS copies the running interpreter as COMMAND.COM. Here a small script stands in its place, so
  // the copy can be compared byte for byte.
  sh.session().selfExe = sh.host("bin/fenru-command");
  sh.write("a/IO.SYS", "old");
  // The old IO.SYS is read-only, hidden and system, as on a disk that already holds a system. SYS
  // must replace it all the same and set the attributes again.
  dos::setAttributes(sh.host("a/IO.SYS"), kSystemFile);
  auto r = sh.run("SYS A:");
  EXPECT_EQ(r.out, "System transferred\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sh.read("a/COMMAND.COM"), sh.read("bin/fenru-command"));
  // The copy must also be executable on the host, which equal contents alone would not show.
  EXPECT_EQ(::access(sh.host("a/COMMAND.COM").c_str(), X_OK), 0);
  EXPECT_EQ(attributesOf(sh, "a/IO.SYS"), kSystemFile);
  EXPECT_EQ(attributesOf(sh, "a/MSDOS.SYS"), kSystemFile);
  EXPECT_NE(sh.read("a/IO.SYS"), "old");
  EXPECT_EQ(sh.run("SYS Q:").err, "Invalid drive specification\r\n");
  // SYS takes a bare drive, so a path on a valid drive gets the same message as an unknown drive.
  EXPECT_EQ(sh.run("SYS A:\\SUB").err, "Invalid drive specification\r\n");
}

TEST(Environment, SetAndPath) {
  TestShell sh;
  sh.setEnv("winbootdir", "C:\\WINDOWS");
  EXPECT_EQ(sh.run("SET comspec=Z:\\COMMAND.COM").err, "");
  // The blank at the end belongs to the value and must survive. SET also stores names in upper
  // case, so x is listed as X below.
  EXPECT_EQ(sh.run("SET x=a b ").err, "");
  auto set = sh.run("SET").out;
  EXPECT_NE(set.find("winbootdir=C:\\WINDOWS\r\n"), std::string::npos);
  EXPECT_TRUE(set.ends_with("COMSPEC=Z:\\COMMAND.COM\r\nX=a b \r\n")) << set;
  sh.run("SET COMSPEC=A:\\COMMAND.COM");
  EXPECT_TRUE(sh.run("SET").out.ends_with("X=a b \r\nCOMSPEC=A:\\COMMAND.COM\r\n"))
      << "a changed entry moves to the end";
  // An empty value removes the entry. SET X without an equals sign is a syntax error and does not
  // query the variable.
  sh.run("SET X=");
  EXPECT_EQ(sh.session().env.get("X"), std::nullopt);
  EXPECT_EQ(sh.run("SET X").err, "Syntax error\r\n");

  EXPECT_EQ(sh.run("PATH").out, "No Path\r\n") << "the host's PATH is no DOS path";
  // The path is stored in upper case and also appears in SET as a normal entry. A lone semicolon,
  // used further down, clears it again.
  sh.run("PATH=a:\\;Z:\\");
  EXPECT_EQ(sh.run("PATH").out, "PATH=A:\\;Z:\\\r\n");
  EXPECT_NE(sh.run("SET").out.find("PATH=A:\\;Z:\\\r\n"), std::string::npos);
  EXPECT_EQ(sh.run("PATH A:\\ B:\\").err, "Too many parameters\r\n");
  sh.run("PATH ;");
  EXPECT_EQ(sh.run("PATH").out, "No Path\r\n");
}

TEST(TypeAndDir, ShowFilesTheDosWay) {
  // Ctrl-Z ends the text for TYPE, so "junk" is not shown. DIR /B prints names in upper case and
  // in order, and leaves out long-name.txt because its nine characters before the dot do not fit a
  // DOS name. A name without an extension stands for name.*, so AV lists AV.001 and AV.002 but not
  // AVX.001.
  runCases({
      {"TYPE stops at Ctrl-Z", {{"c/R.TXT", "line\r\n\x1ajunk"}}, "TYPE r.txt", "line\r\n", ""},
      {"TYPE missing", {}, "TYPE NONE.TXT", "", "File not found - NONE.TXT\r\n"},
      {"DIR /B lists DOS names only, no hidden", {{"c/b.txt", ""}, {"c/A.TXT", ""}, {"c/long-name.txt", ""},
       {"c/H.TXT", ""}, {"c/SUB/", ""}}, "DIR /B", "A.TXT\r\nB.TXT\r\nSUB\r\n", "", {}, {}, "",
       [](TestShell& sh) { dos::setAttributes(sh.host("c/H.TXT"), {.hidden = true}); }},
      {"DIR of a name lists name.*", {{"c/AV.001", ""}, {"c/AV.002", ""}, {"c/AVX.001", ""}}, "DIR AV /B",
       "AV.001\r\nAV.002\r\n", ""},
      {"DIR bad switch", {}, "DIR /Q", "", "Invalid switch - /Q\r\n"},
  });
  TestShell sh;
  sh.write("c/SUB/A.TXT", "12345");
  // Only parts of the listing are compared. A.TXT holds five characters, so both its own line and
  // the total must say 5, padded to the expected columns.
  auto r = sh.run("DIR SUB");
  EXPECT_NE(r.out.find(" Directory of C:\\SUB\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("A        TXT             5 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("        1 file(s)              5 bytes\r\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fenru::testing
