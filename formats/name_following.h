// Following a file's name part by part, as the kernel follows it for a
// create, so that a writer knows which folder and which entry it writes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace quillane {

// A descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a name leads: the folder that holds its last part, held (O_PATH),
// and that part, which is not a symbolic link but may be missing.
struct Destination {
  Fd folder;
  std::string name;
};

// nullopt where a create of name would fail on the way: a missing or
// unreadable folder, a loop of links, a part that is not a folder, a name
// that can only end in a folder (its last part ".", ".." or nothing, in the
// name or in a link's text). A process's links in /proc lead where the
// kernel takes them: a folder is walked on from; any other file only where
// the link's text names that very file, and is then reached through the
// text. With protect, a link that the kernel's link protections refuse in a
// shared sticky folder fails too, whatever the machine's settings.
std::optional<Destination> FollowName(const std::string& name, bool protect);

}  // namespace quillane
