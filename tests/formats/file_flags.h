// A file's inode flags as a test reads and sets them, with its own few lines
// rather than through the code under test.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace quillane {

// The file's flags; -1 where they cannot be read. The kernel reads and
// writes an int, whatever the request's number says.
inline int FlagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

// The flags as lsattr writes them, so that a failure reads as they do:
// "Ae" for FS_NOATIME_FL | FS_EXTENT_FL; "?" with the bits it has no
// letter for.
inline std::string Letters(int flags) {
  static constexpr struct {
    int flag;
    char letter;
  } kLetters[] = {
      {FS_SECRM_FL, 's'},        {FS_UNRM_FL, 'u'},        {FS_SYNC_FL, 'S'},
      {FS_DIRSYNC_FL, 'D'},      {FS_IMMUTABLE_FL, 'i'},   {FS_APPEND_FL, 'a'},
      {FS_NODUMP_FL, 'd'},       {FS_NOATIME_FL, 'A'},     {FS_COMPR_FL, 'c'},
      {FS_ENCRYPT_FL, 'E'},      {FS_JOURNAL_DATA_FL, 'j'}, {FS_INDEX_FL, 'I'},
      {FS_NOTAIL_FL, 't'},       {FS_TOPDIR_FL, 'T'},      {FS_EXTENT_FL, 'e'},
      {FS_NOCOW_FL, 'C'},        {FS_DAX_FL, 'x'},         {FS_CASEFOLD_FL, 'F'},
      {FS_INLINE_DATA_FL, 'N'},  {FS_PROJINHERIT_FL, 'P'}, {FS_VERITY_FL, 'V'},
      {FS_NOCOMP_FL, 'm'},
  };
  if (flags == -1) return "unreadable";
  std::string letters;
  for (const auto& [flag, letter] : kLetters)
    if ((flags & flag) != 0) {
      letters += letter;
      flags &= ~flag;
    }
  if (flags != 0) letters += "?" + std::to_string(flags);
  return letters;
}

inline bool SetFlags(const std::string& path, int flags) {
  // The kernel reads an int; memcheck, going by the request's number, checks
  // a long's bytes, so the int is given the room of one, all of it set.
  union {
    int flags;
    long room;
  } argument = {.room = 0};
  argument.flags = flags;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &argument.flags) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

}  // namespace quillane
