#include "formats/inode_flags.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace quillane {
namespace {

// The flags as their ioctls take them: the kernel moves an int, though the
// requests' numbers declare a long, which checkers then read whole.
union InodeFlags {
  int flags;
  long declared;
};

}  // namespace

std::optional<int> InodeFlagsOf(int fd) {
  InodeFlags word{.declared = 0};
  if (::ioctl(fd, FS_IOC_GETFLAGS, &word) != 0) return std::nullopt;
  return word.flags;
}

bool SetInodeFlags(int fd, int flags) {
  InodeFlags word{.declared = 0};
  word.flags = flags;
  return ::ioctl(fd, FS_IOC_SETFLAGS, &word) == 0;
}

}  // namespace quillane
