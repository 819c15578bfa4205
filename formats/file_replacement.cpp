#include "formats/file_replacement.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "formats/errors.h"

namespace quillane {
namespace {

// As many links as the kernel follows in one name before it calls it a loop.
constexpr int kMaxLinkHops = 40;
// Bytes moved per write when the stage is copied into the target.
constexpr size_t kCopyChunk = size_t{1} << 20;
// Tries at taking the stage's name while others race for it.
constexpr int kStageAttempts = 100;

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { CloseQuietly(fd_); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    CloseQuietly(std::exchange(fd_, std::exchange(other.fd_, -1)));
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The parts of a name between its slashes, without the empty ones and ".".
std::deque<std::string> PartsOf(const std::string& name) {
  std::deque<std::string> parts;
  for (size_t begin = 0; begin <= name.size();) {
    size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    if (end > begin && name.compare(begin, end - begin, ".") != 0)
      parts.push_back(name.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// What the symbolic link name in folder says; nullopt when it cannot be read.
std::optional<std::string> ReadLink(int folder, const std::string& name) {
  std::string link(4096, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), link.data(), link.size());
  if (n <= 0 || static_cast<size_t>(n) == link.size()) return std::nullopt;
  link.resize(static_cast<size_t>(n));
  return link;
}

// The kernel's rule for links in shared folders, as Debian switches it on:
// a link in a sticky folder that anyone may write is followed only by its
// owner, or where it belongs to the folder's owner.
bool MayFollow(int folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat dir;
  if (::fstat(folder, &dir) != 0) return false;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return dir.st_uid == link.st_uid;
}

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

// Where a name leads as a create would follow it: the folder that holds its
// last part, held, and that part, which is not a link (but may be missing).
struct Destination {
  Fd folder;
  std::string name;
};

// nullopt where a create of name would fail on the way: a missing or
// unreadable folder, a loop, a part that is not a folder, no last part.
// With protect, a link that the link protections refuse fails too.
std::optional<Destination> FollowName(const std::string& name, bool protect) {
  if (name.empty() || name.back() == '/') return std::nullopt;
  Fd folder(::open(name[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  std::deque<std::string> parts = PartsOf(name);
  for (int hops = 0; !parts.empty();) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "..") {
      Fd up(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (up.get() < 0) return std::nullopt;
      folder = std::move(up);
      continue;
    }
    struct stat st;
    if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) return Destination{std::move(folder), part};
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops || (protect && !MayFollow(folder.get(), st)))
        return std::nullopt;
      const std::optional<std::string> link = ReadLink(folder.get(), part);
      if (!link) return std::nullopt;
      if ((*link)[0] == '/') {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.get() < 0) return std::nullopt;
        folder = std::move(root);
      }
      // A link to a folder, ending in a slash or not, leads to that folder.
      std::deque<std::string> link_parts = PartsOf(*link);
      if (link_parts.empty() && last) return std::nullopt;
      parts.insert(parts.begin(), link_parts.begin(), link_parts.end());
      continue;
    }
    if (last) return Destination{std::move(folder), part};
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    Fd down(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (down.get() < 0) return std::nullopt;
    folder = std::move(down);
  }
  return std::nullopt;
}

// The stage's name in the target's folder: hidden, short, so that it fits
// wherever the target's own name fits, and the same for every writer of the
// one target, so that they find each other. FNV-1a, in letters and digits.
std::string StageName(const std::string& target) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t hash = 14695981039346656037ull;
  for (const char c : target) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string name = ".quillane-";
  for (int k = 0; k < 10; ++k, hash /= sizeof kLetters - 1)
    name += kLetters[hash % (sizeof kLetters - 1)];
  return name;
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
// refused as it stands, so that no reader of a pipe sees a writer come and go.
void FileReplacement::HoldTarget() {
  struct stat named;
  if (::fstatat(folder_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw FileCreateError(path_);
  }
  if (!S_ISREG(named.st_mode) || !MayReplace(folder_fd_, named)) throw FileCreateError(path_);
  // No O_CREAT: a new file is made as the stage, never here.
  const int fd =
      ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) throw FileCreateError(path_);
  target_ = FileStream(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !SameFile(st, named) || (st.st_mode & 0222) == 0 ||
      !TakeLock(fd, Share::kDenyAll))
    throw FileCreateError(path_);
  // The old file's cached pages are let go now rather than held beside the
  // new file's while a large file is written; the file itself stays as it
  // is until the commit.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// A stage in the target's folder. Where the folder takes no new file, an
// existing target is written in place from a stage elsewhere; a new file
// could not be created at all.
void FileReplacement::StageBesideTarget() {
  const bool is_new = target_.fd() < 0;
  // A new file takes the permissions that creating it gives: the umask's or
  // the folder's default access list. A stage for an existing file is
  // private until it has the file's own.
  Fd fd;
  const std::string name = StageName(name_);
  switch (TakeStage(folder_fd_, name, is_new ? 0666 : 0600, fd)) {
    case StageTaken::kHeld:
      throw FileCreateError(path_);
    case StageTaken::kNoNewFile:
      if (is_new) throw FileCreateError(path_);
      in_place_ = true;
      return;
    case StageTaken::kTaken:
      break;
  }
  stage_name_ = name;
  stage_ = FileStream(fd.release());
  if (!is_new) in_place_ = IsMountPoint(target_.fd()) || !CarryOverAttributes(stage_.fd());
}

// Gives the stage what the target would keep if it were written itself;
// false when the rename could not give that.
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
  return perm_copy_fd(path_.c_str(), target_.fd(), stage_name_.c_str(), stage_fd, nullptr) == 0 &&
         ::fchmod(stage_fd, old_file.st_mode & 07777) == 0 &&
         attr_copy_fd(path_.c_str(), target_.fd(), stage_name_.c_str(), stage_fd, KeptByAWrite,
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
}

FileReplacement::~FileReplacement() { Release(); }

void FileReplacement::Release() {
  RemoveStage();
  stage_.Close();
  target_.Close();
  CloseQuietly(std::exchange(folder_fd_, -1));
}

// Unnamed while still held, so that no other writer takes it for a leftover.
void FileReplacement::RemoveStage() {
  if (!stage_name_.empty()) ::unlinkat(folder_fd_, stage_name_.c_str(), 0);
  stage_name_.clear();
}

void FileReplacement::Commit() {
  if (in_place_) {
    CopyIntoTarget();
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
  const bool is_new = target_.fd() < 0;
  int renamed = ::renameat2(folder_fd_, stage_name_.c_str(), folder_fd_, name_.c_str(),
                            is_new ? RENAME_NOREPLACE : 0);
  if (renamed != 0 && is_new && errno == EINVAL)  // a file system without the flag
    renamed = ::renameat(folder_fd_, stage_name_.c_str(), folder_fd_, name_.c_str());
  if (renamed != 0) throw WriteError();
  stage_name_.clear();  // and held, now as the file itself, until the end
}

// The content is complete in the stage, and on the disk when the stage lies
// beside the target, before the target is touched; the room it needs is
// taken first, so that a disk without it fails before a byte changes.
void FileReplacement::CopyIntoTarget() {
  if (!stage_name_.empty()) stage_.Flush();
  const int64_t size = stage_.Size();
  int reserved;
  do {
    reserved = size > 0 ? ::fallocate(target_.fd(), FALLOC_FL_KEEP_SIZE, 0, size) : 0;
  } while (reserved != 0 && errno == EINTR);
  // A file system that reserves no room writes as far as it has room.
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) throw WriteError();
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kCopyChunk);
  stage_.Seek(0);
  target_.Seek(0);
  for (size_t n; (n = stage_.Read(chunk.get(), kCopyChunk)) > 0;) target_.WriteBuffer(chunk.get(), n);
  if (target_.Position() != size || ::ftruncate(target_.fd(), size) != 0) throw WriteError();
  target_.Flush();
}

}  // namespace quillane
