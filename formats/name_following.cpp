#include "formats/name_following.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <deque>
#include <string_view>

namespace quillane {
namespace {

// As many links as the kernel follows in one name before it calls it a loop.
constexpr int kMaxLinkHops = 40;

// The parts of a name between its slashes, without the empty ones and ".".
std::deque<std::string> PartsOf(std::string_view name) {
  std::deque<std::string> parts;
  for (size_t begin = 0; begin <= name.size();) {
    size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    begin = end + 1;
  }
  return parts;
}

// Whether name can only end in a folder: its last part is ".", ".." or
// nothing (a final slash), so a create of it never makes a file.
bool EndsInFolder(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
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

// A process's links in /proc (its root, its current folder, its open files)
// lead where the kernel takes them, not where their text says.
bool InProc(int folder) {
  struct statfs fs;
  return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

Fd OpenFolder(int at, const char* name) {
  return Fd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::optional<Destination> FollowName(const std::string& name, bool protect) {
  if (EndsInFolder(name)) return std::nullopt;
  Fd folder = OpenFolder(AT_FDCWD, name[0] == '/' ? "/" : ".");
  if (folder.get() < 0) return std::nullopt;
  // The file that a link in /proc at the end of the name leads to, which
  // its text must lead to as well.
  std::optional<struct stat> must_be;
  const auto arrived = [&](const struct stat* found) {
    return !must_be || (found != nullptr && SameFile(*found, *must_be));
  };
  std::deque<std::string> parts = PartsOf(name);
  for (int hops = 0; !parts.empty();) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    if (part == "..") {
      if (last) return std::nullopt;
      folder = OpenFolder(folder.get(), "..");
      if (folder.get() < 0) return std::nullopt;
      continue;
    }
    struct stat st;
    if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last && arrived(nullptr)) return Destination{std::move(folder), part};
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops || (protect && !MayFollow(folder.get(), st)))
        return std::nullopt;
      if (InProc(folder.get())) {
        Fd through(::openat(folder.get(), part.c_str(), O_PATH | O_CLOEXEC));
        struct stat led_to;
        if (through.get() < 0 || ::fstat(through.get(), &led_to) != 0) return std::nullopt;
        if (S_ISDIR(led_to.st_mode)) {
          if (last) return std::nullopt;
          folder = std::move(through);
          continue;
        }
        if (!last || !arrived(&led_to)) return std::nullopt;
        must_be = led_to;
      }
      const std::optional<std::string> link = ReadLink(folder.get(), part);
      if (!link || (last && EndsInFolder(*link))) return std::nullopt;
      if ((*link)[0] == '/') {
        folder = OpenFolder(AT_FDCWD, "/");
        if (folder.get() < 0) return std::nullopt;
      }
      const std::deque<std::string> link_parts = PartsOf(*link);
      parts.insert(parts.begin(), link_parts.begin(), link_parts.end());
      continue;
    }
    if (last) {
      if (!arrived(&st)) return std::nullopt;
      return Destination{std::move(folder), part};
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    folder = Fd(::openat(folder.get(), part.c_str(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillane
