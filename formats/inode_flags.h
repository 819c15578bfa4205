// A file's inode flags, the ones lsattr shows and chattr sets.
#pragma once

#include <optional>

namespace quillane {

// The inode flags of fd; nothing where its volume keeps none.
std::optional<int> InodeFlagsOf(int fd);
// Sets the inode flags of fd to flags; whether the volume took them.
bool SetInodeFlags(int fd, int flags);

}  // namespace quillane
