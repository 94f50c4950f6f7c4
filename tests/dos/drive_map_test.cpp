/*
 * Checks how DOS paths become host paths under the folders mapped as drives. DriveMap holds the
 * letters, locate() turns a host path into a drive and folders, and resolve() goes the other way
 * from a current folder, matching names without regard to case. Resolving must not lead out of a
 * drive, whether by "..", by a symlink or by odd bytes. The last test covers listing a folder by
 * DOS names and filtering it by pattern and kind.
 */
#include "dos/drive_map.h"

#include <gtest/gtest.h>

#include "dos/folder_listing.h"
#include "temp_tree.h"

namespace fenru::dos {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(DriveMap, LettersFromTheEnvironment) {
  TempTree t;
  auto home = t.dir("home"), c = t.dir("c"), a = t.dir("a");
  auto withC = DriveMap::fromEnvironment(Environment::fromList(
      {{"HOME", home}, {"FENRU_DRIVE_C", c}, {"FENRU_DRIVE_A", a}, {"FENRU_DRIVE_z", a}}));
  // FENRU_DRIVE_C wins over HOME, which serves as C: only when that variable is absent. The
  // lower-case rule is for variable names; root() itself takes a letter in either case.
  EXPECT_EQ(withC.root('C'), c);
  EXPECT_EQ(withC.root('a'), a);
  EXPECT_FALSE(withC.root('Z')) << "only upper-case letters name drives";
  EXPECT_FALSE(withC.root('D'));

  auto homeOnly = DriveMap::fromEnvironment(Environment::fromList({{"HOME", home}}));
  EXPECT_EQ(homeOnly.root('C'), home);

  // A drive exists exactly while its folder does (a RAM drive appears when its folder does).
  auto later = DriveMap::fromEnvironment(Environment::fromList({{"FENRU_DRIVE_Z", t.root() / "z"}}));
  // Mapping does not check the folder; exists() looks at the disk anew on each call.
  EXPECT_FALSE(later.exists('Z'));
  t.dir("z");
  EXPECT_TRUE(later.exists('Z'));
}

TEST(DriveMap, LocateFindsTheDeepestDrive) {
  TempTree t;
  DriveMap m;
  m.map('C', t.dir("c"));
  m.map('Z', t.dir("c/ram"));
  t.dir("c/av/sub");
  t.dir("c/ram/x");
  // Z: lies inside C:, so c/ram/x is under both and the deeper root wins. A path above all the
  // roots has no location.
  EXPECT_EQ(locate(m, t.root() / "c/av/sub"), (Location{'C', {"av", "sub"}}));
  EXPECT_EQ(locate(m, t.root() / "c/ram/x"), (Location{'Z', {"x"}}));
  EXPECT_EQ(locate(m, t.root() / "c"), (Location{'C', {}}));
  EXPECT_FALSE(locate(m, t.root()));
  EXPECT_EQ((Location{'C', {"av", "sub"}}).text(), "C:\\AV\\SUB");
  // Only a root ends in a backslash, and folder names are shown in upper case.
  EXPECT_EQ((Location{'A', {}}).text(), "A:\\");
}

// The names are in mixed case so that tests can ask for them in another. OUT is a link that leaves
// C:, IN one that stays inside it, and Z: is mapped to a folder that does not exist.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives.map('C', t.dir("c"));
    drives.map('A', t.dir("a"));
    drives.map('Z', t.root() / "z");  // mapped, but no folder yet
    t.file("c/wget.exe");
    t.file("c/SUB/Deep/FILE.TXT");
    t.file("c/LONGNAME.TXT");
    t.file("a/AV.001");
    t.dir("outside");
    fs::create_directory_symlink(t.root() / "outside", t.root() / "c/OUT");
    fs::create_directory_symlink(t.root() / "c/SUB", t.root() / "c/IN");
  }
  TempTree t;
  DriveMap drives;
};

