#include "formats/file_replacement.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "formats/errors.h"
#include "formats/in_place_copy.h"
#include "formats/inode_flags.h"
#include "formats/name_following.h"

namespace quillane {
namespace {

// Tries at taking a stage's name while others race for it.
constexpr int kStageAttempts = 100;
// Tries at holding the file under a name that others keep replacing.
constexpr int kHoldAttempts = 100;

// The inode flags (lsattr's) that a file's owner sets and that writing the
// file keeps. Not those that the volume sets by itself (extents, inline
// data, encryption, verity, ...), nor append-only and immutable, under which
// the file is not written at all.
constexpr int kOwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                             FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

// The kernel's rule for existing files in shared folders, at its strictest
// setting as Debian ships it: in a sticky folder that others or the group
// may write, a file is opened to be written over only by its owner, or
// where it belongs to the folder's owner.
bool MayReplace(int folder, const struct stat& file) {
  if (file.st_uid == ::geteuid()) return true;
  struct stat dir;
  if (::fstat(folder, &dir) != 0) return false;
  if ((dir.st_mode & S_ISVTX) == 0 || (dir.st_mode & (S_IWOTH | S_IWGRP)) == 0) return true;
  return dir.st_uid == file.st_uid;
}

// A hidden name for a stage in the target's folder, short, so that it fits
// wherever the target's own name fits: 64 bits in letters and digits.
std::string StageNameOf(uint64_t bits) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".quillane-";
  for (int k = 0; k < 10; ++k, bits /= sizeof kLetters - 1)
    name += kLetters[bits % (sizeof kLetters - 1)];
  return name;
}

// The stage's name for a new file: the same for every writer of the one
// name, so that they find each other. FNV-1a of the target's name.
std::string StageName(const std::string& target) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : target) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return StageNameOf(hash);
}

// A name that nobody can know ahead, for the stage of an existing file.
std::string FreshStageName() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != sizeof bits)
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 40);
  return StageNameOf(bits);
}

// The link in /proc through which the kernel reaches an open descriptor.
std::string ProcLinkOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed stage in folder, held: nothing that others put under any name
// there can block it, and it vanishes with the process. Only where it can be
// named later through its link in /proc.
Fd UnnamedStage(int folder) {
  Fd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  struct stat mine, linked;
  if (fd.get() < 0 || !TakeLock(fd.get(), Share::kDenyAll) || ::fstat(fd.get(), &mine) != 0 ||
      ::stat(ProcLinkOf(fd.get()).c_str(), &linked) != 0 || !SameFile(mine, linked))
    return Fd();
  return fd;
}

// A stage under a fresh name in folder, held; for file systems without
// unnamed files. Names that others hold are passed over.
Fd FreshlyNamedStage(int folder, std::string& name) {
  for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
    name = FreshStageName();
    Fd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (fd.get() >= 0) {
      if (TakeLock(fd.get(), Share::kDenyAll)) return fd;
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return Fd();
}

// Every extended attribute that writing the file itself keeps: not the
// file's capabilities, which a write drops (the stage's own first write would
// drop them too), nor those that the system's list leaves to the
// permissions or to nobody.
int KeptByAWrite(const char* name, struct error_context* context) {
  return std::strcmp(name, "security.capability") != 0 &&
         attr_copy_check_permissions(name, context);
}

bool IsMountPoint(int fd) {
  struct statx stx;
  return ::statx(fd, "", AT_EMPTY_PATH, 0, &stx) == 0 &&
         (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

enum class StageTaken {
  kTaken,      // fd is a fresh stage under the stage's name, held by us
  kHeld,       // another writer holds the stage: it writes the same target
  kNoNewFile,  // the folder takes no stage under that name
};

// Creates the stage under name in folder, held from the moment it is found
// under that name. A stage that no writer holds was left by one that ended
// without cleaning up, and is removed.
StageTaken TakeStage(int folder, const std::string& name, mode_t mode, Fd& fd) {
  for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
    fd = Fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode));
    struct stat mine, named;
    if (fd.get() >= 0) {
      // Held, and still the file under the name; else another writer took
      // it for a leftover in between and removed it.
      if (TakeLock(fd.get(), Share::kDenyAll) && ::fstat(fd.get(), &mine) == 0 &&
          ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(mine, named))
        return StageTaken::kTaken;
      fd = Fd();
      continue;
    }
    if (errno != EEXIST) return StageTaken::kNoNewFile;
    // Something stands under the name: only a plain file is looked into.
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return StageTaken::kNoNewFile;
    }
    if (!S_ISREG(named.st_mode)) return StageTaken::kNoNewFile;
    Fd other(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (other.get() < 0) {
      if (errno == ENOENT) continue;
      return StageTaken::kNoNewFile;
    }
    if (::fstat(other.get(), &mine) != 0 || !S_ISREG(mine.st_mode)) return StageTaken::kNoNewFile;
    if (!TakeLock(other.get(), Share::kDenyAll)) return StageTaken::kHeld;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(mine, named) && ::unlinkat(folder, name.c_str(), 0) != 0)
      return StageTaken::kNoNewFile;
  }
  return StageTaken::kNoNewFile;
}

