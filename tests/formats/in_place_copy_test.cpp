// Writing a file in place, on volumes of a test's own that are nearly full:
// copy-on-write volumes, where writing over a block takes a new one, and a
// volume that reserves no room ahead, where writing into a file's holes takes
// room that it may not have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/file_replacement.h"
#include "tests/formats/replace.h"
#include "tests/formats/temp_folder.h"
#include "tests/support/mounted_folder.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kKiB = 1024, kMiB = 1024 * kKiB;

// Content as runs of one byte each, "n*4096 00*1024 t*512": short enough to
// read when a large file differs, and as exact as the bytes themselves.
std::string Runs(const std::string& bytes) {
  std::ostringstream runs;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = at;
    while (end < bytes.size() && bytes[end] == bytes[at]) ++end;
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (at > 0) runs << ' ';
    if (c > ' ' && c < 0x7f)
      runs << bytes[at];
    else
      runs << std::hex << (c >> 4) << (c & 15) << std::dec;
    runs << '*' << end - at;
    at = end;
  }
  return runs.str();
}

// Every name in folder, hidden ones too.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

long FileSystemType(const std::string& folder) {
  struct statfs about;
  return ::statfs(folder.c_str(), &about) == 0 ? static_cast<long>(about.f_type) : 0;
}

// Everything the volume holds removed, and the removal on the disk.
void Empty(const std::string& volume) {
  for (const std::string& name : Names(volume)) fs::remove_all(volume + "/" + name);
  SyncVolume(volume);
}

using InPlaceCopyTest = MountedFolder;

struct Lengths {
  const char* name;
  int64_t old_size, new_size;
};

// A file of two names, so that it is written in place, on a copy-on-write
// volume with room for the content's stage beside it and not for a second
// copy: writing over the file's blocks takes new ones, which are not there,
// while the stage's own blocks, cloned into the file, take none. Each name
// then holds exactly the new bytes, whole blocks or not, and no stage is
// left behind.
void ExpectTheStageClonedIn(const std::string& volume) {
  // Room for the stage, and a margin for the volume's own records of the
  // stage and of the clone, far short of a second copy of the content.
  constexpr int64_t kMargin = 1 * kMiB;
  const Lengths rows[] = {
      {"as long as the old file", 2 * kMiB, 2 * kMiB},
      {"shorter, and not whole blocks", 3 * kMiB, 2 * kMiB + 1000},
      {"longer, and not whole blocks", 2 * kMiB, 3 * kMiB + 512},
  };
  const std::string page = volume + "/page.pag", other = volume + "/other.pag";
  for (const Lengths& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Empty(volume));
    Spit(page, std::string(size_t(row.old_size), 'o'));
    fs::create_hard_link(page, other);
    ASSERT_NO_FATAL_FAILURE(FillLeaving(volume, row.new_size + kMargin));
    const std::string content(size_t(row.new_size), 'n');

    EXPECT_EQ(Replace(page, content), "");
    EXPECT_EQ(Runs(Slurp(page)), Runs(content));
    EXPECT_EQ(Runs(Slurp(other)), Runs(content));
    EXPECT_EQ(fs::hard_link_count(page), 2u);
    EXPECT_EQ(Names(volume), (std::set<std::string>{"filler", "other.pag", "page.pag"}))
        << "no stage left behind";
  }
}

TEST_F(InPlaceCopyTest, OnBtrfsTheStageIsClonedIntoTheFile) {
  const std::string volume = Path("btrfs");
  // Data and the volume's own records share their room, as small volumes
  // need.
  if (!MountImage("mkfs.btrfs", {"--mixed"}, 32 * 1024, volume))
    GTEST_SKIP() << "needs a loop-mounted btrfs image";
  ASSERT_EQ(FileSystemType(volume), BTRFS_SUPER_MAGIC);
  ExpectTheStageClonedIn(volume);
}

