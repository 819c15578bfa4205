/*
 * Stream builds exact-count reads and writes and little-endian 32-bit words on each subclass's
 * Read and Write, which report short counts instead of throwing. MemoryStream keeps a malloc'd
 * buffer that grows by doubling up to limit_. FileStream reads and writes at its own position with
 * pread and pwrite, under a flock taken when it is opened or created. When a FaultPlan is set, it
 * can cap memory growth, fail a chosen write call or flush, and cap disk space.
 */
#include "formats/stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "formats/errors.h"

namespace quillane {

namespace {
// Null in normal running; the plan is not owned here.
FaultPlan* fault_plan = nullptr;
}  // namespace

void SetFaultPlan(FaultPlan* plan) { fault_plan = plan; }

FaultPlan* CurrentFaultPlan() { return fault_plan; }

// ---- Stream ----------------------------------------------------------------

void Stream::ReadBuffer(void* data, size_t count) {
  if (Read(data, count) != count) throw ReadError();
}

void Stream::WriteBuffer(const void* data, size_t count) {
  if (Write(data, count) != count) throw WriteError();
}

int32_t Stream::ReadInt32() {
  uint8_t b[4];
  ReadBuffer(b, sizeof b);
  // b[0] is the lowest byte: 10 08 00 00 gives 0x0810, which is 2064.
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                              uint32_t{b[3]} << 24);
}

void Stream::WriteInt32(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  WriteBuffer(b, sizeof b);
}

// Clamped at 0 because Seek may move past the end.
int64_t Stream::Remaining() const { return std::max<int64_t>(0, Size() - Position()); }

// ---- MemoryStream ----------------------------------------------------------

MemoryStream::~MemoryStream() { std::free(data_); }

MemoryStream::MemoryStream(MemoryStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      limit_(other.limit_) {}

MemoryStream& MemoryStream::operator=(MemoryStream&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    position_ = std::exchange(other.position_, 0);
    limit_ = other.limit_;
  }
  return *this;
}

size_t MemoryStream::Read(void* data, size_t count) {
  if (position_ >= size_) return 0;
  const size_t n = std::min(count, size_ - position_);
  if (n > 0) std::memcpy(data, data_ + position_, n);
  position_ += n;
  return n;
}

