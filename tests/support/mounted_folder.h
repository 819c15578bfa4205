// File systems of a test's own (tmpfs, bind mounts, and small images of a
// chosen kind on loop devices), undone at the end, and what fills them up.
// Mounting needs root: where it cannot be done, the helpers say why on the
// output and return false, so that the test skips.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/name_following.h"
#include "tests/formats/temp_folder.h"

namespace quillane {

enum class Ran { kOk, kNotFound, kFailed };

// Runs a command quietly, with environment added to ours.
inline Ran RunQuietly(const std::vector<std::string>& command,
               const std::vector<std::string>& environment = {}) {
  std::vector<char*> argv, envp;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  for (const std::string& setting : environment)
    envp.push_back(const_cast<char*>(setting.c_str()));
  for (char** setting = environ; *setting != nullptr; ++setting) envp.push_back(*setting);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t child;
  const int spawned = ::posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return spawned == ENOENT ? Ran::kNotFound : Ran::kFailed;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Ran::kFailed;
  // The shell's code for a command it could not find or run.
  if (WEXITSTATUS(status) == 127) return Ran::kNotFound;
  return WEXITSTATUS(status) == 0 ? Ran::kOk : Ran::kFailed;
}

// The mounts one test made, undone in reverse order when it ends.
class Mounts {
 public:
  Mounts() = default;
  ~Mounts() { UnmountAll(); }
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  // Mounts source (type, options) on target; false where that is not allowed.
  bool Mount(const std::string& source, const std::string& target, const char* type,
             unsigned long flags, const std::string& options = "") {
    if (::mount(source.c_str(), target.c_str(), type, flags,
                options.empty() ? nullptr : options.c_str()) != 0) {
      std::printf("skipped: cannot mount here (%s)\n", std::strerror(errno));
      return false;
    }
    points_.push_back({target, "", ""});
    return true;
  }

  // Makes a file system of kib KiB with mkfs (mkfs.ext4, mkfs.btrfs,
  // mkfs.xfs, ...) and its options in a sparse image target + ".img", and
  // mounts it on target (made here) through a loop device of its own; false
  // where that cannot be done here.
  bool MountImage(const std::string& mkfs, std::vector<std::string> options, int kib,
                  const std::string& target) {
    const std::string type = mkfs.substr(mkfs.find('.') + 1);
    if (::geteuid() != 0) {
      std::printf("skipped: mounting a %s image needs root\n", type.c_str());
      return false;
    }
    const std::string image = target + ".img";
    Spit(image, "");
    std::filesystem::resize_file(image, uintmax_t(kib) * 1024);
    std::vector<std::string> environment;
    // mkfs.xfs makes images under 300 MB only for a test set-up, which
    // these variables declare; only mkfs's own environment gets them.
    if (type == "xfs") environment = {"TEST_DIR=/tmp", "TEST_DEV=" + image, "QA_CHECK_FS=1"};
    options.insert(options.begin(), mkfs);
    options.insert(options.end(), {"-q", type.starts_with("ext") ? "-F" : "-f", image});
    switch (RunQuietly(options, environment)) {
      case Ran::kOk:
        break;
      case Ran::kNotFound:
        std::printf("skipped: no %s here\n", mkfs.c_str());
        return false;
      case Ran::kFailed:
        std::printf("skipped: %s cannot make an image here\n", mkfs.c_str());
        return false;
    }
    std::filesystem::create_directory(target);
    // "-o loop" takes a free loop device, so tests that run side by side
    // each have their own, and sets it to let go once unmounted.
    if (RunQuietly({"mount", "-t", type, "-o", "loop", image, target}) != Ran::kOk) {
      std::printf("skipped: cannot mount a loop device with %s here%s\n", type.c_str(),
                  KernelHas(type) ? "" : " (the kernel has no such file system)");
      return false;
    }
    std::error_code error;
    points_.push_back({target, LoopDeviceOf(target),
                       std::filesystem::canonical(image, error).string()});
    return true;
  }

  // Unmounts target now; whether it was mounted.
  bool Unmount(const std::string& target) {
    const auto point = std::find_if(points_.begin(), points_.end(),
                                    [&](const Point& p) { return p.target == target; });
    if (point == points_.end()) return false;
    const bool done = Undo(*point);
    points_.erase(point);
    return done;
  }

  void UnmountAll() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) Undo(*it);
    points_.clear();
  }

 private:
  struct Point {
    std::string target;
    std::string loop_device;  // "/dev/loopN" for an image, else empty
    std::string image;        // the image's canonical name
  };

  // A mount that a file left open keeps busy is detached, and goes when
  // that file is closed. A loop device still bound to the image then is let
  // go by hand, as the kernel has only so many; one that a test running
  // beside this one has taken meanwhile is left alone.
  static bool Undo(const Point& point) {
    const bool done = ::umount2(point.target.c_str(), 0) == 0 ||
                      ::umount2(point.target.c_str(), MNT_DETACH) == 0;
    if (!point.loop_device.empty() && BackingFileOf(point.loop_device) == point.image)
      RunQuietly({"losetup", "-d", point.loop_device});
    return done;
  }

  // The file that a loop device reads, as the kernel names it; "" when the
  // device is free.
  static std::string BackingFileOf(const std::string& loop_device) {
    std::ifstream named("/sys/block/" + std::filesystem::path(loop_device).filename().string() +
                        "/loop/backing_file");
    std::string name;
    std::getline(named, name);
    return name;
  }

  // The device mounted on target, from the kernel's table of our mounts.
  static std::string LoopDeviceOf(const std::string& target) {
    std::error_code error;
    const std::string where = std::filesystem::canonical(target, error).string();
    std::ifstream table("/proc/self/mountinfo");
    std::string device;
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string id, parent, numbers, root, point, field;
      fields >> id >> parent >> numbers >> root >> point;
      while (fields >> field && field != "-") {
      }
      std::string type, source;
      fields >> type >> source;
      if (point == where && source.starts_with("/dev/loop")) device = source;  // the last wins
    }
    return device;
  }

  static bool KernelHas(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    for (std::string line; std::getline(known, line);)
      if (line.ends_with("\t" + type)) return true;
    return false;
  }

  std::vector<Point> points_;
};