TEST_F(InPlaceCopyTest, OnXfsTheStageIsClonedIntoTheFile) {
  const std::string volume = Path("xfs");
  if (!MountImage("mkfs.xfs", {"-m", "reflink=1"}, 32 * 1024, volume))
    GTEST_SKIP() << "needs a loop-mounted xfs image";
  ASSERT_EQ(FileSystemType(volume), XFS_SUPER_MAGIC);
  ExpectTheStageClonedIn(volume);
}

// ---- A volume that reserves no room ----------------------------------------

// A file of length bytes that holds only a little at its head and its tail,
// the rest of it holes, which read as zeros and take no room.
std::string WriteFileWithHoles(const std::string& path, int64_t length) {
  const std::string head(512, 'h'), tail(512, 't');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, length), 0);
  EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), length - int64_t(tail.size())),
            ssize_t(tail.size()));
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
  return head + std::string(size_t(length) - head.size() - tail.size(), '\0') + tail;
}

struct HolesRow {
  const char* name;
  int64_t new_size;
  int64_t left;  // bytes free before the write
  bool fits;
};

// On an ext3-format volume, which reserves no room ahead, a file with holes
// inside its length and two names, on a volume without an inode left for a
// stage beside it: writing over it takes room for every hole. Where that
// room is not there, the write error leaves the old bytes under both names,
// holes and all, the old length, and the room free as it was; where it is,
// the whole content.
TEST_F(InPlaceCopyTest, OnAVolumeWithoutReservationsAFileWithHolesKeepsItsOldBytes) {
  const std::string volume = Path("ext3");
  if (!MountImage("mkfs.ext3", {"-b", "1024", "-N", "16", "-m", "0"}, 4096, volume))
    GTEST_SKIP() << "needs a loop-mounted ext3 image";
  ASSERT_EQ(FileSystemType(volume), EXT3_SUPER_MAGIC);
  constexpr int64_t kOldSize = 200 * kKiB;
  const HolesRow rows[] = {
      {"as long as the old file, without room for its holes", kOldSize, 100 * kKiB, false},
      {"as long as the old file, with room for most of its holes", kOldSize, 150 * kKiB, false},
      {"longer, with room for the growth and not for the holes", kOldSize * 3 / 2, 150 * kKiB,
       false},
      {"as long as the old file, with room for its holes", kOldSize, 240 * kKiB, true},
  };
  const std::string page = volume + "/page.pag", other = volume + "/other.pag";
  for (const HolesRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Empty(volume));
    const std::string old = WriteFileWithHoles(page, kOldSize);
    fs::create_hard_link(page, other);
    ASSERT_NO_FATAL_FAILURE(FillLeaving(volume, row.left, /*take_inodes=*/true));
    const int probe = ::open(page.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ASSERT_NE(::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
    ASSERT_EQ(errno, EOPNOTSUPP) << "this file system reserves room after all";
    ::close(probe);
    const int64_t free_before = FreeBytes(volume);
    const std::string content(size_t(row.new_size), 'n');

    if (row.fits) {
      EXPECT_EQ(Replace(page, content), "");
      EXPECT_EQ(Runs(Slurp(page)), Runs(content));
      EXPECT_EQ(Runs(Slurp(other)), Runs(content));
      continue;
    }
    ASSERT_LT(free_before, row.new_size) << "room for the whole content after all";
    EXPECT_EQ(Replace(page, content), WriteError().what());
    EXPECT_EQ(Runs(Slurp(page)), Runs(old)) << "the old bytes stay";
    EXPECT_EQ(Runs(Slurp(other)), Runs(old));
    EXPECT_EQ(fs::file_size(page), uintmax_t(kOldSize));
    SyncVolume(volume);
    // The file's map of its blocks may keep a block or two that it grew
    // into: this format's indirect blocks go only with all they point to.
    EXPECT_GE(FreeBytes(volume) + 2 * kKiB, free_before) << "the holes' room is free again";

    fs::remove(volume + "/filler");
    EXPECT_EQ(Replace(page, content), "") << "with room again";
    EXPECT_EQ(Runs(Slurp(page)), Runs(content));
    EXPECT_EQ(Runs(Slurp(other)), Runs(content));
  }
}

}  // namespace
}  // namespace quillane
