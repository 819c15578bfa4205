// The two commands that write users' files, saving a page and building a
// book, under every fault the stream plan can stage: a write refused at each
// of the calls a clean run makes, a disk that fills at each write's edges, a
// flush that fails, and buffers that cannot grow past each size they reach.
// Every time: the error's text, the file that stood under the name before
// still byte for byte, no temporary file left, and the program's state such
// that trying again at once writes what a run without the fault writes.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "composer/composer_state.h"
#include "formats/book.h"
#include "formats/errors.h"
#include "formats/jpeg_codec.h"
#include "formats/stream.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kWriteError = "ストリームへの書き込みエラー";
const std::string kMemoryError = "メモリストリームの拡大中にメモリが足りなくなりました";

Bytes Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Put(const fs::path& path, const std::string& text) { Put(path, Bytes(text.begin(), text.end())); }

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "reliability-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ScopedFaultPlan {
 public:
  explicit ScopedFaultPlan(FaultPlan& plan) { SetFaultPlan(&plan); }
  ~ScopedFaultPlan() { SetFaultPlan(nullptr); }
  ScopedFaultPlan(const ScopedFaultPlan&) = delete;
  ScopedFaultPlan& operator=(const ScopedFaultPlan&) = delete;
};

// The error text of run, or "" when it succeeds.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// What a clean run does, as the plan counts it.
struct CleanRun {
  int64_t write_calls = 0;
  int64_t bytes = 0;
  std::vector<int64_t> write_starts;  // bytes written before each call
};

// The faults to stage for a clean run: each write call refused, the disk
// full at and around the start and middle of each call and one byte short of
// the end, a failed flush.
struct Fault {
  std::string name;
  FaultPlan plan;
};

std::vector<Fault> WriteFaults(const CleanRun& clean) {
  std::vector<Fault> faults;
  for (int64_t k = 1; k <= clean.write_calls; ++k)
    faults.push_back({"write call " + std::to_string(k) + " refused", {.fail_write_call = k}});
  std::set<int64_t> full_at = {0, clean.bytes - 1};
  for (size_t k = 0; k < clean.write_starts.size(); ++k) {
    const int64_t start = clean.write_starts[k];
    const int64_t end = k + 1 < clean.write_starts.size() ? clean.write_starts[k + 1] : clean.bytes;
    for (int64_t n : {start - 1, start, start + 1, (start + end) / 2, end - 1})
      if (n >= 0 && n < clean.bytes) full_at.insert(n);
  }
  for (int64_t n : full_at)
    faults.push_back({"disk full after " + std::to_string(n) + " bytes", {.disk_space = n}});
  faults.push_back({"flush fails", {.fail_flush = true}});
  return faults;
}

// Learns the clean run's write calls: a run that refuses call k has written
// exactly the bytes of the calls before it.
template <typename Run>
CleanRun MeasureCleanRun(Run run) {
  CleanRun clean;
  {
    FaultPlan plan;
    ScopedFaultPlan scoped(plan);
    run();
    clean.write_calls = plan.write_calls;
    clean.bytes = plan.bytes_written;
  }
  for (int64_t k = 1; k <= clean.write_calls; ++k) {
    FaultPlan plan{.fail_write_call = k};
    ScopedFaultPlan scoped(plan);
    ErrorOf(run);
    clean.write_starts.push_back(plan.bytes_written);
  }
  return clean;
}

// Buffer limits at and just below each size to which a clean run grows its
// buffers: every growth step fails once.
std::vector<size_t> MemoryLimits(int64_t largest) {
  std::vector<size_t> limits = {0, 1};
  for (size_t size = 256; size < static_cast<size_t>(largest) * 2; size *= 2) {
    limits.push_back(size - 1);
    limits.push_back(size);
  }
  return limits;
}

Bitmap Gradient(int width, int height, uint8_t blue) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y, Rgb{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), blue});
  return b;
}

// ---- Saving a page ----------------------------------------------------------

