// Binding a book of 4999 content pages of 100 KiB each, the files in the
// page cache, against reading them into ready memory and writing it once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/fixtures.h"
#include "bench/floors.h"
#include "formats/book.h"

namespace quillane::bench {
namespace {

namespace fs = std::filesystem;

// Size of the title page and every content page file; PageFileContent fills exactly this many
// bytes, 102400.
constexpr size_t kPageFileSize = 100 * 1024;
constexpr size_t kMiB = 1024 * 1024;

// Paths and sizes fixed at first use: files gives the order in which the floor lays inputs out,
// and the two sizes set the memory limit and the floor's buffer.
struct BookInputs {
  std::string folder;
  std::string title_text, link_list, title_page, content_list, output, floor_output;
  // Every input in the order the book holds it.
  std::vector<std::string> files;
  // kBookBlobsAt plus the size of every entry of files; the contents list is not counted.
  size_t book_size = 0;
  size_t largest_input = 0;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  WriteFileOrDie(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Page-like bytes: what a page holds does not matter to binding.
std::string PageFileContent(uint32_t seed) {
  std::string bytes(kPageFileSize, '\0');
  // A xorshift32 state; the added 1 keeps seed 0 from starting at zero, where xorshift would stay
  // forever.
  uint32_t x = seed * 2654435761u + 1u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte takes the low eight bits of the state after one step.
    c = static_cast<char>(x);
  }
  return bytes;
}

// Makes the inputs once; later runs find them in place (and in the page
// cache, after the first read).
const BookInputs& Inputs() {
  // A function-local static, so setup runs once per process and concurrent first calls wait for
  // it.
  static const BookInputs inputs = [] {
    BookInputs in;
    const fs::path folder = DataFolder("book");
    fs::create_directories(folder / "pages");
    in.folder = folder.string();
    in.title_text = (folder / "title.txt").string();
    in.link_list = (folder / "links.txt").string();
    in.title_page = (folder / "pages" / "title.pag").string();
    in.content_list = (folder / "contents.txt").string();
    in.output = (folder / "book").string();
    in.floor_output = (folder / "floor.out").string();
    const fs::path ready = folder / "ready";
    // The marker is written only after every input and the contents list, so a setup cut short
    // leaves no marker and the next run writes everything again.
    const bool made = fs::exists(ready);
    if (!made) {
      WriteFile(in.title_text, "A bound book\r\n");
      WriteFile(in.link_list, "\r\nreadme.txt\r\n");
      WriteFile(in.title_page, PageFileContent(0));
    }
    // Paths are listed even when the files already exist, in the order title text, link list,
    // title page, then content pages from 1 upward.
    in.files = {in.title_text, in.link_list, in.title_page};
    std::string list;
    for (int p = 1; p <= kMaxContentPages; ++p) {
      // For p = 7 the path is pages/7.pag and the contents list gains the line "pages/7.pag\r\n".
      const std::string name = "pages/" + std::to_string(p) + ".pag";
      list += name + "\r\n";
      in.files.push_back((folder / name).string());
      if (!made) WriteFile(in.files.back(), PageFileContent(static_cast<uint32_t>(p)));
    }
    if (!made) {
      WriteFile(in.content_list, list);
      WriteFile(ready.string(), "");
    }
    in.book_size = kBookBlobsAt;
    for (const std::string& f : in.files) {
      const size_t size = fs::file_size(f);
      in.book_size += size;
      in.largest_input = std::max(in.largest_input, size);
    }
    // The contents list is read by the bind but not laid into the book, so it counts only toward
    // the largest input.
    in.largest_input = std::max<size_t>(in.largest_input, fs::file_size(in.content_list));
    return in;
  }();
  return inputs;
}

void Bind(const BookInputs& in) {
  BuildBook(in.title_text, in.link_list, in.title_page, in.content_list, in.output);
}

// Finds the first line of /proc/self/status starting with field and parses the number after it;
// atol skips the spaces and stops at the kB unit. Returns -1 when no line matches.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  return -1;
}

// The build's own peak: a child process binds once, and the high-water mark
// of its resident memory above what it started with is the answer (in KiB,
// or -1 when it cannot be told).
long BindPeakKiB(const BookInputs& in) {
  int pipe_fds[2];
  // The bind runs in a forked child so its high-water mark belongs to this one bind; subtracting
  // the resident size taken just before removes what the child started with.
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    long peak = -1;
    const long before = StatusKiB("VmRSS:");
    try {
      // An exception from the bind is swallowed and leaves peak at -1.
      Bind(in);
      const long high = StatusKiB("VmHWM:");
      if (before >= 0 && high >= 0) peak = high - before;
    } catch (...) {
    }
    // The peak goes over the pipe as the raw bytes of a long; if the write fails, the parent's
    // read comes up short and it reports -1.
    [[maybe_unused]] const ssize_t sent = ::write(pipe_fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long peak = -1;
  // The parent has closed its write end, so a child that dies without writing gives end of file
  // here and a peak of -1; a failed fork gives -1 too.
  if (child < 0 || ::read(pipe_fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(pipe_fds[0]);
  // Reaps the child so it leaves no zombie.
  if (child > 0) ::waitpid(child, nullptr, 0);
  return peak;
}

void NotePeakMemory(const BookInputs& in) {
  const long peak_kib = BindPeakKiB(in);
  // The limit in MiB is the book, the largest input and 64 more: a 500 MiB book with a 0.1 MiB
  // largest input gives 564.1.
  const double limit = (in.book_size + in.largest_input) / double(kMiB) + 64;
  char text[200];
  if (peak_kib < 0) {
    std::snprintf(text, sizeof text, "bind a book: peak memory could not be measured");
  } else {
    const double peak = peak_kib / 1024.0;
    std::snprintf(text, sizeof text,
                  "bind a book: peak memory %.1f MiB, limit %.1f MiB (book %.1f + largest input "
                  "%.2f + 64): %s",
                  peak, limit, in.book_size / double(kMiB), in.largest_input / double(kMiB),
                  peak <= limit ? "met" : "MISSED");
  }
  AddNote(text);
}

void BindBook(benchmark::State& state) {
  const BookInputs& in = Inputs();
  // Measured on the first call only; later repetitions skip the fork.
  static bool peak_noted = false;
  if (!peak_noted) {
    peak_noted = true;
    NotePeakMemory(in);
  }
  for (auto _ : state) Bind(in);
}

// Reads exactly size bytes with pread at growing offsets, continuing after short reads; an error
// or early end of file stops the loop, and the size check then ends the process.
void ReadWhole(const std::string& path, uint8_t* at, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t done = 0;
  while (fd >= 0 && done < size) {
    const ssize_t n = ::pread(fd, at + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (done != size) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
}

// Creates or truncates the file, loops over partial writes and fsyncs, so each timed write
// includes flushing to storage; any failure ends the process.
void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  size_t done = 0;
  while (fd >= 0 && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (fd < 0 || done != size || ::fsync(fd) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

void BindBookFloor(benchmark::State& state) {
  const BookInputs& in = Inputs();
  std::vector<size_t> sizes;
  // Sizes are taken once, outside the timed loop.
  for (const std::string& f : in.files) sizes.push_back(fs::file_size(f));
  TouchedBuffer book(in.book_size);
  for (auto _ : state) {
    // Inputs go back to back from kBookBlobsAt; the bytes below keep the buffer's fill of ones,
    // and at ends equal to book_size while the files keep their sizes.
    size_t at = kBookBlobsAt;
    for (size_t i = 0; i < in.files.size(); ++i) {
      ReadWhole(in.files[i], book.data() + at, sizes[i]);
      at += sizes[i];
    }
    WriteWhole(in.floor_output, book.data(), at);
  }
}

}  // namespace

void RegisterBookCases(const RunMode& mode) {
  // One iteration per repetition, five repetitions in a full run; a quick run still does two
  // iterations once.
  const Repeats slow{.iterations = 1, .repetitions = 5};
  AddBenchmark(mode, "bind_book", BindBook, slow);
  AddBenchmark(mode, "bind_book_floor", BindBookFloor, slow);
  // Met when the bind's median is at most 1.5 times the floor's.
  AddRow({"bind a book", "bind_book", "bind_book_floor", 1.5, {}});
}

}  // namespace quillane::bench
