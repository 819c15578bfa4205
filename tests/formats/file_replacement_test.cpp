// Replacing a user's file: what a save or a build leaves under every kind of
// name, written by the user who runs the tests, by root, and by an ordinary
// user, and what a failure leaves when the file is written in place.
#include "formats/file_replacement.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/errors.h"
#include "formats/stream.h"
#include "tests/formats/replace.h"
#include "tests/formats/temp_folder.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/waiting_child.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;

using FileReplacementTest = TempFolder;

TEST_F(FileReplacementTest, CommitPutsTheNewFileInPlace) {
  const std::string path = Path("page.pag");
  Spit(path, "old");
  ::chmod(path.c_str(), 0640);
  {
    FileReplacement r(path);
    r.stream().WriteBuffer("new page", 8);
    EXPECT_EQ(Slurp(path), "old");  // nothing shows before the commit
    r.Commit();
  }
  EXPECT_EQ(Slurp(path), "new page");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(FileReplacementTest, AnAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string path = Path("page.pag");
  Spit(path, "old");
  {
    FileReplacement r(path);
    r.stream().WriteBuffer("half", 4);
  }
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(EntryCount(), 1u);
  {
    FileReplacement fresh(Path("new.pag"));  // never committed: nothing appears
  }
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(FileReplacementTest, AMissingFolderOrAFolderTargetIsTheCreateError) {
  EXPECT_THROW(FileReplacement{Path("nowhere/page.pag")}, FileCreateError);
  fs::create_directory(Path("sub"));
  EXPECT_THROW(FileReplacement{Path("sub")}, FileCreateError);
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(FileReplacementTest, LandsWhereTheNamePointedWhenItBegan) {
  const fs::path before = fs::current_path();
  fs::create_directory(Path("elsewhere"));
  fs::current_path(dir_);
  {
    FileReplacement r("page.pag");
    fs::current_path(Path("elsewhere"));
    r.stream().WriteBuffer("p", 1);
    r.Commit();
  }
  fs::current_path(before);
  EXPECT_EQ(Slurp(Path("page.pag")), "p");
  EXPECT_FALSE(fs::exists(Path("elsewhere/page.pag")));
}

TEST_F(FileReplacementTest, OnlyAPlainFileIsReplaced) {
  const std::string fifo = Path("page.pag");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(FileReplacement{fifo}, FileCreateError) << "and without waiting for a reader";
  EXPECT_THROW(FileReplacement{"/dev/null"}, FileCreateError);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(EntryCount(), 1u);

  // A pipe that a reader has open is refused without being opened: a writer
  // that came and went would end the reader's input.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(FileReplacement{fifo}, FileCreateError);
  pollfd wait = {reader, POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 0), 0) << "the reader saw a writer hang up";
  ::close(reader);
}

TEST_F(FileReplacementTest, TheTargetIsHeldUntilTheEnd) {
  const std::string path = Path("book.dll");
  Spit(path, "old");
  FileReplacement r(path);
  EXPECT_THROW(FileStream::Open(path), FileOpenError);
  r.stream().WriteBuffer("new", 3);
  r.Commit();
  EXPECT_EQ(Slurp(path), "new");
}

TEST_F(FileReplacementTest, OneNewNameHasOneWriterAtATime) {
  fs::create_directory(Path("sub"));
  const std::string page = Path("page.pag");
  fs::create_symlink("page.pag", Path("alias.pag"));
  {
    FileReplacement first(page);
    first.stream().WriteBuffer("first", 5);
    for (const std::string& name : {page, Path("sub/../page.pag"), Path("alias.pag")})
      EXPECT_THROW(FileReplacement{name}, FileCreateError) << name << " while the first writes";
    first.Commit();
    EXPECT_THROW(FileReplacement{page}, FileCreateError) << "held until the end";
  }
  EXPECT_EQ(Slurp(page), "first");
  {
    FileReplacement second(page);
    second.stream().WriteBuffer("second", 6);
    second.Commit();
  }
  EXPECT_EQ(Slurp(page), "second");
  EXPECT_EQ(EntryCount(), 3u) << "the file, its link and the folder only";
}

TEST_F(FileReplacementTest, ANewFileMadeByAnotherDuringTheWriteIsKept) {
  const std::string page = Path("page.pag");
  {
    FileReplacement r(page);
    r.stream().WriteBuffer("ours", 4);
    Spit(page, "theirs");
    EXPECT_THROW(r.Commit(), WriteError);
  }
  EXPECT_EQ(Slurp(page), "theirs");
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(FileReplacementTest, AStageLeftByAWriterThatEndedWithoutCleaningUpIsTakenOver) {
  const std::string page = Path("page.pag");
  const pid_t child = ::fork();
  if (child == 0) {
    FileReplacement* left = new FileReplacement(page);  // never destroyed
    left->stream().WriteBuffer("lost", 4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(EntryCount(), 1u) << "the stage it left";
  {
    FileReplacement r(page);
    r.stream().WriteBuffer("kept", 4);
    r.Commit();
  }
  EXPECT_EQ(Slurp(page), "kept");
  EXPECT_EQ(EntryCount(), 1u);

  // An existing file's stage has no name to leave behind.
  if (::fork() == 0) {
    FileReplacement* left = new FileReplacement(page);
    left->stream().WriteBuffer("lost", 4);
    ::_exit(0);
  }
  ASSERT_GT(::wait(&status), 0);
  EXPECT_EQ(Slurp(page), "kept");
  EXPECT_EQ(EntryCount(), 1u);
}

// Writers racing for one new name, in processes of their own started at
// once: whichever get through hold the name one after the other, never two
// at a time, and the last to commit is what the file holds.
TEST_F(FileReplacementTest, WritersRacingForANewNameTakeItInTurn) {
  struct Outcome {
    bool committed;
    int64_t begin, end;  // monotonic ns: once held, and just before letting go
  };
  const auto now = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
  const std::string page = Path("page.pag");
  constexpr int kWriters = 6;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(page);
    int start[2], results[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    for (int id = 0; id < kWriters; ++id) {
      if (::fork() != 0) continue;
      ::close(start[1]);
      char go;
      [[maybe_unused]] const ssize_t ready = ::read(start[0], &go, 1);  // returns once all may go
      Outcome outcome{false, 0, 0};
      try {
        FileReplacement r(page);
        outcome.begin = now();
        r.stream().WriteBuffer(&id, sizeof id);
        ::usleep(20000);
        r.Commit();
        outcome.committed = true;
        outcome.end = now();
      } catch (const Error&) {
      }
      const std::pair<int, Outcome> report{id, outcome};
      [[maybe_unused]] const ssize_t n = ::write(results[1], &report, sizeof report);
      ::_exit(0);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(start[1]);  // all go
    std::vector<std::pair<int, Outcome>> committed;
    std::pair<int, Outcome> report;
    int reports = 0;
    while (::read(results[0], &report, sizeof report) == sizeof report) {
      ++reports;
      if (report.second.committed) committed.push_back(report);
    }
    ::close(results[0]);
    while (::wait(nullptr) > 0) {
    }
    ASSERT_EQ(reports, kWriters);
    ASSERT_FALSE(committed.empty());
    std::sort(committed.begin(), committed.end(),
              [](const auto& a, const auto& b) { return a.second.begin < b.second.begin; });
    for (size_t k = 1; k < committed.size(); ++k)
      EXPECT_GT(committed[k].second.begin, committed[k - 1].second.end)
          << "writers " << committed[k - 1].first << " and " << committed[k].first << " overlapped";
    const int last = committed.back().first;
    EXPECT_EQ(Slurp(page), std::string(reinterpret_cast<const char*>(&last), sizeof last));
    EXPECT_EQ(EntryCount(), 1u) << "no stage left";
  }
}

// ---- Every kind of name ------------------------------------------------------

// One entry of a folder tree as it stands, links not followed.
struct Entry {
  fs::file_type type;
  std::string link;     // what a symbolic link says
  std::string content;  // a plain file's bytes
  uid_t uid;
  gid_t gid;
  mode_t mode;
  std::string acl = {};         // the access list where it says more than the mode
  std::string default_acl = {};  // a folder's default list
  std::string attributes = {};  // the extended attributes outside the system's
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) {
  *out << (e.type == fs::file_type::symlink   ? "link to " + e.link
           : e.type == fs::file_type::regular ? "file \"" + e.content + "\""
                                              : "type " + std::to_string(int(e.type)))
       << " uid " << e.uid << " gid " << e.gid << " mode " << std::oct << e.mode << std::dec;
  if (!e.acl.empty()) *out << " acl " << e.acl;
  if (!e.default_acl.empty()) *out << " default " << e.default_acl;
  if (!e.attributes.empty()) *out << " attributes " << e.attributes;
}
using Tree = std::map<std::string, Entry>;

std::string AclText(const fs::path& path, acl_type_t type) {
  const acl_t acl = ::acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "";
  std::string text;
  if (type == ACL_TYPE_DEFAULT ? ::acl_entries(acl) > 0 : ::acl_equiv_mode(acl, nullptr) != 0) {
    char* words = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    text = words;
    ::acl_free(words);
  }
  ::acl_free(acl);
  return text;
}

// name=hex value pairs in name order, of every attribute but the system's.
std::string AttributesOf(const fs::path& path) {
  std::string names(65536, '\0');
  const ssize_t length = ::llistxattr(path.c_str(), names.data(), names.size());
  if (length <= 0) return "";
  std::vector<std::string> pairs;
  for (size_t at = 0; at < static_cast<size_t>(length); at += std::strlen(&names[at]) + 1) {
    const std::string name = &names[at];
    if (name.starts_with("system.")) continue;
    std::string value(65536, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    std::ostringstream pair;
    pair << name << "=" << std::hex;
    for (ssize_t k = 0; k < n; ++k) pair << int(static_cast<unsigned char>(value[k]));
    pairs.push_back(pair.str());
  }
  std::sort(pairs.begin(), pairs.end());
  std::string all;
  for (const std::string& pair : pairs) all += pair + ";";
  return all;
}

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat st;
    EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
    Entry entry{item.symlink_status().type(), {}, {}, st.st_uid, st.st_gid, st.st_mode & 07777};
    if (entry.type == fs::file_type::symlink) entry.link = fs::read_symlink(item.path());
    if (entry.type == fs::file_type::regular) entry.content = Slurp(item.path());
    if (entry.type == fs::file_type::regular || entry.type == fs::file_type::directory) {
      entry.acl = AclText(item.path(), ACL_TYPE_ACCESS);
      entry.attributes = AttributesOf(item.path());
    }
    if (entry.type == fs::file_type::directory)
      entry.default_acl = AclText(item.path(), ACL_TYPE_DEFAULT);
    tree[item.path().lexically_relative(root).string()] = entry;
  }
  return tree;
}

// The umask, read without changing it.
mode_t Umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  ADD_FAILURE() << "no umask in /proc/self/status";
  return 022;
}

enum class Writer {
  kSelf,          // whoever runs the tests
  kRoot,          // root, replacing files of another account
  kOrdinaryUser,  // an unprivileged account, among files made by root
};

// Makers of the files a case starts from, inside the case's folder.
using Arrange = std::function<void(const fs::path& folder, const Account& other)>;

Arrange File(std::string name, std::string bytes, mode_t mode = 0644, bool other_owns = false) {
  return [=](const fs::path& folder, const Account& other) {
    Spit(folder / name, bytes);
    ASSERT_EQ(::chmod((folder / name).c_str(), mode), 0);
    if (other_owns) {
      ASSERT_EQ(::chown((folder / name).c_str(), other.uid, other.gid), 0);
    }
  };
}

Arrange Folder(std::string name, mode_t mode = 0755, bool other_owns = false) {
  return [=](const fs::path& folder, const Account& other) {
    fs::create_directory(folder / name);
    if (other_owns) {
      ASSERT_EQ(::chown((folder / name).c_str(), other.uid, other.gid), 0);
    }
    ASSERT_EQ(::chmod((folder / name).c_str(), mode), 0);
  };
}

Arrange Link(std::string name, std::string to, bool other_owns = false) {
  return [=](const fs::path& folder, const Account& other) {
    // "@/" stands for the case's folder, for links that name it absolutely.
    std::string text = to.starts_with("@/") ? (folder / to.substr(2)).string() : to;
    fs::create_symlink(text, folder / name);
    if (other_owns) {
      ASSERT_EQ(::lchown((folder / name).c_str(), other.uid, other.gid), 0);
    }
  };
}

Arrange Acl(std::string name, std::string text, acl_type_t type = ACL_TYPE_ACCESS) {
  return [=](const fs::path& folder, const Account&) {
    const acl_t acl = ::acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    EXPECT_EQ(::acl_set_file((folder / name).c_str(), type, acl), 0) << text;
    ::acl_free(acl);
  };
}

Arrange Attribute(std::string name, std::string key, std::string value) {
  return [=](const fs::path& folder, const Account&) {
    ASSERT_EQ(::lsetxattr((folder / name).c_str(), key.c_str(), value.data(), value.size(), 0), 0)
        << key;
  };
}

// File capabilities (revision 2) that grant binding low ports.
std::string Capabilities() {
  const uint32_t words[] = {0x02000001, 1u << 10, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

Arrange HardLink(std::string name, std::string to) {
  return [=](const fs::path& folder, const Account&) {
    fs::create_hard_link(folder / to, folder / name);
  };
}

Arrange Pipe(std::string name) {
  return [=](const fs::path& folder, const Account&) {
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0644), 0);
  };
}

struct Case {
  std::string name;
  Writer writer;
  std::vector<Arrange> arrange;
  std::string target;  // relative to the case's folder
  bool create_error;
  // The entries that hold the new content afterwards: those that stood
  // before keep their type, mode, owner, group, lists and attributes; the
  // others are new plain files of the writer with the umask's mode.
  std::set<std::string> holding_new = {};
  // What else the write changes in the tree expected.
  std::function<void(Tree&)> also = {};
  // Access lists and user attributes, which not every file system has.
  bool needs_lists = false;
};

// Sets an entry's mode in the tree expected.
std::function<void(Tree&)> ModeOf(std::string name, mode_t mode) {
  return [=](Tree& tree) { tree[name].mode = mode; };
}

std::vector<Case> Cases() {
  const std::string long_name = std::string(251, 'a') + ".pag";  // the longest name a folder takes
  const std::string too_long = "a" + long_name;
  return {
      {"a new file", Writer::kSelf, {}, "page.pag", false, {"page.pag"}},
      {"a plain file, which keeps its mode", Writer::kSelf, {File("page.pag", "old", 0640)},
       "page.pag", false, {"page.pag"}},
      {"an old file under the longest name", Writer::kSelf, {File(long_name, "old")}, long_name,
       false, {long_name}},
      {"a new file under the longest name", Writer::kSelf, {}, long_name, false, {long_name}},
      {"a name one byte too long", Writer::kSelf, {}, too_long, true},
      {"a symbolic link", Writer::kSelf,
       {Folder("shelf"), File("shelf/tale.dll", "old"), Link("tale.dll", "shelf/tale.dll")},
       "tale.dll", false, {"shelf/tale.dll"}},
      {"a chain of links, each read from its own folder", Writer::kSelf,
       {Folder("shelf"), File("shelf/c.pag", "old"), Link("a.pag", "b.pag"),
        Link("b.pag", "@/shelf/link"), Link("shelf/link", "c.pag")},
       "a.pag", false, {"shelf/c.pag"}},
      {"a link to nothing", Writer::kSelf, {Folder("shelf"), Link("new.pag", "shelf/new.pag")},
       "new.pag", false, {"shelf/new.pag"}},
      {"a link into a missing folder", Writer::kSelf, {Link("new.pag", "nowhere/new.pag")},
       "new.pag", true},
      {"a loop of links", Writer::kSelf, {Link("x", "y"), Link("y", "x")}, "x", true},
      {"a file with two names", Writer::kSelf,
       {File("page.pag", "old"), HardLink("other.pag", "page.pag")}, "page.pag", false,
       {"page.pag", "other.pag"}},
      {"a write-protected file", Writer::kSelf, {File("page.pag", "old", 0444)}, "page.pag", true},
      {"a folder", Writer::kSelf, {Folder("sub")}, "sub", true},
      {"a missing folder", Writer::kSelf, {}, "nowhere/page.pag", true},
      {"a pipe", Writer::kSelf, {Pipe("page.pag")}, "page.pag", true},
      // Names that can only end in a folder, given or in a link's text.
      {"a file's name with \"/.\" after it", Writer::kSelf, {File("f.pag", "old")}, "f.pag/.",
       true},
      {"a missing name with \"/.\" after it", Writer::kSelf, {}, "missing/.", true},
      {"a name ending in \"..\"", Writer::kSelf, {Folder("sub")}, "sub/..", true},
      {"a link to a file, its text ending in a slash", Writer::kSelf,
       {File("f.pag", "old"), Link("alias", "f.pag/")}, "alias", true},
      {"a link to a missing name, its text ending in a slash", Writer::kSelf,
       {Link("alias", "missing/")}, "alias", true},
      {"a link whose text ends in \"/.\"", Writer::kSelf,
       {File("f.pag", "old"), Link("alias", "f.pag/.")}, "alias", true},
      {"a link to a device", Writer::kSelf, {Link("dev", "/dev/null")}, "dev", true},
      {"another user's file, replaced by root", Writer::kRoot,
       {File("page.pag", "old", 0604, true)}, "page.pag", false, {"page.pag"}},
      {"the user's file in a folder closed to them", Writer::kOrdinaryUser,
       {Folder("shut"), File("shut/page.pag", "old", 0644, true)}, "shut/page.pag", false,
       {"shut/page.pag"}},
      {"root's file that the user may write, in a folder open to them", Writer::kOrdinaryUser,
       {Folder("open", 0777), File("open/page.pag", "old", 0666)}, "open/page.pag", false,
       {"open/page.pag"}},
      {"root's file that the user may not write", Writer::kOrdinaryUser,
       {Folder("open", 0777), File("open/page.pag", "old", 0644)}, "open/page.pag", true},
      {"a new file in a folder closed to the user", Writer::kOrdinaryUser, {}, "page.pag", true},
      // Shared sticky folders, as the kernel's link protections guard them.
      {"another user's link in a shared sticky folder, to root's file", Writer::kRoot,
       {Folder("shared", 01777), File("secret", "root only", 0600),
        Link("shared/book.dll", "@/secret", true)},
       "shared/book.dll", true},
      {"another user's link to a folder, in a shared sticky folder", Writer::kRoot,
       {Folder("shared", 01777), Folder("mine"), File("mine/book.dll", "old"),
        Link("shared/dir", "@/mine", true)},
       "shared/dir/book.dll", true},
      {"a link of the shared sticky folder's owner", Writer::kRoot,
       {Folder("theirs", 01777, true), File("page.pag", "old"),
        Link("theirs/page.pag", "@/page.pag", true)},
       "theirs/page.pag", false, {"page.pag"}},
      {"another user's file in a shared sticky folder", Writer::kRoot,
       {Folder("shared", 01777), File("shared/book.dll", "theirs", 0666, true)},
       "shared/book.dll", true},
      {"another user's file in a sticky folder of the group", Writer::kRoot,
       {Folder("team", 01770), File("team/book.dll", "theirs", 0666, true)}, "team/book.dll",
       true},
      {"the user's own file in a shared sticky folder", Writer::kOrdinaryUser,
       {Folder("shared", 01777), File("shared/page.pag", "old", 0644, true)}, "shared/page.pag",
       false, {"shared/page.pag"}},
      // Access lists and attributes.
      {"a file whose list has a mask wider than its group", Writer::kSelf,
       {File("page.pag", "old", 0640), Acl("page.pag", "u::rw-,u:65534:r--,g::r--,m::rw-,o::---")},
       "page.pag", false, {"page.pag"}, {}, true},
      {"a file without a list, in a folder whose default list grants another user", Writer::kSelf,
       {Folder("lists"), File("lists/page.pag", "old", 0600),
        Acl("lists", "u::rwx,u:65534:rw-,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT)},
       "lists/page.pag", false, {"lists/page.pag"}, {}, true},
      {"a new file in a folder whose default list is private", Writer::kSelf,
       {Folder("private"), Acl("private", "u::rwx,g::---,o::---", ACL_TYPE_DEFAULT)},
       "private/page.pag", false, {"private/page.pag"}, ModeOf("private/page.pag", 0600), true},
      {"a file with user attributes and another user in its list", Writer::kSelf,
       {File("page.pag", "old", 0644), Attribute("page.pag", "user.origin", "scanner"),
        Acl("page.pag", "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--")},
       "page.pag", false, {"page.pag"}, {}, true},
      {"root's set-id file with capabilities, which the write drops", Writer::kRoot,
       {File("tool", "old", 04755), Attribute("tool", "security.capability", Capabilities())},
       "tool", false, {"tool"}, [](Tree& tree) { tree["tool"].attributes = ""; }},
      {"the user's own set-id file, whose bits the write drops", Writer::kOrdinaryUser,
       {Folder("open", 0777), File("open/tool", "old", 06755, true)}, "open/tool", false,
       {"open/tool"}, ModeOf("open/tool", 0755)},
  };
}

// Whether the file system under folder keeps access lists and user
// attributes.
bool HasListsAndAttributes(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  Spit(probe, "");
  const acl_t acl = ::acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  const bool has = acl != nullptr && ::acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, acl) == 0 &&
                   ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  if (acl != nullptr) ::acl_free(acl);
  fs::remove(probe);
  return has;
}

using FileReplacementCases = TempFolder;

TEST_F(FileReplacementCases, GiveWhatWritingTheFileItselfGives) {
  const bool root = ::geteuid() == 0;
  const std::optional<Account> ordinary = OrdinaryAccount();
  const mode_t new_file_mode = 0666 & ~Umask();
  const bool lists = HasListsAndAttributes(dir_);
  int case_number = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.writer != Writer::kSelf && !(root && ordinary)) {
      std::printf("skipped \"%s\": %s\n", c.name.c_str(),
                  root ? "no unprivileged account to become" : "needs root to give files away");
      continue;
    }
    if (c.needs_lists && !lists) {
      std::printf("skipped \"%s\": the temporary folder keeps no access lists or attributes\n",
                  c.name.c_str());
      continue;
    }
    const fs::path folder = dir_ / std::to_string(++case_number);
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const Account other = ordinary.value_or(Account{::getuid(), ::getgid()});
    for (const Arrange& step : c.arrange) step(folder, other);
    const Tree before = Snapshot(folder);

    const std::string target = (folder / c.target).string();
    const bool as_ordinary = c.writer == Writer::kOrdinaryUser;
    const std::string error = as_ordinary ? ReplaceAs(*ordinary, target) : Replace(target);

    if (c.create_error) {
      EXPECT_EQ(error, FileCreateError(target).what());
      EXPECT_EQ(Snapshot(folder), before) << "the names stand as they stood";
      continue;
    }
    EXPECT_EQ(error, "");
    Tree expected = before;
    for (const std::string& name : c.holding_new) {
      auto [entry, is_new] = expected.try_emplace(name);
      if (is_new) {
        const Account writer = as_ordinary ? *ordinary : Account{::geteuid(), ::getegid()};
        entry->second = {fs::file_type::regular, "", "", writer.uid, writer.gid, new_file_mode};
      }
      entry->second.content = "new";
    }
    if (c.also) c.also(expected);
    EXPECT_EQ(Snapshot(folder), expected) << "and no stage is left behind";
  }
}

// ---- Another writer between the open and the lock ------------------------------

// What another writer does to a case's folder in the moment between a
// replacement's open of the file under the name and its lock on it.
using Act = std::function<void(const fs::path& folder)>;

// Another writer's finished file, "theirs" with mode and, unless origin is
// empty, the attribute user.origin, renamed over name; with also_named, a
// file of two names.
Act TheirsRenamedOver(std::string name, mode_t mode, std::string origin = "",
                      std::string also_named = "") {
  return [=](const fs::path& folder) {
    const fs::path theirs = folder / ".theirs";
    Spit(theirs, "theirs");
    ASSERT_EQ(::chmod(theirs.c_str(), mode), 0);
    if (!origin.empty()) {
      ASSERT_EQ(::setxattr(theirs.c_str(), "user.origin", origin.data(), origin.size(), 0), 0);
    }
    if (!also_named.empty()) fs::create_hard_link(theirs, folder / also_named);
    fs::rename(theirs, folder / name);
  };
}

Act Removed(std::string name) {
  return [=](const fs::path& folder) { ASSERT_TRUE(fs::remove(folder / name)); };
}

// The name removed, then saved by another writer as a new file.
Act SavedAnew(std::string name) {
  return [=](const fs::path& folder) {
    ASSERT_TRUE(fs::remove(folder / name));
    ASSERT_EQ(Replace((folder / name).string(), "theirs"), "");
  };
}

std::vector<Arrange> ThreeNames() {
  return {File("page.pag", "old"), HardLink("other.pag", "page.pag"),
          HardLink("third.pag", "page.pag")};
}

struct Race {
  std::string name;
  std::vector<Arrange> arrange;  // the folder before the write
  Act other;
  // The entries that hold the new content afterwards, as in Case.
  std::set<std::string> holding_new;
  bool needs_lists = false;
};

// Whatever another writer puts under the name before the file is held, the
// write gives what writing the name from then on gives: the file under it
// then (with its own mode, attributes and other names) takes the content,
// or a new file where the name has gone; the file that stood there before
// keeps its other names as they were.
TEST_F(FileReplacementCases, TheFileWrittenIsTheOneUnderTheNameWhenItIsHeld) {
  const std::vector<Race> races = {
      // Three names, so that the file that stood there still has two once
      // the name is taken from it, and would be written in place.
      {"a file with three names, another file renamed over the name", ThreeNames(),
       TheirsRenamedOver("page.pag", 0644), {"page.pag"}},
      {"a file with three names, the name removed", ThreeNames(), Removed("page.pag"),
       {"page.pag"}},
      {"a file with three names, the name removed and saved anew by another writer",
       ThreeNames(), SavedAnew("page.pag"), {"page.pag"}},
      {"a file, another file with its own mode and attribute renamed over it",
       {File("page.pag", "old", 0644), Attribute("page.pag", "user.origin", "scanner")},
       TheirsRenamedOver("page.pag", 0600, "elsewhere"), {"page.pag"}, true},
      {"a file, another file with two names renamed over it", {File("page.pag", "old")},
       TheirsRenamedOver("page.pag", 0644, "", "second.pag"), {"page.pag", "second.pag"}},
      {"a file of its own mode, the name removed", {File("page.pag", "old", 0640)},
       Removed("page.pag"), {"page.pag"}},
  };
  const mode_t new_file_mode = 0666 & ~Umask();
  const bool lists = HasListsAndAttributes(dir_);
  const Account self{::getuid(), ::getgid()};
  int case_number = 0;
  for (const Race& race : races) {
    SCOPED_TRACE(race.name);
    if (race.needs_lists && !lists) {
      std::printf("skipped \"%s\": the temporary folder keeps no attributes\n", race.name.c_str());
      continue;
    }
    const fs::path folder = dir_ / std::to_string(++case_number);
    fs::create_directory(folder);
    for (const Arrange& step : race.arrange) step(folder, self);

    // Once only: a replacement that the other writer makes runs the plan too.
    bool acted = false;
    Tree expected;
    FaultPlan plan;
    plan.target_opened = [&] {
      if (std::exchange(acted, true)) return;
      race.other(folder);
      expected = Snapshot(folder);
    };
    SetFaultPlan(&plan);
    const std::string error = Replace((folder / "page.pag").string(), "ours");
    SetFaultPlan(nullptr);
    ASSERT_TRUE(acted) << "the other writer never came in";

    EXPECT_EQ(error, "");
    for (const std::string& name : race.holding_new) {
      auto [entry, is_new] = expected.try_emplace(name);
      if (is_new) entry->second = {fs::file_type::regular, "", "", ::geteuid(), ::getegid(),
                                   new_file_mode};
      entry->second.content = "ours";
    }
    EXPECT_EQ(Snapshot(folder), expected) << "and no stage is left behind";
  }
}

// A name that another writer replaces every time it is looked at is given
// up in the end, with the create error; what that writer put there stays.
TEST_F(FileReplacementTest, ANameReplacedAtEveryLookIsTheCreateError) {
  const std::string page = Path("page.pag");
  Spit(page, "old");
  // Bounded, so that a writer that looked for ever would not hang the test.
  constexpr int kMostReplacements = 1000;
  int replacements = 0;
  FaultPlan plan;
  plan.target_opened = [&] {
    if (replacements == kMostReplacements) return;
    Spit(Path("theirs"), "theirs " + std::to_string(++replacements));
    fs::rename(Path("theirs"), page);
  };
  SetFaultPlan(&plan);
  const std::string error = Replace(page, "ours");
  SetFaultPlan(nullptr);
  EXPECT_EQ(error, FileCreateError(page).what());
  EXPECT_GT(replacements, 1) << "the name was looked at again";
  EXPECT_LT(replacements, kMostReplacements) << "the writer never gave up";
  EXPECT_EQ(Slurp(page), "theirs " + std::to_string(replacements));
  EXPECT_EQ(EntryCount(), 1u);
}

// ---- Links in /proc, and shared folders ---------------------------------------

// A process's open file in /proc leads to the file itself: where the link's
// text still names it, it is written under that name; where it has gone from
// its folder, the name is refused, and nothing is made under the link's text.
TEST_F(FileReplacementTest, AnOpenFileIsWrittenOnlyWhereItsLinkStillNamesIt) {
  const std::string live = Path("live.pag");
  Spit(live, "old");
  for (const std::string via : {"/proc/self/fd/", "/dev/fd/"}) {
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_EQ(Replace(via + std::to_string(held), via), "");
    EXPECT_EQ(Slurp(live), via);
    ::close(held);
  }

  const std::string gone = Path("gone.pag");
  Spit(gone, "still open");
  const int open_fd = ::open(gone.c_str(), O_RDONLY);
  ASSERT_GE(open_fd, 0);
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  WaitingChild holder([] { return std::string(); });  // holds the deleted file open
  ::close(open_fd);
  ASSERT_EQ(holder.why(), "");
  const std::string name =
      "/proc/" + std::to_string(holder.pid()) + "/fd/" + std::to_string(open_fd);
  EXPECT_EQ(Replace(name), FileCreateError(name).what());
  EXPECT_EQ(Slurp(name), "still open");
  EXPECT_EQ(EntryCount(), 1u) << "nothing made under the deleted file's name";
}

// A process's root leads into its mount namespace, as a container's files
// are reached from outside: the file written is the one that process sees,
// also through a link of the user's that leads there.
TEST_F(FileReplacementTest, AProcessRootLeadsIntoItsMountNamespace) {
  const std::string inside = Path("inside");
  fs::create_directory(inside);
  WaitingChild container(OwnMountOver(inside));
  if (!container.why().empty()) GTEST_SKIP() << container.why();
  const std::string seen = container.Seen(inside);
  Spit(seen + "/old.pag", "old");
  fs::create_symlink(seen, Path("into"));

  EXPECT_EQ(Replace(seen + "/new.pag", "new page"), "");
  EXPECT_EQ(Replace(seen + "/old.pag", "replaced"), "");
  EXPECT_EQ(Replace(Path("into/linked.pag"), "through a link"), "");
  EXPECT_EQ(Slurp(seen + "/new.pag"), "new page");
  EXPECT_EQ(Slurp(seen + "/old.pag"), "replaced");
  EXPECT_EQ(Slurp(seen + "/linked.pag"), "through a link");
  EXPECT_EQ(std::distance(fs::directory_iterator(seen), {}), 3) << "and no stage";
  EXPECT_TRUE(fs::is_empty(inside)) << "nothing outside the namespace";
}

// In a shared sticky folder, what others put there under any name, held
// open and locked, never blocks replacing a file of one's own: its stage has
// no name that they could take ahead.
TEST_F(FileReplacementTest, OthersFilesInASharedFolderNeverBlockReplacingAnExistingFile) {
  const std::optional<Account> ordinary = OrdinaryAccount();
  if (::geteuid() != 0 || !ordinary) GTEST_SKIP() << "needs root and an unprivileged account";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string shared = Path("shared");
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The stage's name while a file is new, as the folder shows it.
  const auto stage_of = [&](const std::string& name) {
    FileReplacement writing(shared + "/" + name);
    const auto entries = fs::directory_iterator(shared);
    return entries == fs::directory_iterator() ? std::string()
                                               : entries->path().filename().string();
  };
  const std::string roots_stage = stage_of("page.pag"), users_stage = stage_of("mine.pag");
  ASSERT_TRUE(fs::is_empty(shared));
  ASSERT_NE(roots_stage, "");
  ASSERT_NE(users_stage, "");
  const std::string page = shared + "/page.pag", mine = shared + "/mine.pag";
  Spit(page, "old");
  Spit(mine, "old");
  ASSERT_EQ(::chown(mine.c_str(), ordinary->uid, ordinary->gid), 0);

  const auto take = [&](const std::string& name) {
    const int fd = ::open((shared + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  };
  WaitingChild other([&] {
    if (!Become(*ordinary)) return std::string("could not give up root");
    for (const std::string& name : {roots_stage, std::string(".quillane-0000000000"),
                                     std::string("page.pag~")})
      if (!take(name)) return "could not take " + name;
    return std::string();
  });
  ASSERT_EQ(other.why(), "");
  ASSERT_TRUE(take(users_stage)) << "root holds the user's file's stage name";

  EXPECT_EQ(Replace(page, "root's"), "");
  EXPECT_EQ(ReplaceAs(*ordinary, mine), "");
  EXPECT_EQ(Slurp(page), "root's");
  EXPECT_EQ(Slurp(mine), "new");
  struct stat st;
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ordinary->uid);
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 6) << "the others' files stay";
}

// ---- Writing in place --------------------------------------------------------

// Where the file is written in place, a failure while the content is staged
// or before a byte of it is copied leaves it untouched; a failure while it
// is copied in leaves it as far as it was written, and no stage behind
// either way.
TEST_F(FileReplacementCases, AFailureInPlaceLeavesTheFileAsFarAsItWasWritten) {
  struct Row {
    std::string name;
    FaultPlan plan;
    std::string left;
  };
  const std::string content = "the whole new page";
  const std::vector<Row> rows = {
      {"the stage's write refused", {.fail_write_call = 1}, "old page"},
      {"no room for the stage", {.disk_space = 5}, "old page"},
      {"the stage's flush fails", {.fail_flush = true}, "old page"},
      {"the copy's write refused", {.fail_write_call = 2}, "old page"},
      {"the disk full during the copy", {.disk_space = int64_t(content.size()) + 9}, "the whole"},
  };
  const std::string page = Path("page.pag");
  const std::string other = Path("other.pag");  // a second name keeps the file in place
  Spit(page, "old page");
  fs::create_hard_link(page, other);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Spit(page, "old page");
    FaultPlan plan = row.plan;
    SetFaultPlan(&plan);
    const std::string error = Replace(page, content);
    SetFaultPlan(nullptr);
    EXPECT_EQ(error, WriteError().what());
    EXPECT_EQ(Slurp(page), row.left);
    EXPECT_EQ(Slurp(other), row.left);
    EXPECT_EQ(EntryCount(), 2u);
  }
  ASSERT_EQ(Replace(page), "");
  EXPECT_EQ(Slurp(other), "new");
  EXPECT_EQ(fs::hard_link_count(page), 2u);
}

TEST_F(MountedFolder, AFileMountedOverItsNameIsWrittenThroughTheMount) {
  const std::string shown = Path("shown.pag"), hidden = Path("page.pag");
  Spit(shown, "mounted");
  Spit(hidden, "under the mount");
  if (!Mount(shown, hidden, "none", MS_BIND)) GTEST_SKIP() << "a bind mount needs root";
  ASSERT_EQ(Replace(hidden), "");
  EXPECT_EQ(Slurp(hidden), "new");
  ASSERT_TRUE(mounts_.Unmount(hidden));
  EXPECT_EQ(Slurp(shown), "new") << "the mounted file took the content";
  EXPECT_EQ(Slurp(hidden), "under the mount");
  EXPECT_EQ(EntryCount(), 2u);
}

// A full file system with no inode left for a stage: the stage goes
// elsewhere, and the copy into the file finds no room for the content
// before it has touched a byte.
TEST_F(MountedFolder, AFullDiskFailsBeforeTheFileIsTouched) {
  const std::string small = Path("small");
  fs::create_directory(small);
  // Three inodes: the folder, the file and the filler.
  if (!Mount("tmpfs", small, "tmpfs", 0, "size=64k,nr_inodes=3,mode=0755"))
    GTEST_SKIP() << "a tmpfs needs root";
  const std::string page = small + "/page.pag";
  const std::string old(4096, 'o');
  Spit(page, old);
  Spit(small + "/filler", std::string(1 << 20, 'f'));  // takes what room is left
  const std::string content(16384, 'n');
  struct statvfs room;
  ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
  ASSERT_EQ(room.f_favail, 0u) << "no inode for a stage";
  ASSERT_LT(room.f_bavail * room.f_bsize, content.size() - old.size()) << "no room for the content";
  EXPECT_EQ(Replace(page, content), WriteError().what());
  EXPECT_EQ(Slurp(page), old) << "the old bytes stay";

  fs::remove(small + "/filler");
  ASSERT_EQ(Replace(page), "") << "with room again";
  EXPECT_EQ(Slurp(page), "new");
}

// A file system that reserves no room (an ext3-format volume) and a file
// that grows beyond what is free: the growth is written first, past the old
// bytes, and cut off again when it does not fit, so the old bytes stay.
TEST_F(MountedFolder, WithoutReservationsTheGrowthIsWrittenFirst) {
  const std::string small = Path("ext3");
  if (!MountImage("mkfs.ext3", {"-b", "1024", "-N", "16", "-m", "0"}, 2048, small))
    GTEST_SKIP() << "needs a loop-mounted image";
  const std::string old(60 * 1024, 'o');
  ArrangeInPlaceOnAFullDisk(small, old, 12 * 1024);
  const int fd = ::open((small + "/page.pag").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_NE(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
  ASSERT_EQ(errno, EOPNOTSUPP) << "this file system reserves room after all";
  ::close(fd);
  const int64_t free_before = FreeBytes(small);
  ASSERT_LT(free_before, 240 * 1024 - int64_t(old.size()));

  const std::string content(240 * 1024, 'n');
  EXPECT_EQ(Replace(small + "/page.pag", content), WriteError().what());
  EXPECT_EQ(Slurp(small + "/page.pag"), old) << "the old bytes stay";
  EXPECT_EQ(Slurp(small + "/other.pag"), old);
  EXPECT_GE(FreeBytes(small), free_before) << "the growth was cut off again";

  fs::remove(small + "/filler");
  ASSERT_EQ(Replace(small + "/page.pag", content), "") << "with room again";
  EXPECT_EQ(Slurp(small + "/other.pag"), content);
}

// A reservation that finds too little room keeps no part of it: the free
// space is what it was, and the old bytes stay.
TEST_F(MountedFolder, AReservationWithoutRoomGivesBackWhatItTook) {
  const std::string small = Path("ext4");
  if (!MountImage("mkfs.ext4", {"-b", "1024", "-N", "16", "-m", "0", "-O", "^has_journal"}, 4096,
                  small))
    GTEST_SKIP() << "needs a loop-mounted image";
  const std::string old(60 * 1024, 'o');
  ArrangeInPlaceOnAFullDisk(small, old, 300 * 1024);
  ::sync();  // the old file's blocks are taken where they will stay
  const int64_t free_before = FreeBytes(small);
  ASSERT_GT(free_before, 200 * 1024);

  const std::string content(2 * 1024 * 1024, 'n');
  EXPECT_EQ(Replace(small + "/page.pag", content), WriteError().what());
  EXPECT_EQ(Slurp(small + "/page.pag"), old);
  EXPECT_EQ(fs::file_size(small + "/page.pag"), old.size());
  // The file's own map of its blocks may keep a block that it grew into.
  EXPECT_GE(FreeBytes(small) + 4096, free_before) << "no room stays taken past the file's end";
}

}  // namespace
}  // namespace quillane
