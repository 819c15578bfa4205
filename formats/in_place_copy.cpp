#include "formats/in_place_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "formats/errors.h"

namespace quillane {
namespace {

// Bytes moved per write when the stage is copied into the target.
constexpr size_t kCopyChunk = size_t{1} << 20;

struct ByteRange {
  int64_t begin;
  int64_t end;
};

// Whether a clone that failed with error was turned down before the volume
// changed anything: no clones here, another volume, a file that may not
// share blocks with the stage (one of them without copy-on-write), a range
// the volume does not take.
bool RefusedUntouched(int error) {
  switch (error) {
    case EOPNOTSUPP:
    case ENOTTY:
    case ENOSYS:
    case EXDEV:
    case EINVAL:
    case EBADF:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
      return true;
    default:
      return false;
  }
}

// The holes of fd inside [0, end), as the volume reports them; none where
// it reports none.
std::vector<ByteRange> HolesWithin(int fd, int64_t end) {
  std::vector<ByteRange> holes;
  for (int64_t at = 0; at < end;) {
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0 || hole >= end) break;
    const off_t data = ::lseek(fd, hole, SEEK_DATA);
    const int64_t hole_end = data < 0 ? end : std::min<int64_t>(data, end);
    holes.push_back({hole, hole_end});
    at = hole_end;
  }
  return holes;
}

// Zeros over [begin, end) of fd, as far as the volume takes them.
void WriteZeros(int fd, int64_t begin, int64_t end) {
  static constexpr uint8_t kZeros[65536] = {};
  while (begin < end) {
    const ssize_t n =
        ::pwrite(fd, kZeros, static_cast<size_t>(std::min<int64_t>(end - begin, sizeof kZeros)),
                 begin);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    begin += n;
  }
}

// One copy of a stage into its target; see CopyInPlace.
class InPlaceCopy {
 public:
  InPlaceCopy(FileStream& stage, FileStream& target)
      : stage_(stage), target_(target), size_(stage.Size()), old_size_(target.Size()) {}

  void Run() {
    try {
      if (!Clone()) {
        TakeRoom();
        Overwrite();
      }
      target_.Flush();
    } catch (...) {
      CutBack();
      throw;
    }
  }

 private:
  bool Clone();
  void TakeRoom();
  void FillAhead();
  void Overwrite();
  void CopyRange(int64_t begin, int64_t end);
  void CutBack();

  FileStream& stage_;
  FileStream& target_;
  const int64_t size_;
  const int64_t old_size_;
  int64_t head_ = 0;               // the part written over from the start
  std::vector<ByteRange> filled_;  // holes of the old file written ahead
  bool cloning_ = false;           // a clone began; any old block may be new
  bool overwriting_ = false;       // the old bytes are being written over
  std::unique_ptr<uint8_t[]> chunk_;
};

// Puts the stage's blocks into the target, which takes no new room for the
// data; false where the volume turns that down before changing anything.
// Volumes clone only whole blocks into the middle of a longer file, so a
// stage that ends inside a block is padded to the block's end first, and the
// target is cut to the content's length after.
bool InPlaceCopy::Clone() {
  struct statfs volume;
  if (size_ == 0 || ::fstatfs(target_.fd(), &volume) != 0 || volume.f_bsize <= 0) return false;
  const int64_t block = volume.f_bsize;
  const int64_t padded = (size_ + block - 1) / block * block;
  if (padded != size_ && ::ftruncate(stage_.fd(), padded) != 0) return false;
  cloning_ = true;
  if (::ioctl(target_.fd(), FICLONE, stage_.fd()) != 0) {
    if (!RefusedUntouched(errno)) throw WriteError();
    cloning_ = false;
    return false;
  }
  if (::ftruncate(target_.fd(), size_) != 0) throw WriteError();
  return true;
}

// Takes the room that the content needs in the target without changing its
// length: reserved, or, where the volume keeps no reservations, by writing
// ahead what the new content puts where the old file has no blocks.
void InPlaceCopy::TakeRoom() {
  chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kCopyChunk);
  head_ = size_;
  if (size_ == 0) return;
  int reserved;
  do {
    reserved = ::fallocate(target_.fd(), FALLOC_FL_KEEP_SIZE, 0, size_);
  } while (reserved != 0 && errno == EINTR);
  if (reserved == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS) throw WriteError();
  FillAhead();
}

// The holes inside the old length that the content reaches, then the growth
// beyond the old end. Holes read as zeros, so nothing the old file says has
// changed once they are given back.
void InPlaceCopy::FillAhead() {
  for (const ByteRange& hole : HolesWithin(target_.fd(), old_size_)) {
    if (hole.begin >= size_) break;
    filled_.push_back(hole);
    CopyRange(hole.begin, std::min(hole.end, size_));
  }
  if (size_ > old_size_) {
    CopyRange(old_size_, size_);
    head_ = old_size_;
  }
}

void InPlaceCopy::Overwrite() {
  overwriting_ = true;
  CopyRange(0, head_);
  if (::ftruncate(target_.fd(), size_) != 0) throw WriteError();
}

// Copies the stage's bytes [begin, end) to the same place in the target.
void InPlaceCopy::CopyRange(int64_t begin, int64_t end) {
  stage_.Seek(begin);
  target_.Seek(begin);
  while (begin < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - begin, kCopyChunk));
    if (stage_.Read(chunk_.get(), n) != n) throw WriteError();
    target_.WriteBuffer(chunk_.get(), n);
    begin += static_cast<int64_t>(n);
  }
}

// After a failure no room stays taken past the file's end. While none of its
// old bytes has changed, the holes written ahead are given back (punched
// again, or else zeroed where they were written) and the file is cut to its
// old length; else it keeps the length it holds.
void InPlaceCopy::CutBack() {
  const bool changed = cloning_ || (overwriting_ && target_.Position() > 0);
  if (changed) {
    struct stat now;
    if (::fstat(target_.fd(), &now) == 0) ::ftruncate(target_.fd(), now.st_size);
    return;
  }
  for (const ByteRange& hole : filled_) {
    if (::fallocate(target_.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole.begin,
                    hole.end - hole.begin) != 0)
      WriteZeros(target_.fd(), hole.begin, std::min(hole.end, size_));
  }
  ::ftruncate(target_.fd(), old_size_);
}

}  // namespace

void CopyInPlace(FileStream& stage, FileStream& target) {
  stage.Flush();
  InPlaceCopy(stage, target).Run();
}

}  // namespace quillane
