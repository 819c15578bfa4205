// Replacing a user's file: what a save or a build leaves under every kind of
// name, written by the user who runs the tests, by root, and by an ordinary
// user, and what a failure leaves when the file is written in place.
#include "formats/file_replacement.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/stream.h"
#include "tests/formats/temp_folder.h"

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

// ---- Every kind of name ------------------------------------------------------

// One entry of a folder tree as it stands, links not followed.
struct Entry {
  fs::file_type type;
  std::string link;     // what a symbolic link says
  std::string content;  // a plain file's bytes
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) {
  *out << (e.type == fs::file_type::symlink   ? "link to " + e.link
           : e.type == fs::file_type::regular ? "file \"" + e.content + "\""
                                              : "type " + std::to_string(int(e.type)))
       << " uid " << e.uid << " gid " << e.gid << " mode " << std::oct << e.mode << std::dec;
}
using Tree = std::map<std::string, Entry>;

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat st;
    EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
    Entry entry{item.symlink_status().type(), {}, {}, st.st_uid, st.st_gid, st.st_mode & 07777};
    if (entry.type == fs::file_type::symlink) entry.link = fs::read_symlink(item.path());
    if (entry.type == fs::file_type::regular) entry.content = Slurp(item.path());
    tree[item.path().lexically_relative(root).string()] = entry;
  }
  return tree;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Writes "new" through a replacement of name: "" when the commit went
// through, else the error's text.
std::string ReplaceWithNew(const std::string& name) {
  try {
    FileReplacement replacement(name);
    replacement.stream().WriteBuffer("new", 3);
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
std::optional<Account> OrdinaryAccount() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return Account{nobody->pw_uid, nobody->pw_gid};
}

// ReplaceWithNew run in a child that has given up root for account.
std::string ReplaceWithNewAs(const Account& account, const std::string& name) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string result = ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 &&
                                       ::setuid(account.uid) == 0
                                   ? ReplaceWithNew(name)
                                   : "could not give up root";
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

Arrange Folder(std::string name, mode_t mode = 0755) {
  return [=](const fs::path& folder, const Account&) {
    fs::create_directory(folder / name);
    ASSERT_EQ(::chmod((folder / name).c_str(), mode), 0);
  };
}

Arrange Link(std::string name, std::string to) {
  return [=](const fs::path& folder, const Account&) {
    // "@/" stands for the case's folder, for links that name it absolutely.
    std::string text = to.starts_with("@/") ? (folder / to.substr(2)).string() : to;
    fs::create_symlink(text, folder / name);
  };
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
  // before keep their type, mode, owner and group; the others are new
  // plain files of the writer.
  std::set<std::string> holding_new = {};
};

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
  };
}

using FileReplacementCases = TempFolder;

TEST_F(FileReplacementCases, GiveWhatWritingTheFileItselfGives) {
  const bool root = ::geteuid() == 0;
  const std::optional<Account> ordinary = OrdinaryAccount();
  const mode_t new_file_mode = 0666 & ~Umask();
  int case_number = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.writer != Writer::kSelf && !(root && ordinary)) {
      std::printf("skipped \"%s\": %s\n", c.name.c_str(),
                  root ? "no unprivileged account to become" : "needs root to give files away");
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
    const std::string error = as_ordinary ? ReplaceWithNewAs(*ordinary, target) : ReplaceWithNew(target);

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
    EXPECT_EQ(Snapshot(folder), expected) << "and no stage is left behind";
  }
}

// Where the file is written in place, a failure while the content is staged
// leaves it untouched; a failure while it is copied in leaves it as far as
// it was written, and no stage behind either way.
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
      {"the copy's write refused", {.fail_write_call = 2}, ""},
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
    std::string error;
    try {
      FileReplacement replacement(page);
      replacement.stream().WriteBuffer(content.data(), content.size());
      replacement.Commit();
    } catch (const Error& e) {
      error = e.what();
    }
    SetFaultPlan(nullptr);
    EXPECT_EQ(error, WriteError().what());
    EXPECT_EQ(Slurp(page), row.left);
    EXPECT_EQ(Slurp(other), row.left);
    EXPECT_EQ(EntryCount(), 2u);
  }
  ASSERT_EQ(ReplaceWithNew(page), "");
  EXPECT_EQ(Slurp(other), "new");
  EXPECT_EQ(fs::hard_link_count(page), 2u);
}

}  // namespace
}  // namespace quillane