// The owner's flags of fd; none where its volume keeps no flags.
int OwnersFlags(int fd) { return InodeFlagsOf(fd).value_or(0) & kOwnersFlags; }

// Makes the owner's flags of the still empty stage exactly the target's,
// dropping any it took from its folder (some volumes take a flag such as no
// copy-on-write only on an empty file); false where the volume will not keep
// them so.
bool CarryOverFlags(int target, int stage) {
  const int wanted = OwnersFlags(target);
  const std::optional<int> flags = InodeFlagsOf(stage);
  if (!flags) return wanted == 0;
  if ((*flags & kOwnersFlags) == wanted) return true;
  return SetInodeFlags(stage, (*flags & ~kOwnersFlags) | wanted) && OwnersFlags(stage) == wanted;
}

bool OnOneVolume(int a, int b) {
  struct stat one, other;
  return ::fstat(a, &one) == 0 && ::fstat(b, &other) == 0 && one.st_dev == other.st_dev;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path)
    : path_(path), target_(-1), stage_(-1) {
  try {
    std::optional<Destination> destination = FollowName(path_, /*protect=*/true);
    if (!destination) throw FileCreateError(path_);
    folder_fd_ = destination->folder.release();
    name_ = std::move(destination->name);
    struct stat folder;
    if (::fstat(folder_fd_, &folder) != 0) throw FileCreateError(path_);
    folder_device_ = folder.st_dev;
    folder_inode_ = folder.st_ino;
    HoldTarget();
    if (target_.fd() < 0)
      StageNewFile();
    else
      StageBesideTarget();
    if (stage_.fd() < 0) StageElsewhere();
  } catch (...) {
    Release();
    throw;
  }
}

bool FileReplacement::Writes(const std::string& name) const {
  const std::optional<Destination> destination = FollowName(name, /*protect=*/false);
  struct stat folder;
  return destination && destination->name == name_ &&
         ::fstat(destination->folder.get(), &folder) == 0 && folder.st_dev == folder_device_ &&
         folder.st_ino == folder_inode_;
}

