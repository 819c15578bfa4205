// One whole write through a FileReplacement, as a save or a build makes it,
// by whoever runs the tests or by an unprivileged account.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "formats/errors.h"
#include "formats/file_replacement.h"

namespace quillane {

// Writes content through a replacement of name: "" when the commit went
// through, else the error's text.
inline std::string Replace(const std::string& name, const std::string& content = "new") {
  try {
    FileReplacement replacement(name);
    replacement.stream().WriteBuffer(content.data(), content.size());
    replacement.Commit();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

struct Account {
  uid_t uid;
  gid_t gid;
};

// An unprivileged account to become, when this system has one.
inline std::optional<Account> OrdinaryAccount() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return Account{nobody->pw_uid, nobody->pw_gid};
}

// Gives up root for account, for good; whether that went through.
inline bool Become(const Account& account) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0;
}

// Replace run in a child that has given up root for account.
inline std::string ReplaceAs(const Account& account, const std::string& name,
                             const std::string& content = "new") {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string result = Become(account) ? Replace(name, content) : "could not give up root";
    [[maybe_unused]] const ssize_t n = ::write(pipe_ends[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "the child failed";
}

}  // namespace quillane