// A fresh folder in which a test mounts what it needs, all unmounted before
// the folder is removed.
class MountedFolder : public TempFolder {
 protected:
  void TearDown() override {
    mounts_.UnmountAll();
    TempFolder::TearDown();
  }
  bool Mount(const std::string& source, const std::string& target, const char* type,
             unsigned long flags, const std::string& options = "") {
    return mounts_.Mount(source, target, type, flags, options);
  }
  bool MountImage(const std::string& mkfs, std::vector<std::string> options, int kib,
                  const std::string& target) {
    return mounts_.MountImage(mkfs, std::move(options), kib, target);
  }

  Mounts mounts_;
};

// Bytes free for root on the file system of folder.
inline int64_t FreeBytes(const std::string& folder) {
  struct statvfs room;
  if (::statvfs(folder.c_str(), &room) != 0) return -1;
  return int64_t(room.f_bfree) * int64_t(room.f_frsize);
}

// Whether folder is the root of a file system other than its parent's: a
// mount, never a folder on the machine's own disk.
inline bool IsOwnVolume(const std::string& folder) {
  struct stat here, parent;
  return ::stat(folder.c_str(), &here) == 0 && ::stat((folder + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// Puts what was written on the file system of folder on its disk, and
// nothing of any other file system's.
inline void SyncVolume(const std::string& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::syncfs(fd.get()), 0);
}

// Fills the file system mounted on folder with a file "filler" until about
// left bytes stay free, and with take_inodes every inode left too (files
// "inode0", ...), so that no file can be made there. A file of left bytes is
// taken first and removed last, so that what comes free is whole: a
// copy-on-write volume frees no part of an extent that a file still holds,
// and a filler cut short would give back less than it was cut by. The
// filler is taken with fallocate where the file system has it (quick, and
// without a byte written) and written where it has not.
inline void FillLeaving(const std::string& folder, int64_t left, bool take_inodes = false) {
  ASSERT_TRUE(IsOwnVolume(folder)) << folder << " is not a volume of the test's own";
  // What was written lately takes its room before the filler takes the rest.
  ASSERT_NO_FATAL_FAILURE(SyncVolume(folder));
  const std::string room = folder + "/room", filler = folder + "/filler";
  {
    const Fd fd(::open(room.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_GE(fd.get(), 0);
    if (::fallocate(fd.get(), 0, 0, left) != 0) {
      ASSERT_EQ(errno, EOPNOTSUPP) << "no room for " << left << " bytes to begin with";
      const std::string bytes(size_t(left), 'r');
      ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  {
    const Fd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_GE(fd.get(), 0);
    off_t end = 0;
    bool allocates = true;
    for (off_t chunk = off_t{1} << 26; chunk >= 512 && allocates;) {
      if (::fallocate(fd.get(), 0, end, chunk) == 0)
        end += chunk;
      else if (errno == EOPNOTSUPP)
        allocates = false;
      else
        chunk /= 2;
    }
    // Where there is no fallocate, in ever smaller writes, as a write that
    // finds too few blocks for all of its pages may take none. (Not where
    // there is: a copy-on-write volume spends long on each write it refuses.)
    const std::string block(65536, 'f');
    for (size_t size = block.size(); size >= 512 && !allocates; size /= 8)
      for (ssize_t n; (n = ::pwrite(fd.get(), block.data(), size, end)) > 0;) end += n;
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  ASSERT_EQ(::unlink(room.c_str()), 0);
  // Last, as the room's removal gives back its inode.
  for (int k = 0; take_inodes; ++k) {
    const Fd taken(::open((folder + "/inode" + std::to_string(k)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (taken.get() < 0) break;
  }
  // The room's blocks are free once its removal is on the disk.
  ASSERT_NO_FATAL_FAILURE(SyncVolume(folder));
  if (take_inodes) {
    struct statvfs left_over;
    ASSERT_EQ(::statvfs(folder.c_str(), &left_over), 0);
    ASSERT_EQ(left_over.f_ffree, 0u) << "an inode left for a stage";
  }
}

// A file with two names, so that it is written in place, alone on a small
// file system that has no inode left for a stage beside it and about left
// bytes free once the file holds old, written lately (not yet on the disk).
inline void ArrangeInPlaceOnAFullDisk(const std::string& folder, const std::string& old,
                                      int64_t left) {
  const std::string page = folder + "/page.pag";
  Spit(page, "");
  std::filesystem::create_hard_link(page, folder + "/other.pag");
  ASSERT_NO_FATAL_FAILURE(FillLeaving(folder, left + int64_t(old.size()), /*take_inodes=*/true));
  Spit(page, old);
}

}  // namespace quillane