// A composer whose page mixes imported pictures (compressed at the first
// save), a picture read from a file (written back as it is) and links.
struct ComposerSetUp {
  ComposerSetUp() : composer([](const std::string& path) {
    return Gradient(path == "bg.bmp" ? 64 : 24, path == "bg.bmp" ? 48 : 16,
                    static_cast<uint8_t>(path.size() * 20));
  }) {
    composer.ImportBackground("bg.bmp");
    composer.ImportSlot(0, "a.bmp");
    composer.ImportSlot(7, "bb.bmp");
    composer.page().Slots[9].LoadFromBytes(CompressJpeg(Gradient(8, 8, 1)));
    composer.page().Links[3] = PageLink{1, 2, 300, 400, -259, 77, 7};
  }
  Composer composer;
};

TEST(SavePageUnderFaults, KeepsTheOldFileAndSavesTheSameBytesAfterwards) {
  TempFolder folder;
  const fs::path path = folder.path() / "page.pag";
  ComposerSetUp reference;
  reference.composer.SavePage(path.string());
  const Bytes clean_bytes = Get(path);
  const CleanRun clean = MeasureCleanRun([&] { reference.composer.SavePage(path.string()); });
  ASSERT_EQ(clean.bytes, static_cast<int64_t>(clean_bytes.size()));

  const Bytes old(3000, 0x3C);
  int tried = 0;
  for (bool old_file : {true, false}) {
    for (const Fault& fault : WriteFaults(clean)) {
      SCOPED_TRACE(fault.name + (old_file ? ", over an old file" : ", no old file"));
      if (old_file) {
        Put(path, old);
      } else {
        fs::remove(path);
      }
      const std::set<std::string> before = Listing(folder.path());
      ComposerSetUp fresh;  // its pictures are compressed during the failing save
      FaultPlan plan = fault.plan;
      {
        ScopedFaultPlan scoped(plan);
        EXPECT_EQ(ErrorOf([&] { fresh.composer.SavePage(path.string()); }), kWriteError);
      }
      EXPECT_EQ(Listing(folder.path()), before);
      if (old_file) {
        EXPECT_EQ(Get(path), old);
      }
      // The page was written out whole before the file refused it: every
      // imported picture is stored now and still shows its imported bitmap;
      // the names and the current slot are the save's to keep.
      for (int slot : {0, 7}) {
        EXPECT_TRUE(fresh.composer.page().Slots[slot].IsStored()) << slot;
        EXPECT_TRUE(fresh.composer.page().Slots[slot].HasBitmap()) << slot;
      }
      EXPECT_TRUE(fresh.composer.page().Background.IsStored());
      EXPECT_EQ(fresh.composer.SlotFileNames()[7], "bb.bmp");
      EXPECT_EQ(fresh.composer.BackgroundFileName(), "bg.bmp");
      EXPECT_EQ(fresh.composer.CurrentSlot(), 0);
      fresh.composer.SavePage(path.string());
      EXPECT_EQ(Get(path), clean_bytes);
      ++tried;
    }
  }
  std::printf("%d faulty saves, the old file intact after each\n", tried);
}

TEST(SavePageUnderFaults, BuffersThatCannotGrowKeepTheOldFile) {
  TempFolder folder;
  const fs::path path = folder.path() / "page.pag";
  ComposerSetUp reference;
  reference.composer.SavePage(path.string());
  const Bytes clean_bytes = Get(path);
  const Bytes old(3000, 0x3C);
  const std::vector<size_t> limits = MemoryLimits(static_cast<int64_t>(clean_bytes.size()));
  std::printf("%zu buffer limits for a save, the old file intact after each\n", limits.size());
  for (size_t limit : limits) {
    SCOPED_TRACE("buffers limited to " + std::to_string(limit) + " bytes");
    Put(path, old);
    const std::set<std::string> before = Listing(folder.path());
    ComposerSetUp fresh;
    FaultPlan plan{.memory_limit = limit};
    std::string error;
    {
      ScopedFaultPlan scoped(plan);
      error = ErrorOf([&] { fresh.composer.SavePage(path.string()); });
    }
    // The largest buffer holds the whole file before it goes out.
    EXPECT_EQ(error, limit < clean_bytes.size() ? kMemoryError : "");
    EXPECT_EQ(Listing(folder.path()), before);
    EXPECT_EQ(Get(path), error.empty() ? clean_bytes : old);
    fresh.composer.SavePage(path.string());
    EXPECT_EQ(Get(path), clean_bytes);
  }
}

