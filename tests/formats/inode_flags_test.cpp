// The flags that a file's owner sets on it (what lsattr shows), which
// writing the file itself keeps: a replacement of the file keeps them as
// they were, whatever its folder gives new files, and the files that the
// flags close to writers stay closed. On loop-mounted volumes of the kinds
// that keep such flags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/file_replacement.h"
#include "tests/formats/file_flags.h"
#include "tests/formats/replace.h"
#include "tests/formats/temp_folder.h"
#include "tests/support/mounted_folder.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;

class InodeFlagsTest : public MountedFolder {
 protected:
  // A file that is append-only or immutable cannot be removed, nor its
  // volume's folder be cleaned up, until the flags are gone again.
  void TearDown() override {
    for (const std::string& path : closed_)
      SetFlags(path, FlagsOf(path) & ~(FS_APPEND_FL | FS_IMMUTABLE_FL));
    MountedFolder::TearDown();
  }

  std::vector<std::string> closed_;  // files given FS_APPEND_FL or FS_IMMUTABLE_FL
};

// Whether this process has the capability (CAP_...), which a container
// may have taken from root.
bool HasCapability(int capability) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("CapEff:"))
      return (std::stoull(line.substr(7), nullptr, 16) >> capability & 1) != 0;
  return false;
}

struct FlagRow {
  const char* name;
  int flag;
  bool folder_only;  // set on the folder after the file was made there, not on the file
  int capability = -1;  // what setting the flag takes beyond owning the file
};

// Each row in a folder of its own on the volume, replaced through its one
// name (so renamed into place): the file's flags afterwards are those it had.
void ExpectFlagsKept(const std::string& volume, const std::vector<FlagRow>& rows) {
  for (const FlagRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.capability >= 0 && !HasCapability(row.capability)) {
      std::printf("skipped \"%s\": this process may not set the flag\n", row.name);
      continue;
    }
    const std::string folder = volume + "/" + row.name, page = folder + "/page.pag";
    fs::create_directory(folder);
    Spit(page, "");
    // Set while the file is empty, as no copy on write (C) must be.
    const std::string flagged = row.folder_only ? folder : page;
    ASSERT_TRUE(SetFlags(flagged, FlagsOf(flagged) | row.flag)) << "the volume refused the flag";
    Spit(page, "old");
    const int before = FlagsOf(page);
    ASSERT_NE(before, -1);
    ASSERT_EQ((before & row.flag) != 0, !row.folder_only);

    EXPECT_EQ(Replace(page, "new"), "");
    EXPECT_EQ(Slurp(page), "new");
    EXPECT_EQ(Letters(FlagsOf(page)), Letters(before));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1) << "no stage left behind";
  }
}

TEST_F(InodeFlagsTest, OnExt4AFileKeepsTheFlagsItsOwnerSet) {
  const std::string volume = Path("ext4");
  // A journal, for the flag that journals the file's data.
  if (!MountImage("mkfs.ext4", {"-b", "1024", "-N", "64"}, 8 * 1024, volume))
    GTEST_SKIP() << "needs a loop-mounted ext4 image";
  ExpectFlagsKept(volume, {
                              {"no access times (A)", FS_NOATIME_FL, false},
                              {"synchronous writes (S)", FS_SYNC_FL, false},
                              {"not dumped (d)", FS_NODUMP_FL, false},
                              {"data journalled (j)", FS_JOURNAL_DATA_FL, false, CAP_SYS_RESOURCE},
                              {"a folder that gives new files d", FS_NODUMP_FL, true},
                          });
}

TEST_F(InodeFlagsTest, OnBtrfsAFileKeepsTheFlagsItsOwnerSet) {
  const std::string volume = Path("btrfs");
  if (!MountImage("mkfs.btrfs", {"--mixed"}, 32 * 1024, volume))
    GTEST_SKIP() << "needs a loop-mounted btrfs image";
  ExpectFlagsKept(volume, {
                              {"no copy on write (C)", FS_NOCOW_FL, false},
                              {"compressed (c)", FS_COMPR_FL, false},
                              {"no access times (A)", FS_NOATIME_FL, false},
                              {"a folder that gives new files C", FS_NOCOW_FL, true},
                          });
}

// A file that may only grow, or not change at all, is refused before any
// stage is made, and stays as it was.
TEST_F(InodeFlagsTest, AppendOnlyAndImmutableFilesStayRefused) {
  const std::string volume = Path("ext4");
  if (!MountImage("mkfs.ext4", {"-b", "1024", "-N", "64", "-O", "^has_journal"}, 4 * 1024, volume))
    GTEST_SKIP() << "needs a loop-mounted ext4 image";
  for (const auto& [name, flag] : {std::pair{"append-only (a)", FS_APPEND_FL},
                                   std::pair{"immutable (i)", FS_IMMUTABLE_FL}}) {
    SCOPED_TRACE(name);
    const std::string folder = volume + "/" + name, page = folder + "/page.pag";
    fs::create_directory(folder);
    Spit(page, "old");
    closed_.push_back(page);
    ASSERT_TRUE(SetFlags(page, FlagsOf(page) | flag));
    const int before = FlagsOf(page);

    EXPECT_EQ(Replace(page, "new"), FileCreateError(page).what());
    EXPECT_EQ(Slurp(page), "old");
    EXPECT_EQ(Letters(FlagsOf(page)), Letters(before));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1) << "no stage left behind";
  }
}

}  // namespace
}  // namespace quillane