size_t MemoryStream::Write(const void* data, size_t count) {
  if (count == 0) return 0;
  // Written as two comparisons so that position_ + count cannot overflow.
  if (count > limit_ || position_ > limit_ - count) throw MemoryStreamError();
  const size_t end = position_ + count;
  if (end > capacity_) Grow(end);
  // A write after a Seek past the end fills the gap with zeros, so those bytes read back as 0.
  if (position_ > size_) std::memset(data_ + size_, 0, position_ - size_);
  std::memcpy(data_ + position_, data, count);
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

void MemoryStream::Seek(int64_t position) {
  // Negative positions clamp to 0; positions past the end are allowed.
  position_ = static_cast<size_t>(std::max<int64_t>(0, position));
}

// The buffer and its capacity are kept for reuse.
void MemoryStream::Clear() {
  size_ = 0;
  position_ = 0;
}

void MemoryStream::Reserve(size_t capacity) {
  if (capacity > capacity_) Grow(capacity);
}

void MemoryStream::SetSize(size_t size) {
  if (size > capacity_) Grow(size);
  size_ = size;
}

// Reads straight into the buffer's tail; on success the position ends at the new end.
void MemoryStream::AppendFrom(Stream& source, int64_t count) {
  if (count < 0 || count > source.Remaining()) throw ReadError();
  const auto n = static_cast<size_t>(count);
  if (n > limit_ || size_ > limit_ - n) throw MemoryStreamError();
  if (size_ + n > capacity_) Grow(size_ + n);
  source.ReadBuffer(data_ + size_, n);
  size_ += n;
  position_ = size_;
}

void MemoryStream::Grow(size_t needed) {
  if (needed > limit_) throw MemoryStreamError();
  if (fault_plan != nullptr) {
    // Records the largest request even when it is within the plan's limit.
    fault_plan->largest_block = std::max(fault_plan->largest_block, needed);
    if (needed > fault_plan->memory_limit) throw MemoryStreamError();
  }
  // Doubling keeps appends linear; realloc of large blocks remaps pages
  // instead of copying them.
  size_t capacity = std::max<size_t>(needed, 256);
  // Doubling applies only while it cannot pass limit_, and the first block is at least 256 bytes:
  // with capacity 1000 and 1001 needed, the buffer becomes 2000.
  if (capacity_ <= limit_ / 2) capacity = std::max(capacity, capacity_ * 2);
  capacity = std::min(capacity, limit_);
  void* grown = std::realloc(data_, capacity);
  // On failure realloc leaves the old block in place, so data_ and capacity_ stay valid.
  if (grown == nullptr) throw MemoryStreamError();
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
}

// ---- FileStream ------------------------------------------------------------

bool TakeLock(int fd, Share share) {
  // kDenyAll takes an exclusive lock and any other share a shared one; LOCK_NB makes a held lock
  // fail at once, and only an interruption is retried.
  const int kind = share == Share::kDenyAll ? LOCK_EX : LOCK_SH;
  int rc;
  do {
    rc = ::flock(fd, kind | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

namespace {

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

FileStream FileStream::Open(const std::string& path, Share share) {
  // Without O_NONBLOCK a pipe would hold the open until a writer comes;
  // only plain files are taken, so no device can feed endless bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileOpenError(path);
  struct stat st;
  // A non-regular file or a lock held elsewhere gives the same FileOpenError as a missing file,
  // after the descriptor is closed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !TakeLock(fd, share)) {
    CloseQuietly(fd);
    throw FileOpenError(path);
  }
  return FileStream(fd);
}

FileStream FileStream::Create(const std::string& path) {
  // Truncate only once the lock is ours, so a held file is never emptied.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw FileCreateError(path);
  if (!TakeLock(fd, Share::kDenyAll) || ::ftruncate(fd, 0) != 0) {
    CloseQuietly(fd);
    throw FileCreateError(path);
  }
  return FileStream(fd);
}

FileStream::~FileStream() { Close(); }

FileStream::FileStream(FileStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), position_(std::exchange(other.position_, 0)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    position_ = std::exchange(other.position_, 0);
  }
  return *this;
}

size_t FileStream::Read(void* data, size_t count) {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    // pread leaves the descriptor's own offset alone. The loop finishes partial reads and stops at
    // end of file or on an error, returning what it got.
    const ssize_t n = ::pread(fd_, out + done, count - done, position_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    position_ += n;
  }
  return done;
}

size_t FileStream::Write(const void* data, size_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  if (fault_plan != nullptr) {
    // write_calls counts every call; the chosen call writes nothing, and WriteBuffer turns that
    // into WriteError.
    if (++fault_plan->write_calls == fault_plan->fail_write_call) return 0;
    // A negative disk_space disables the cap. With 100 bytes of space, 90 already written and 50
    // asked, only 10 are written.
    if (fault_plan->disk_space >= 0)
      count = static_cast<size_t>(std::min<int64_t>(
          static_cast<int64_t>(count),
          std::max<int64_t>(0, fault_plan->disk_space - fault_plan->bytes_written)));
  }
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, in + done, count - done, position_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    position_ += n;
  }
  if (fault_plan != nullptr) fault_plan->bytes_written += static_cast<int64_t>(done);
  return done;
}

void FileStream::Seek(int64_t position) { position_ = std::max<int64_t>(0, position); }

int64_t FileStream::Size() const {
  struct stat st;
  // Taken from fstat each time, so it includes every write made so far.
  if (::fstat(fd_, &st) != 0) throw ReadError();
  return st.st_size;
}

void FileStream::Flush() {
  if (fault_plan != nullptr && fault_plan->fail_flush) throw WriteError();
  if (::fsync(fd_) != 0) throw WriteError();
}

void FileStream::Close() {
  // fd_ becomes -1, so a second Close, or the destructor after Close, does nothing.
  CloseQuietly(std::exchange(fd_, -1));
}

bool IsExistingFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder; anything else that exists counts
  // as a file.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace quillane
