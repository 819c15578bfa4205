#include "formats/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "formats/errors.h"

namespace quillane {
namespace {

// As many links as the kernel follows in one name before it calls it a loop.
constexpr int kMaxLinkHops = 40;
// Bytes moved per write when the stage is copied into the target.
constexpr size_t kCopyChunk = size_t{1} << 20;

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// The folder part and the last part of a name; a name without a folder
// lies in ".".
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string LastPartOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The name relative reads as from folder.
std::string Join(const std::string& folder, const std::string& relative) {
  if (relative.empty() || relative[0] == '/') return relative;
  if (relative == ".") return folder;
  return folder == "/" ? "/" + relative : folder + "/" + relative;
}

std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string(".") : current.string();
}

// What the symbolic link name in folder says; throws when it cannot be read.
std::string ReadLink(int folder, const std::string& name, const std::string& path) {
  std::string link(4096, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), link.data(), link.size());
  if (n <= 0 || static_cast<size_t>(n) == link.size()) throw FileCreateError(path);
  link.resize(static_cast<size_t>(n));
  return link;
}

// A new name for a stage in the target's folder: short, so that it fits
// wherever the target's own name fits, and hidden from listings.
std::string StageName() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = ".quillane-";
  for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& path)
    : path_(path), target_(-1), stage_(-1) {
  try {
    FollowLinks();
    HoldTarget();
    StageBesideTarget();
    if (stage_.fd() < 0) StageElsewhere();
  } catch (...) {
    Release();
    throw;
  }
}

// Follows the links of path as an open would, down to the name that is a
// file or is still missing, each step taken from the folder reached. The
// folder is held from now on, so the content lands where the name pointed
// when the write began even when the current folder moves meanwhile.
void FileReplacement::FollowLinks() {
  std::string folder = FolderOf(path_);
  name_ = LastPartOf(path_);
  folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) throw FileCreateError(path_);
  folder = Join(CurrentFolder(), folder);
  for (int hop = 0;; ++hop) {
    if (name_.empty()) throw FileCreateError(path_);
    struct stat st;
    if (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
      break;
    if (hop == kMaxLinkHops) throw FileCreateError(path_);
    const std::string link = ReadLink(folder_fd_, name_, path_);
    if (link.find('/') != std::string::npos) {
      const std::string link_folder = FolderOf(link);
      const int next = ::openat(folder_fd_, link_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) throw FileCreateError(path_);
      CloseQuietly(std::exchange(folder_fd_, next));
      folder = Join(folder, link_folder);
    }
    name_ = LastPartOf(link);
  }
  place_ = Join(folder, name_);
}

// Opens and holds the file under the name, when there is one.
void FileReplacement::HoldTarget() {
  // No O_CREAT: a new file is made as the stage, never here. Without
  // O_NONBLOCK a pipe with no reader would hold the open; only a plain file
  // may be replaced, never a pipe or a device under the name.
  const int fd =
      ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw FileCreateError(path_);
  }
  target_ = FileStream(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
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
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    stage_name_ = StageName();
    fd = ::openat(folder_fd_, stage_name_.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    stage_name_.clear();
    if (target_.fd() < 0) throw FileCreateError(path_);
    in_place_ = true;
    return;
  }
  stage_ = FileStream(fd);
  if (!TakeLock(fd, Share::kDenyAll)) throw FileCreateError(path_);
  if (target_.fd() >= 0) {
    in_place_ = !CarryOverOwnerAndMode(fd);
  } else if (::fchmod(fd, DefaultFileMode()) != 0) {
    throw FileCreateError(path_);
  }
}

// Gives the stage what the target would keep if it were written itself;
// false when the rename could not give that.
bool FileReplacement::CarryOverOwnerAndMode(int stage_fd) {
  struct stat old_file, stage;
  if (::fstat(target_.fd(), &old_file) != 0 || ::fstat(stage_fd, &stage) != 0) return false;
  // Another name of the file would go on showing the old content.
  if (old_file.st_nlink > 1) return false;
  if ((old_file.st_uid != stage.st_uid || old_file.st_gid != stage.st_gid) &&
      ::fchown(stage_fd, old_file.st_uid, old_file.st_gid) != 0)
    return false;
  // After the owner, whose change may clear the set-id bits.
  return ::fchmod(stage_fd, old_file.st_mode & 07777) == 0;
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
  stage_.Close();
  RemoveStage();
  target_.Close();
  CloseQuietly(std::exchange(folder_fd_, -1));
}

void FileReplacement::RemoveStage() {
  if (!stage_name_.empty()) ::unlinkat(folder_fd_, stage_name_.c_str(), 0);
  stage_name_.clear();
}

void FileReplacement::Commit() {
  if (in_place_) {
    CopyIntoTarget();
    RemoveStage();
  } else {
    stage_.Flush();
    stage_.Close();
    if (::renameat(folder_fd_, stage_name_.c_str(), folder_fd_, name_.c_str()) != 0)
      throw WriteError();
    stage_name_.clear();
  }
  // Make the rename or the stage's removal durable; a folder that cannot be
  // read or refuses fsync loses nothing.
  const int folder = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// The content is complete in the stage, and on the disk when the stage lies
// beside the target, before the target is emptied and written.
void FileReplacement::CopyIntoTarget() {
  if (!stage_name_.empty()) stage_.Flush();
  if (::ftruncate(target_.fd(), 0) != 0) throw WriteError();
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kCopyChunk);
  stage_.Seek(0);
  target_.Seek(0);
  for (size_t n; (n = stage_.Read(chunk.get(), kCopyChunk)) > 0;) target_.WriteBuffer(chunk.get(), n);
  if (target_.Position() != stage_.Size()) throw WriteError();
  target_.Flush();
}

}  // namespace quillane
