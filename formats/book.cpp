#include "formats/book.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "formats/errors.h"
#include "formats/file_replacement.h"
#include "formats/text_lines.h"

namespace quillane {
namespace {

// Offsets and sizes are signed 32-bit words: a blob must begin before 2^31
// and be shorter than that.
constexpr int64_t kMaxPlace = std::numeric_limits<int32_t>::max();
// The most room the staging buffer takes ahead: what a book of 2^31 bytes
// would hold.
constexpr int64_t kMaxReserved = int64_t{1} << 31;

void PutWord(uint8_t* at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

// Opens an input for reading, shared with other readers only. The stream
// takes plain files only, so a pipe or a device is the open error.
FileStream OpenInput(const std::string& name) { return FileStream::Open(name, Share::kDenyWrite); }

// An input file's bytes. Inputs deny writing only, so two builds may read
// the same file while no writer of ours holds it.
MemoryStream ReadWholeFile(const std::string& name) {
  FileStream file = OpenInput(name);
  MemoryStream bytes;
  bytes.AppendFrom(file, file.Size());
  return bytes;
}

// The content list's lines that name pages; the lines past them are never
// split, so a long list costs no more than its bytes.
std::vector<std::string> ReadContentList(const std::string& name) {
  const MemoryStream bytes = ReadWholeFile(name);
  try {
    return ReadTextLines(bytes.bytes(), kMaxContentPages);
  } catch (const std::bad_alloc&) {
    throw MemoryStreamError();
  }
}

// Asks the kernel to back the pages of [data, data + length) now, with huge
// pages where it has them: where a first touch of each page is costly (a
// virtual machine that maps guest pages on demand) they cut the number of
// first touches by hundreds. Failing that (an older kernel, no memory to
// spare yet) the pages come on first use.
void Prefault([[maybe_unused]] uint8_t* data, [[maybe_unused]] size_t length) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(page - 1);
  if (end <= begin) return;
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// Makes the folder part of name the current folder, so that relative names
// read from that file resolve against its own folder. A name without one
// was found in the current folder already; a folder that cannot be entered
// leaves the current folder as it was.
void EnterFolderOf(const std::string& name) {
  const std::string folder = FolderPart(name);
  if (folder.empty()) return;
  [[maybe_unused]] const int failed = ::chdir(folder.c_str());
}

// The header and directory, kept in memory and written in one piece ahead of
// the blobs, plus the staged blobs themselves.
class BookAssembly {
 public:
  BookAssembly() {
    std::fill(head_.begin(), head_.begin() + kBookHeaderSize, uint8_t{0});
    // Every slot starts as the empty Extent (-1, -1).
    std::fill(head_.begin() + kBookDirectoryAt, head_.end(), uint8_t{0xFF});
  }

  // Stages the file rewritten as text lines, straight from its bytes: a
  // text of many short lines is never held as that many strings.
  void AddText(int slot, const std::string& name) {
    const MemoryStream bytes = ReadWholeFile(name);
    const int64_t length = RewrittenTextLinesSize(bytes.bytes());
    const int32_t offset = PlaceBlob(length);
    RewriteTextLines(bytes.bytes(), staged_);
    SetExtent(slot, {offset, static_cast<int32_t>(length)});
  }

  // Copies the file byte for byte, straight from the file into the staging
  // buffer.
  void AddFile(int slot, const std::string& name) {
    FileStream file = OpenInput(name);
    const int64_t length = file.Size();
    const int32_t offset = PlaceBlob(length);
    staged_.AppendFrom(file, length);
    SetExtent(slot, {offset, static_cast<int32_t>(length)});
  }

  // A hint only: when the room cannot be had now, appending grows the
  // buffer as it goes and reports its own failure at the blob that fails.
  // The room is touched up front in one call: faulting it in page by page
  // while the files are read costs more than reading them. Inputs that add
  // up past kMaxReserved get no room ahead: such a build stops at the blob
  // that lies past what the format can place, and gigabytes taken and
  // touched first would be spent for nothing.
  void ReserveMore(int64_t bytes) {
    const int64_t wanted = staged_.Size() + bytes;
    if (wanted > kMaxReserved) return;
    try {
      staged_.Reserve(static_cast<size_t>(wanted));
    } catch (const MemoryStreamError&) {
      return;
    }
    Prefault(staged_.data() + staged_.Size(), static_cast<size_t>(wanted - staged_.Size()));
  }

  void WriteTo(Stream& out) const {
    out.WriteBuffer(head_);
    out.WriteBuffer(staged_.bytes());
  }

 private:
  // Where a blob of length bytes begins; WriteError when the format cannot
  // hold it, checked before anything is read or staged.
  int32_t PlaceBlob(int64_t length) const {
    const int64_t offset = kBookBlobsAt + staged_.Size();
    if (offset > kMaxPlace || length > kMaxPlace) throw WriteError();
    return static_cast<int32_t>(offset);
  }

  void SetExtent(int slot, Extent extent) {
    uint8_t* at = head_.data() + ExtentOffsetOfSlot(slot);
    PutWord(at, extent.offset);
    PutWord(at + 4, extent.size);
  }

  std::array<uint8_t, kBookBlobsAt> head_;
  MemoryStream staged_;
};

// The sizes of the content pages that the build will copy.
int64_t SizeOfExistingFiles(const std::vector<std::string>& names, size_t count) {
  int64_t total = 0;
  for (size_t k = 0; k < count; ++k) {
    struct stat st;
    if (::stat(names[k].c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

}  // namespace

Extent ReadBookExtent(Stream& book, int slot) {
  if (slot < 0 || slot >= kBookSlotCount) throw ReadError();
  book.Seek(ExtentOffsetOfSlot(slot));
  Extent extent;
  extent.offset = book.ReadInt32();
  extent.size = book.ReadInt32();
  return extent;
}

Extent ReadPageExtent(Stream& book, int page) {
  if (page < 0 || page >= kBookPageCount) throw ReadError();
  return ReadBookExtent(book, PageSlot(page));
}

void ReadBookBlob(Stream& book, Extent extent, MemoryStream& buffer) {
  buffer.Clear();
  if (extent.offset < 0 || extent.size < 0 ||
      int64_t{extent.offset} + extent.size > book.Size())
    throw ReadError();
  book.Seek(extent.offset);
  buffer.AppendFrom(book, extent.size);
  buffer.Seek(0);
}

std::vector<std::string> ReadBookText(Stream& book, int slot, MemoryStream& buffer,
                                      size_t max_lines) {
  ReadBookBlob(book, ReadBookExtent(book, slot), buffer);
  try {
    return ReadTextLines(buffer.bytes(), max_lines);
  } catch (const std::bad_alloc&) {
    throw MemoryStreamError();
  }
}

std::string FolderPart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string BookName(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t component = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < component) return name + ".dll";
  return name.substr(0, dot) + ".dll";
}

void BuildBook(const std::string& title_text, const std::string& link_list,
               const std::string& title_page, const std::string& content_list,
               const std::string& output) {
  const std::string book_name = BookName(output);
  // The replacement holds the book's folder, so the book lands beside the
  // name given even after the build moves the current folder; a pipe or a
  // device under that name is the create error.
  FileReplacement book(book_name);
  BookAssembly assembly;
  assembly.AddText(kTitleTextSlot, title_text);
  assembly.AddText(kLinkListSlot, link_list);
  assembly.AddFile(kTitlePageSlot, title_page);

  const std::vector<std::string> names = ReadContentList(content_list);
  EnterFolderOf(content_list);

  const size_t count = names.size();
  assembly.ReserveMore(SizeOfExistingFiles(names, count));
  for (size_t k = 0; k < count; ++k) {
    // A blank line, a missing file or a folder keeps the empty Extent. The
    // book is held while it is built, so a line naming it fails as a line
    // naming any held file; while it is new, it is not there to hold.
    if (IsExistingFile(names[k]))
      assembly.AddFile(PageSlot(static_cast<int>(k) + 1), names[k]);
    else if (book.Writes(names[k]))
      throw FileOpenError(names[k]);
  }
  assembly.WriteTo(book.stream());
  book.Commit();
}

}  // namespace quillane
