// A child process that sets something up, reports that it has, and then
// waits, holding what it set up (its open files, its locks, its mount
// namespace), until the test lets it go.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace quillane {

class WaitingChild {
 public:
  // Runs setup in a forked child, which returns "" once it stands, or why it
  // could not be done.
  explicit WaitingChild(const std::function<std::string()>& setup) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) {
      why_ = "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      const std::string why = setup();
      const std::string message = why.empty() ? "+" : why;
      [[maybe_unused]] const ssize_t n = ::write(report[1], message.data(), message.size());
      ::close(report[1]);
      char end;
      while (::read(hold[0], &end, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(report[0]);
    if (pid_ < 0) why_ = "no child";
    else if (message != "+") why_ = message.empty() ? "the child ended" : message;
  }

  ~WaitingChild() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  // "" once the child stands as set up, else why it does not.
  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }
  // path as the child sees it, through its root in /proc.
  std::string Seen(const std::string& path) const {
    return "/proc/" + std::to_string(pid_) + "/root" + path;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string why_;
};

// Setup for a child in a mount namespace of its own, with a fresh tmpfs over
// folder that only it sees, as a container's files are reached from outside.
inline std::function<std::string()> OwnMountOver(const std::string& folder) {
  return [folder] {
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    // A change of propagation ignores the source and the type; they are
    // named all the same, as memcheck wants every argument addressable.
    if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0)
      return std::string("cannot mount in its namespace: ") + std::strerror(errno);
    return std::string();
  };
}

}  // namespace quillane