// ---- Building a book --------------------------------------------------------

// Inputs in their own folders: the content list names its pages relative to
// itself, so the build moves the current folder to the list's.
class BookFixture : public testing::Test {
 protected:
  void SetUp() override {
    start_folder_ = fs::current_path();
    root_ = folder_.path();
    fs::create_directories(root_ / "lists");
    fs::create_directories(root_ / "pages");
    Put(root_ / "title.txt", std::string("A title\r\n"));
    Put(root_ / "links.txt", std::string("\r\nfirst target\nsecond\r"));
    Put(root_ / "title.pag", Bytes(12000, 0x11));
    Put(root_ / "pages" / "one.pag", Bytes(30000, 0x22));
    Put(root_ / "pages" / "empty.pag", Bytes());
    Put(root_ / "lists" / "contents.txt",
        std::string("../pages/one.pag\r\n\r\n../pages/empty.pag\r\n../pages/one.pag\r\n"));
    fs::current_path(root_);
  }
  void TearDown() override { fs::current_path(start_folder_); }

  void Build() {
    BuildBook("title.txt", "links.txt", "title.pag", "lists/contents.txt", "book.txt");
  }
  // Builds from the root, as the user would start again.
  void BuildFromRoot() {
    fs::current_path(root_);
    Build();
  }

  TempFolder folder_;
  fs::path root_;
  fs::path start_folder_;
};

TEST_F(BookFixture, FailedWritesKeepTheOldBookAndLeaveTheFolderAtTheList) {
  BuildFromRoot();
  const Bytes clean_bytes = Get(root_ / "book.dll");
  const CleanRun clean = MeasureCleanRun([&] { BuildFromRoot(); });
  ASSERT_EQ(clean.bytes, static_cast<int64_t>(clean_bytes.size()));

  const Bytes old(5000, 0x44);
  int tried = 0;
  for (bool old_book : {true, false}) {
    for (const Fault& fault : WriteFaults(clean)) {
      SCOPED_TRACE(fault.name + (old_book ? ", over an old book" : ", no old book"));
      fs::current_path(root_);
      if (old_book) {
        Put(root_ / "book.dll", old);
      } else {
        fs::remove(root_ / "book.dll");
      }
      const std::set<std::string> before = Listing(root_);
      FaultPlan plan = fault.plan;
      {
        ScopedFaultPlan scoped(plan);
        EXPECT_EQ(ErrorOf([&] { Build(); }), kWriteError);
      }
      // Writing comes after the list was read.
      EXPECT_EQ(fs::current_path(), root_ / "lists");
      EXPECT_EQ(Listing(root_), before);
      if (old_book) {
        EXPECT_EQ(Get(root_ / "book.dll"), old);
      }
      BuildFromRoot();
      EXPECT_EQ(Get(root_ / "book.dll"), clean_bytes);
      ++tried;
    }
  }
  std::printf("%d faulty builds, the old book intact after each\n", tried);
}