TEST_F(ResolveTest, PathsResolveCaseInsensitivelyAndStayOnTheirDrive) {
  // Rows that expect an error leave the later fields zeroed; the loop moves on before it reads
  // them.
  struct Case {
    const char* path;
    const char* error;  // nullptr when it resolves
    const char* host;   // relative to the temporary root
    bool exists, folder, nul;
    const char* folderText;
  };
  // Relative paths start in C:\SUB. WGET.EXE is not there, so the result names a new file in the
  // typed case and does not fall back to the root. LONGNAMEX.TXTX is cut to eight and three
  // characters and finds LONGNAME.TXT, and ".." at a root stays there. NUL is the device in any
  // folder and with any extension, but the folder itself must exist.
  const Case cases[] = {
      {"WGET.EXE", nullptr, "c/SUB/WGET.EXE", false, false, false, "C:\\SUB"},
      {"\\WGET.EXE", nullptr, "c/wget.exe", true, false, false, "C:\\"},
      {"C:/wget.EXE", nullptr, "c/wget.exe", true, false, false, "C:\\"},
      {"deep\\file.txt", nullptr, "c/SUB/Deep/FILE.TXT", true, false, false, "C:\\SUB\\DEEP"},
      {"..\\WGET.EXE", nullptr, "c/wget.exe", true, false, false, "C:\\"},
      {"..\\..\\..\\WGET.EXE", nullptr, "c/wget.exe", true, false, false, "C:\\"},
      {"C:\\..\\..", nullptr, "c", true, true, false, "C:\\"},
      {".", nullptr, "c/SUB", true, true, false, "C:\\SUB"},
      {"A:", nullptr, "a", true, true, false, "A:\\"},
      {"A:\\", nullptr, "a", true, true, false, "A:\\"},
      {"A:AV.001", nullptr, "a/AV.001", true, false, false, "A:\\"},
      {"C:\\LONGNAMEX.TXTX", nullptr, "c/LONGNAME.TXT", true, false, false, "C:\\"},
      {"NEW.TXT", nullptr, "c/SUB/NEW.TXT", false, false, false, "C:\\SUB"},
      {"*.TXT", nullptr, "c/SUB/*.TXT", false, false, false, "C:\\SUB"},
      {"NUL", nullptr, "c/SUB/NUL", false, false, true, "C:\\SUB"},
      {"Deep\\nul.txt", nullptr, "c/SUB/Deep/nul.txt", false, false, true, "C:\\SUB\\DEEP"},
      {"C:\\IN\\DEEP", nullptr, "c/IN/Deep", true, true, false, "C:\\IN"},
      {"NOPE\\NUL", "Path not found"},
      {"C:\\NOPE\\X.TXT", "Path not found"},
      {"C:\\WGET.EXE\\X", "Path not found"},
      {"C:\\OUT\\X", "Path not found"},
      {"Z:\\X", "Invalid drive specification"},
      {"Q:X", "Invalid drive specification"},
      {"1:X", "Invalid drive specification"},
  };
  const Location cwd{'C', {"SUB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = resolve(drives, cwd, c.path);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    // Normalising works on the text alone and follows no links, so c/IN/Deep must come back
    // through IN and not as c/SUB/Deep.
    EXPECT_EQ(r->host.lexically_normal(), (t.root() / c.host).lexically_normal());
    EXPECT_EQ(r->exists, c.exists);
    EXPECT_EQ(r->isFolder, c.folder);
    EXPECT_EQ(r->isNulDevice, c.nul);
    EXPECT_EQ(r->folder.text(), c.folderText);
  }
}

// A NUL would cut the host path short (SUB\<NUL> would name SUB itself), and no DOS name holds
// a control character or " < > |.
TEST_F(ResolveTest, BytesNoDosNameCanHoldAreRefused) {
  // Strings holding a NUL are built with their length, since a plain literal would stop there. The
  // last one shows that bytes are checked before the drive: Q: is not mapped, yet the message is
  // about the filename.
  const std::string refused[] = {std::string("C:\\SUB\\\0", 8), std::string("\0", 1),
                                 std::string("WGET.EXE\0X", 10), "A\x01.TXT", "DEEP\\F\tX",
                                 "A\"B.TXT", "A<B", "A>B", "A|B", std::string("Q:\0", 3)};
  for (const auto& path : refused) {
    SCOPED_TRACE(::testing::PrintToString(path));
    auto r = resolve(drives, Location{'C', {"SUB"}}, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid filename or file not found");
  }
  // Bytes above 127 are name characters of the code page.
  EXPECT_TRUE(resolve(drives, Location{'C', {}}, "\x82T\xe9.TXT"));
}

TEST_F(ResolveTest, EachDriveKeepsItsOwnFolderUntilThatFolderGoes) {
  t.file("a/DISK/PIECE.TXT");
  CurrentFolders cwd(Location{'C', {"SUB"}});
  cwd.set(Location{'A', {"DISK"}});
  // There is no backslash after the drive letter, so the path starts in the folder kept for A:,
  // which is DISK.
  auto r = resolve(drives, cwd, "A:PIECE.TXT");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exists);
  EXPECT_EQ(r->folder.text(), "A:\\DISK");
  // The floppy is swapped: A:'s folder is gone, and A: starts at its root again.
  fs::remove_all(t.root() / "a/DISK");
  r = resolve(drives, cwd, "A:AV.001");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exists);
  EXPECT_EQ(r->folder.text(), "A:\\");
}

