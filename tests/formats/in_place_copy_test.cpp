// Writing a file in place, on volumes of a test's own that are nearly full:
// copy-on-write volumes, where writing over a block takes a new one, and a
// volume that reserves no room ahead, where writing into a file's holes takes
// room that it may not have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/file_replacement.h"
#include "formats/name_following.h"
#include "tests/formats/file_flags.h"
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

// ---- Copy-on-write volumes where the stage is not cloned as it is ----------

// The file that a row writes over, and the other files that share its old
// blocks and must keep them.
struct Arranged {
  std::vector<std::string> names;    // every name of the file; the first is written
  std::vector<std::string> keepers;  // other files that share the old blocks
  bool stage_on_volume = true;       // false where the stage lies in the temporary folder
  bool as_ordinary = false;          // written by an unprivileged account
};

// Makes the file with content old on volume.
using Arrangement =
    std::function<void(const std::string& volume, const std::string& old, Arranged&)>;

// A second file that shares every block of from, as "cp --reflink" makes it.
void CloneFile(const std::string& from, const std::string& to) {
  const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_GE(in.get(), 0);
  ASSERT_GE(out.get(), 0);
  ASSERT_EQ(::ioctl(out.get(), FICLONE, in.get()), 0) << std::strerror(errno);
}

// A file with two names in folder, nothing more.
void WithTwoNames(const std::string& folder, const std::string& old, Arranged& book) {
  book.names = {folder + "/book.pag", folder + "/other.pag"};
  Spit(book.names[0], old);
  fs::create_hard_link(book.names[0], book.names[1]);
}

void AddFlags(const std::string& path, int flags) {
  ASSERT_TRUE(SetFlags(path, FlagsOf(path) | flags)) << "the volume refused the flags";
}

// A file with copy-on-write and two names, in a folder that was given no
// copy-on-write after the file was made there: the stage beside the file
// takes the folder's flag.
void InANoCopyOnWriteFolder(const std::string& volume, const std::string& old, Arranged& book) {
  const std::string shelf = volume + "/shelf";
  fs::create_directory(shelf);
  WithTwoNames(shelf, old, book);
  ASSERT_NO_FATAL_FAILURE(AddFlags(shelf, FS_NOCOW_FL));
}

// A file without copy-on-write and with two names, in a subvolume that a
// read-only snapshot holds: its blocks are shared with the snapshot's file,
// so writing over them copies them after all.
void NoCopyOnWriteInASnapshot(const std::string& volume, const std::string& old, Arranged& book) {
  const std::string sub = volume + "/sub", snapshot = volume + "/snapshot";
  ASSERT_EQ(RunQuietly({"btrfs", "subvolume", "create", sub}), Ran::kOk);
  book.names = {sub + "/book.pag", sub + "/other.pag"};
  Spit(book.names[0], "");
  ASSERT_NO_FATAL_FAILURE(AddFlags(book.names[0], FS_NOCOW_FL));  // while it is empty
  Spit(book.names[0], old);
  fs::create_hard_link(book.names[0], book.names[1]);
  ASSERT_EQ(RunQuietly({"btrfs", "subvolume", "snapshot", "-r", sub, snapshot}), Ran::kOk);
  book.keepers = {snapshot + "/book.pag"};
}