// Opens and holds the file under the name, when there is one. Only a plain
// file is opened at all: a pipe, a device or a socket under the name is
// refused as it stands, so that no reader of a pipe sees a writer come and
// go. The file held is the one under the name once it is locked: where
// another writer put a new file there meanwhile, that one is taken instead,
// and where the name has gone, the file is new.
void FileReplacement::HoldTarget() {
  for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
    struct stat named;
    if (::fstatat(folder_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;
      throw FileCreateError(path_);
    }
    if (!S_ISREG(named.st_mode) || !MayReplace(folder_fd_, named)) throw FileCreateError(path_);
    // No O_CREAT: a new file is made as the stage, never here.
    Fd fd(::openat(folder_fd_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0 && errno == ENOENT) continue;
    struct stat held;
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0) throw FileCreateError(path_);
    if (!SameFile(held, named)) continue;
    if ((held.st_mode & 0222) == 0) throw FileCreateError(path_);
    if (const FaultPlan* plan = CurrentFaultPlan(); plan != nullptr && plan->target_opened)
      plan->target_opened();
    if (!TakeLock(fd.get(), Share::kDenyAll)) throw FileCreateError(path_);
    if (::fstatat(folder_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(held, named))
      continue;
    target_ = FileStream(fd.release());
    // The old file's cached pages are let go now rather than held beside the
    // new file's while a large file is written; the file itself stays as it
    // is until the commit.
    ::posix_fadvise(target_.fd(), 0, 0, POSIX_FADV_DONTNEED);
    return;
  }
  throw FileCreateError(path_);
}

// A new file's stage is named after the target, so that a second writer of
// the same new name finds it held. It takes the permissions that creating
// the file gives: the umask's or the folder's default access list.
void FileReplacement::StageNewFile() {
  Fd fd;
  const std::string name = StageName(name_);
  if (TakeStage(folder_fd_, name, 0666, fd) != StageTaken::kTaken) throw FileCreateError(path_);
  stage_name_ = name;
  stage_ = FileStream(fd.release());
}

// An existing file is held already, which keeps its writers one at a time,
// so its stage needs no name that anyone could know or take ahead: it is
// unnamed until the commit where the file system allows it. It is private
// until it has the file's own permissions. Where the folder takes no new
// file, the file is written in place from a stage elsewhere.
void FileReplacement::StageBesideTarget() {
  Fd fd = UnnamedStage(folder_fd_);
  if (fd.get() < 0) fd = FreshlyNamedStage(folder_fd_, stage_name_);
  if (fd.get() < 0) {
    in_place_ = true;
    return;
  }
  stage_ = FileStream(fd.release());
  const bool flags_kept = StageTakesFlags();
  in_place_ = !flags_kept || IsMountPoint(target_.fd()) || !CarryOverAttributes(stage_.fd());
}

// Gives the still empty stage the target's flags where both lie on one
// volume: a rename keeps them so, and a copy in place can then clone the
// stage's blocks, which the volume allows only between files that agree on
// copy-on-write. False where the stage cannot have them.
bool FileReplacement::StageTakesFlags() {
  return OnOneVolume(target_.fd(), stage_.fd()) && CarryOverFlags(target_.fd(), stage_.fd());
}

// Gives the stage what the target would keep if it were written itself,
// past its flags; false when the rename could not give that.
bool FileReplacement::CarryOverAttributes(int stage_fd) {
  struct stat old_file, stage;
  if (::fstat(target_.fd(), &old_file) != 0 || ::fstat(stage_fd, &stage) != 0) return false;
  // Another name of the file would go on showing the old content.
  if (old_file.st_nlink > 1) return false;
  if ((old_file.st_uid != stage.st_uid || old_file.st_gid != stage.st_gid) &&
      ::fchown(stage_fd, old_file.st_uid, old_file.st_gid) != 0)
    return false;
  // The access list replaces whatever the stage took from the folder's
  // default list before the mode opens it up; the mode then adds the set-id
  // bits, after the owner, whose change clears them. The stage's own writes
  // drop those bits again wherever a write to the file would.
  const char* stage_name = "the stage";
  return perm_copy_fd(path_.c_str(), target_.fd(), stage_name, stage_fd, nullptr) == 0 &&
         ::fchmod(stage_fd, old_file.st_mode & 07777) == 0 &&
         attr_copy_fd(path_.c_str(), target_.fd(), stage_name, stage_fd, KeptByAWrite,
                      nullptr) == 0;
}

// An unnamed stage in the system's temporary folder, for a target written in
// place whose own folder takes no new file.
void FileReplacement::StageElsewhere() {
  std::error_code error;
  std::string folder = std::filesystem::temp_directory_path(error).string();
  if (error) folder = "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/quillane-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw FileCreateError(path_);
  stage_ = FileStream(fd);
  // Where the temporary folder lies on the target's volume, the stage may
  // still be cloned into it.
  StageTakesFlags();
}

FileReplacement::~FileReplacement() { Release(); }

void FileReplacement::Release() {
  RemoveStage();
  stage_.Close();
  target_.Close();
  if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

// Unnamed while still held, so that no other writer takes it for a leftover.
void FileReplacement::RemoveStage() {
  if (!stage_name_.empty()) ::unlinkat(folder_fd_, stage_name_.c_str(), 0);
  stage_name_.clear();
}

void FileReplacement::Commit() {
  if (in_place_) {
    CopyInPlace(stage_, target_);
    RemoveStage();
  } else {
    RenameIntoPlace();
  }
  // Make the rename or the stage's removal durable; a folder that cannot be
  // read or refuses fsync loses nothing.
  const int folder = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// The stage stays held until it stands under the target's name. A new file
// never replaces one that appeared meanwhile: that one was made by another
// writer, and is kept.
void FileReplacement::RenameIntoPlace() {
  stage_.Flush();
  if (stage_name_.empty()) NameStage();
  const bool is_new = target_.fd() < 0;
  int renamed = ::renameat2(folder_fd_, stage_name_.c_str(), folder_fd_, name_.c_str(),
                            is_new ? RENAME_NOREPLACE : 0);
  if (renamed != 0 && is_new && errno == EINVAL)  // a file system without the flag
    renamed = ::renameat(folder_fd_, stage_name_.c_str(), folder_fd_, name_.c_str());
  if (renamed != 0) throw WriteError();
  stage_name_.clear();  // and held, now as the file itself, until the end
}

// Links the unnamed stage into the folder under a fresh name, which the
// rename then moves over the target. The kernel follows the stage's link in
// /proc to the open file itself.
void FileReplacement::NameStage() {
  const std::string link = ProcLinkOf(stage_.fd());
  for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
    const std::string name = FreshStageName();
    if (::linkat(AT_FDCWD, link.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      stage_name_ = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  throw WriteError();
}

}  // namespace quillane