TEST_F(ResolveTest, WritesStayInTheDrive) {
  // The target outside/f does not exist, but writing through the link would create it outside C:,
  // so a dangling link is judged by where it points.
  fs::create_symlink(t.root() / "outside/f", t.root() / "c/DANGLE");
  fs::create_symlink(t.file("outside/g"), t.root() / "c/OUTFILE");
  fs::create_symlink(t.root() / "c/wget.exe", t.root() / "c/INFILE");
  EXPECT_TRUE(staysInDrive(drives, 'C', t.root() / "c/INFILE"));
  // A file that does not exist yet passes, since writing would create it inside the drive.
  EXPECT_TRUE(staysInDrive(drives, 'C', t.root() / "c/NEW.TXT"));
  EXPECT_FALSE(staysInDrive(drives, 'C', t.root() / "c/OUTFILE"));
  EXPECT_FALSE(staysInDrive(drives, 'C', t.root() / "c/DANGLE"));
  // The path must lie in the drive that is named; being in some other one does not count.
  EXPECT_FALSE(staysInDrive(drives, 'A', t.root() / "c/wget.exe"));
  EXPECT_TRUE(isDriveRoot(drives, t.root() / "a"));
  EXPECT_FALSE(isDriveRoot(drives, t.root() / "c/SUB"));
}

TEST(FolderListing, ShowsDosNamesOnlyAndFiltersByKind) {
  TempTree t;
  t.file("f/b.avc");
  t.file("f/A.AVC");
  t.file("f/XIR.SET.1");
  t.file("f/long-name.avc");
  t.dir("f/SUB.AVC");
  // This record marks A.AVC as hidden, which the filters below depend on.
  t.file("f/.fenru-attributes", "H A.AVC\n");
  std::vector<std::string> names;
  for (const auto& e : listFolder(t.root() / "f")) names.push_back(e.name);
  // XIR.SET.1 has two dots and "long-name" nine characters, so neither is a DOS name, and the
  // record file is not listed either. The order ignores case; by byte value SUB.AVC would come
  // before b.avc.
  EXPECT_EQ(names, (std::vector<std::string>{"A.AVC", "b.avc", "SUB.AVC"}));

  auto names_of = [](const std::vector<FolderEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
  };
  // The default filter takes files that are neither hidden nor system, which leaves out A.AVC and
  // the folder SUB.AVC. The calls after it let in hidden files, then folders alone.
  EXPECT_EQ(names_of(matchEntries(t.root() / "f", "*.AVC", {})), (std::vector<std::string>{"b.avc"}));
  EXPECT_EQ(names_of(matchEntries(t.root() / "f", "*.AVC", {.hiddenSystem = true})),
            (std::vector<std::string>{"A.AVC", "b.avc"}));
  EXPECT_EQ(names_of(matchEntries(t.root() / "f", "*.*", {.files = false, .folders = true})),
            (std::vector<std::string>{"SUB.AVC"}));
}

}  // namespace
}  // namespace fenru::dos
