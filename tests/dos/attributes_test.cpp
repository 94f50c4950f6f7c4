/*
 * Checks where a file's DOS attributes are kept. Read-only is the file's own write permission;
 * hidden, system and archive are records in a file in the same folder, under the exact host name.
 * Records do not follow the file by themselves, so a rename or erase needs its matching call.
 */
#include "dos/attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_tree.h"

namespace fenru::dos {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(Attributes, ReadOnlyIsTheWritePermissionTheRestLiveBesideTheFile) {
  TempTree t;
  auto io = t.file("a/IO.SYS"), other = t.file("a/OTHER.TXT");
  EXPECT_EQ(getAttributes(io), Attributes{});

  const Attributes all{.readOnly = true, .hidden = true, .system = true, .archive = true};
  ASSERT_TRUE(setAttributes(io, all));
  EXPECT_EQ(getAttributes(io), all);
  EXPECT_EQ(getAttributes(other), Attributes{});
  struct stat st {};
  ::stat(io.c_str(), &st);
  // Read-only takes the write bit from owner, group and others alike.
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // Setting replaces the whole set: the three flags not named are cleared, so the owner can write
  // again.
  ASSERT_TRUE(setAttributes(io, {.system = true}));
  EXPECT_EQ(getAttributes(io), (Attributes{.system = true}));
  ::stat(io.c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);

  // Records follow a rename and go with an erase; an empty record file goes too.
  renameAttributes(io, t.root() / "a/IO.BAK");
  // Only the record was moved; no IO.BAK exists on disk, yet its attributes can be read.
  EXPECT_EQ(getAttributes(t.root() / "a/IO.BAK"), (Attributes{.system = true}));
  EXPECT_EQ(getAttributes(io), Attributes{});
  forgetAttributes(t.root() / "a/IO.BAK");
  EXPECT_FALSE(fs::exists(t.root() / "a" / std::string(kAttributeFile)));
}

TEST(Attributes, FolderRecordsAreReadOnce) {
  TempTree t;
  auto a = t.file("f/A.TXT"), b = t.file("f/B.TXT");
  setAttributes(a, {.hidden = true});
  setAttributes(b, {.system = true, .archive = true});
  auto folder = FolderAttributes::load(t.root() / "f");
  EXPECT_TRUE(folder.hiddenOrSystem("A.TXT"));
  EXPECT_TRUE(folder.hiddenOrSystem("B.TXT"));
  EXPECT_TRUE(folder.of("B.TXT").archive);
  EXPECT_FALSE(folder.hiddenOrSystem("a.txt")) << "records use the exact host name";
}

}  // namespace
}  // namespace fenru::dos
