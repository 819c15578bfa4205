// Byte streams: files and growable memory buffers, with little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>

namespace quillane {

// A positioned byte stream. Read and Write move as many bytes as they can;
// the checked forms below turn a short move into the platform's error.
class Stream {
 public:
  virtual ~Stream() = default;

  virtual size_t Read(void* data, size_t count) = 0;
  virtual size_t Write(const void* data, size_t count) = 0;
  // Moves to an absolute position; a position past the end reads nothing.
  virtual void Seek(int64_t position) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;

  // ReadError unless all count bytes arrive.
  void ReadBuffer(void* data, size_t count);
  // WriteError unless all count bytes are taken.
  void WriteBuffer(const void* data, size_t count);
  void WriteBuffer(std::span<const uint8_t> bytes) { WriteBuffer(bytes.data(), bytes.size()); }

  // Signed 32-bit little-endian words.
  int32_t ReadInt32();
  void WriteInt32(int32_t value);

  // Bytes left between the position and the end (0 when past the end).
  int64_t Remaining() const;
};

// A growable buffer in memory. Growth that fails, or that would pass the
// limit given at construction, raises MemoryStreamError.
class MemoryStream final : public Stream {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max() / 2;

  explicit MemoryStream(size_t limit = kNoLimit) : limit_(limit) {}
  ~MemoryStream() override;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  MemoryStream(MemoryStream&& other) noexcept;
  MemoryStream& operator=(MemoryStream&& other) noexcept;

  size_t Read(void* data, size_t count) override;
  size_t Write(const void* data, size_t count) override;
  void Seek(int64_t position) override;
  int64_t Position() const override { return static_cast<int64_t>(position_); }
  int64_t Size() const override { return static_cast<int64_t>(size_); }

  // Size and position 0; the memory is kept for reuse.
  void Clear();
  // Makes room for capacity bytes without changing the size.
  void Reserve(size_t capacity);
  // Grows (with unspecified contents) or shrinks the data; the position stays.
  void SetSize(size_t size);
  // Copies exactly count bytes from source's position onto the end of this
  // buffer: ReadError when source has fewer, checked before growing.
  void AppendFrom(Stream& source, int64_t count);

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  void Grow(size_t needed);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t position_ = 0;
  size_t limit_;
};

// How a file is shared with other openers among our programs. Both forms
// are advisory locks that every open of ours takes.
enum class Share {
  kDenyAll,    // no other opener at all
  kDenyWrite,  // other readers that deny writing only
};

// Takes our advisory lock on fd without waiting; false when another opener
// holds it against this sharing.
bool TakeLock(int fd, Share share);

// A file opened for reading, or created for writing. Closed on destruction.
class FileStream final : public Stream {
 public:
  // FileOpenError when the file is missing, is a folder, cannot be read, or
  // another opener holds it against this sharing.
  static FileStream Open(const std::string& path, Share share = Share::kDenyAll);
  // Creates path, replacing an existing file, held against all other openers.
  // FileCreateError when it cannot be made or another opener holds it.
  static FileStream Create(const std::string& path);

  ~FileStream() override;
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  size_t Read(void* data, size_t count) override;
  size_t Write(const void* data, size_t count) override;
  void Seek(int64_t position) override;
  int64_t Position() const override { return position_; }
  int64_t Size() const override;

  // Forces written data to the disk; WriteError when it cannot.
  void Flush();
  void Close();
  int fd() const { return fd_; }

 private:
  friend class FileReplacement;
  explicit FileStream(int fd) : fd_(fd) {}

  int fd_ = -1;
  int64_t position_ = 0;
};

// True when path names an existing file that is not a folder.
bool IsExistingFile(const std::string& path);

// A test hook: failures planned for every FileStream and MemoryStream of the
// process, so that tests can make a write fail at a chosen call, the disk
// fill up at a chosen byte, a flush fail, or a buffer run out of memory, and
// another writer act in the moment between a replacement's open of a file
// and its lock on it. Inert unless a plan is set; the counters record what
// happened meanwhile.
struct FaultPlan {
  int64_t fail_write_call = 0;  // the n-th FileStream::Write (from 1) takes nothing; 0: none
  int64_t disk_space = -1;      // bytes all FileStream writes may take in all; -1: no limit
  bool fail_flush = false;      // FileStream::Flush raises WriteError
  size_t memory_limit = std::numeric_limits<size_t>::max();  // largest MemoryStream block
  size_t largest_block = 0;   // the largest MemoryStream block asked for
  // Run by a FileReplacement once it has opened the file under the name and
  // before it locks it.
  std::function<void()> target_opened = {};

  int64_t write_calls = 0;    // FileStream::Write calls seen
  int64_t bytes_written = 0;  // bytes those calls took
};

// Sets the plan that streams consult (nullptr: none). The caller keeps the
// plan alive while it is set.
void SetFaultPlan(FaultPlan* plan);
// The plan set, or nullptr.
FaultPlan* CurrentFaultPlan();

}  // namespace quillane