TEST_F(BookFixture, StagingThatCannotGrowKeepsTheOldBook) {
  BuildFromRoot();
  const Bytes clean_bytes = Get(root_ / "book.dll");
  const Bytes old(5000, 0x44);
  const int64_t blobs = static_cast<int64_t>(clean_bytes.size()) - kBookBlobsAt;
  const std::vector<size_t> limits = MemoryLimits(blobs);
  std::printf("%zu buffer limits for a build, the old book intact after each\n", limits.size());
  for (size_t limit : limits) {
    SCOPED_TRACE("buffers limited to " + std::to_string(limit) + " bytes");
    fs::current_path(root_);
    Put(root_ / "book.dll", old);
    const std::set<std::string> before = Listing(root_);
    FaultPlan plan{.memory_limit = limit};
    std::string error;
    {
      ScopedFaultPlan scoped(plan);
      error = ErrorOf([&] { Build(); });
    }
    // The largest buffer stages every blob of the book.
    EXPECT_EQ(error, limit < static_cast<size_t>(blobs) ? kMemoryError : "");
    EXPECT_EQ(Get(root_ / "book.dll"), error.empty() ? clean_bytes : old);
    EXPECT_EQ(Listing(root_), before);
    BuildFromRoot();
    EXPECT_EQ(Get(root_ / "book.dll"), clean_bytes);
  }
}

// ---- A real disk that fills up ------------------------------------------------

// A small memory-backed disk mounted over a folder, seen by this process
// alone, and unmounted when it goes; not mounted where the process may not
// mount (not root, or confined).
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, size_t bytes) : folder_(folder) {
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(folder_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

TEST(FullDisk, SaveAndBuildFailWithTheWriteErrorAndKeepTheOldFiles) {
  TempFolder folder;
  const fs::path disk = folder.path() / "disk";
  constexpr size_t kDiskBytes = 256 * 1024;
  SmallDisk small_disk(disk, kDiskBytes);
  if (!small_disk.mounted()) GTEST_SKIP() << "this process cannot mount a small disk";
  const fs::path start_folder = fs::current_path();

  // Old files of a few bytes, then a filler that leaves less room than
  // either new file needs.
  ComposerSetUp setup;
  const fs::path page = disk / "page.pag";
  const fs::path inputs = folder.path() / "inputs";
  fs::create_directories(inputs);
  Put(inputs / "t.txt", std::string("T\r\n"));
  Put(inputs / "p.pag", Bytes(60000, 0x55));
  Put(inputs / "list.txt", std::string("p.pag\r\np.pag\r\n"));
  const std::string book_out = (disk / "book").string();
  Put(page, std::string("OLD PAGE"));
  Put(disk / "book.dll", std::string("OLD BOOK"));
  const size_t room = 8 * 1024;  // less than the fixed part of a page file
  Put(disk / "filler", Bytes(kDiskBytes - room - 2 * 4096, 0));
  const std::set<std::string> before = Listing(disk);

  EXPECT_EQ(ErrorOf([&] { setup.composer.SavePage(page.string()); }), kWriteError);
  EXPECT_EQ(ErrorOf([&] {
              BuildBook((inputs / "t.txt").string(), (inputs / "t.txt").string(),
                        (inputs / "p.pag").string(), (inputs / "list.txt").string(), book_out);
            }),
            kWriteError);
  EXPECT_EQ(Listing(disk), before);
  EXPECT_EQ(Get(page), Bytes({'O', 'L', 'D', ' ', 'P', 'A', 'G', 'E'}));
  EXPECT_EQ(Get(disk / "book.dll"), Bytes({'O', 'L', 'D', ' ', 'B', 'O', 'O', 'K'}));

  // With room again, both go through at once.
  fs::remove(disk / "filler");
  setup.composer.SavePage(page.string());
  BuildBook((inputs / "t.txt").string(), (inputs / "t.txt").string(), (inputs / "p.pag").string(),
            (inputs / "list.txt").string(), book_out);
  EXPECT_GT(Get(page).size(), 9232u);
  EXPECT_EQ(Get(disk / "book.dll").size(), size_t{40256 + 3 + 3 + 3 * 60000});
  fs::current_path(start_folder);  // the build moved to the list's folder
}

}  // namespace
}  // namespace quillane