// An unprivileged user's own file in a folder of root's that the user may
// not write: its stage lies in the temporary folder, on another volume,
// from which it cannot be cloned.
void InAClosedFolder(const std::string& volume, const std::string& old, Arranged& book) {
  const std::optional<Account> user = OrdinaryAccount();
  ASSERT_TRUE(user);
  const std::string closed = volume + "/closed";
  fs::create_directory(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
  book.names = {closed + "/book.pag"};
  Spit(book.names[0], old);
  ASSERT_EQ(::chown(book.names[0].c_str(), user->uid, user->gid), 0);
  book.stage_on_volume = false;
  book.as_ordinary = true;
}

// The same, its blocks shared with a clone of it elsewhere on the volume.
void InAClosedFolderWithAClone(const std::string& volume, const std::string& old,
                               Arranged& book) {
  ASSERT_NO_FATAL_FAILURE(InAClosedFolder(volume, old, book));
  book.keepers = {volume + "/copy.pag"};
  ASSERT_NO_FATAL_FAILURE(CloneFile(book.names[0], book.keepers[0]));
}

struct Volume {
  const char* mkfs;
  std::vector<std::string> options;
  long type;
};

struct CopyOnWriteRow {
  const char* name;
  Arrangement arrange;
  int64_t spare;  // bytes free when the write begins, past those of a stage on the volume
  bool saved;     // else the write error
  int64_t growth = 0;  // bytes that the new content has beyond the old
};

constexpr int64_t kBook = 4 * kMiB;

// Each row on a fresh volume, nearly full: a file written in place ends up
// holding the whole new content under every name, or gives the write error
// and keeps its old bytes under every name, and its room; never a mix. The
// files that shared its old blocks keep them.
void ExpectWholeOrNothing(const std::string& folder, const Volume& kind,
                          const std::vector<CopyOnWriteRow>& rows) {
  const std::string old(size_t(kBook), 'o');
  // Open to the unprivileged account on the way to its file.
  fs::create_directory(folder);
  for (const fs::path& open : {fs::path(folder).parent_path(), fs::path(folder)})
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  int number = 0;
  for (const CopyOnWriteRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string volume = folder + "/" + std::to_string(++number);
    Mounts mounts;
    if (!mounts.MountImage(kind.mkfs, kind.options, 64 * 1024, volume)) {
      std::printf("skipped \"%s\": needs a loop-mounted %s image\n", row.name, kind.mkfs);
      continue;
    }
    ASSERT_EQ(FileSystemType(volume), kind.type);
    const std::string content(size_t(kBook + row.growth), 'n');
    Arranged book;
    ASSERT_NO_FATAL_FAILURE(row.arrange(volume, old, book));
    ASSERT_NO_FATAL_FAILURE(
        FillLeaving(volume, row.spare + (book.stage_on_volume ? int64_t(content.size()) : 0)));
    const int64_t free_before = FreeBytes(volume);
    const std::set<std::string> names_before = Names(fs::path(book.names[0]).parent_path());

    const std::string error = book.as_ordinary ? ReplaceAs(*OrdinaryAccount(), book.names[0], content)
                                               : Replace(book.names[0], content);

    EXPECT_EQ(error, row.saved ? "" : WriteError().what());
    for (const std::string& name : book.names)
      EXPECT_EQ(Runs(Slurp(name)), Runs(row.saved ? content : old)) << name;
    for (const std::string& keeper : book.keepers)
      EXPECT_EQ(Runs(Slurp(keeper)), Runs(old)) << keeper << " keeps the old bytes";
    EXPECT_EQ(Names(fs::path(book.names[0]).parent_path()), names_before)
        << "no stage left behind";
    if (!row.saved) {
      SyncVolume(volume);
      EXPECT_GE(FreeBytes(volume) + 64 * kKiB, free_before) << "the room is free again";
    }
  }
}

TEST_F(InPlaceCopyTest, OnBtrfsAStageThatCannotBeClonedAsItIsTakesRoomFirst) {
  ExpectWholeOrNothing(Path("btrfs"), {"mkfs.btrfs", {"--mixed"}, BTRFS_SUPER_MAGIC}, {
      {"in a folder without copy-on-write", InANoCopyOnWriteFolder, 1 * kMiB, true},
      {"without copy-on-write, shared with a snapshot", NoCopyOnWriteInASnapshot, 1 * kMiB, true},
      {"in a closed folder, without room", InAClosedFolder, kBook / 4, false},
      {"in a closed folder, with room", InAClosedFolder, kBook + 2 * kMiB, true},
      // Room for the growth, which is given back.
      {"in a closed folder, longer, without room", InAClosedFolder, kBook / 2, false, kMiB},
      {"in a closed folder, shared with a clone, without room", InAClosedFolderWithAClone,
       kBook / 4, false},
      {"in a closed folder, shared with a clone, with room", InAClosedFolderWithAClone,
       kBook + 2 * kMiB, true},
  });
}

TEST_F(InPlaceCopyTest, OnXfsSharedBlocksTakeRoomFirst) {
  ExpectWholeOrNothing(Path("xfs"), {"mkfs.xfs", {"-m", "reflink=1"}, XFS_SUPER_MAGIC}, {
      {"in a closed folder, shared with a clone, without room", InAClosedFolderWithAClone,
       kBook / 4, false},
      {"in a closed folder, shared with a clone, with room", InAClosedFolderWithAClone,
       kBook + 2 * kMiB, true},
      // Its blocks are written over where they lie.
      {"in a closed folder, shared with nothing", InAClosedFolder, kBook / 4, true},
  });
}

// Where nothing is copied on write and the file has all its blocks, writing
// over it takes no room at all.
TEST_F(InPlaceCopyTest, OnXfsWithoutClonesAFileWithAllItsBlocksNeedsNoRoom) {
  ExpectWholeOrNothing(Path("xfs"), {"mkfs.xfs", {"-m", "reflink=0"}, XFS_SUPER_MAGIC}, {
      {"two names, room for the stage only", WithTwoNames, 256 * kKiB, true},
  });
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

// ---- What a failure gives back --------------------------------------------

// A file whose owner reserved room inside its length (blocks taken, not yet
// written, which read as zeros and which some volumes report as holes), on
// a volume too full for the new content: the failed write gives back the
// room it took for the content, and the owner's reservation stays.
TEST_F(InPlaceCopyTest, AFailedWriteKeepsTheRoomTheOwnerReserved) {
  const std::string volume = Path("ext4");
  if (!MountImage("mkfs.ext4", {"-b", "1024", "-N", "16", "-m", "0", "-O", "^has_journal"}, 4096,
                  volume))
    GTEST_SKIP() << "needs a loop-mounted ext4 image";
  const std::string page = volume + "/page.pag";
  const std::string head(4 * kKiB, 'h');
  ASSERT_NO_FATAL_FAILURE(ArrangeInPlaceOnAFullDisk(volume, head, 600 * kKiB));
  {
    const Fd fd(::open(page.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::fallocate(fd.get(), 0, int64_t(head.size()), 256 * kKiB), 0);
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  const std::string old = head + std::string(256 * kKiB, '\0');
  struct stat before;
  ASSERT_EQ(::stat(page.c_str(), &before), 0);
  SyncVolume(volume);
  const int64_t free_before = FreeBytes(volume);

  EXPECT_EQ(Replace(page, std::string(2 * kMiB, 'n')), WriteError().what());
  EXPECT_EQ(Runs(Slurp(page)), Runs(old));
  struct stat after;
  ASSERT_EQ(::stat(page.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "the owner's reservation stays";
  SyncVolume(volume);
  EXPECT_GE(FreeBytes(volume) + 4 * kKiB, free_before) << "the content's room is free again";
}

}  // namespace
}  // namespace quillane
