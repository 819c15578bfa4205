#include "formats/in_place_copy.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "formats/errors.h"
#include "formats/inode_flags.h"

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

// What a file's blocks ask of a copy written over [0, end) of it.
struct BlockMap {
  std::vector<ByteRange> gaps;  // ranges without blocks, which need new room
  int64_t copied = 0;           // bytes of blocks that the volume copies when written over
};

// The map of fd over [0, end) as the volume reports its extents; nothing
// where it reports none. Blocks shared with another file (a snapshot, a
// clone) are copied when written over, on any volume; with copies_written,
// so are all the blocks that hold data (not the merely reserved ones), as on
// a copy-on-write volume. The file is flushed first, so that every extent is
// on the disk and its sharing known.
std::optional<BlockMap> MapExtents(int fd, int64_t end, bool copies_written) {
  constexpr unsigned kExtentsPerCall = 256;
  constexpr size_t kRequestSize = sizeof(fiemap) + kExtentsPerCall * sizeof(fiemap_extent);
  const auto words = std::make_unique<uint64_t[]>(kRequestSize / sizeof(uint64_t));
  fiemap* const request = reinterpret_cast<fiemap*>(words.get());
  BlockMap map;
  int64_t mapped = 0;  // the map is complete up to here
  for (int64_t ask = 0; ask < end;) {
    std::memset(request, 0, kRequestSize);
    request->fm_start = static_cast<uint64_t>(ask);
    request->fm_length = static_cast<uint64_t>(end - ask);
    request->fm_flags = FIEMAP_FLAG_SYNC;
    request->fm_extent_count = kExtentsPerCall;
    if (::ioctl(fd, FS_IOC_FIEMAP, request) != 0) return std::nullopt;
    const unsigned count = request->fm_mapped_extents;
    if (count == 0) break;
    for (unsigned k = 0; k < count; ++k) {
      const fiemap_extent& extent = request->fm_extents[k];
      const int64_t begin = static_cast<int64_t>(extent.fe_logical);
      const int64_t stop = std::min<int64_t>(begin + int64_t(extent.fe_length), end);
      if (begin >= end) break;
      if (begin > mapped) map.gaps.push_back({mapped, begin});
      const bool copied = (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0 ||
                          (copies_written && (extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN) == 0);
      if (copied) map.copied += std::max<int64_t>(stop - std::max(begin, mapped), 0);
      mapped = std::max(mapped, stop);
    }
    const fiemap_extent& last = request->fm_extents[count - 1];
    if ((last.fe_flags & FIEMAP_EXTENT_LAST) != 0) break;
    ask = std::max<int64_t>(static_cast<int64_t>(last.fe_logical + last.fe_length), ask + 1);
  }
  if (mapped < end) map.gaps.push_back({mapped, end});
  return map;
}

// The map of fd over [0, end) from its holes as reading sees them, for a
// volume that reports no extents: nothing known to be copied.
BlockMap MapHoles(int fd, int64_t end) {
  BlockMap map;
  for (int64_t at = 0; at < end;) {
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0 || hole >= end) break;
    const off_t data = ::lseek(fd, hole, SEEK_DATA);
    const int64_t hole_end = data < 0 ? end : std::min<int64_t>(data, end);
    map.gaps.push_back({hole, hole_end});
    at = hole_end;
  }
  return map;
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

// Makes range of fd a hole, its room given back; whether the volume did.
bool Punch(int fd, const ByteRange& range) {
  return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, range.begin,
                     range.end - range.begin) == 0;
}

// One copy of a stage into its target; see CopyInPlace.
class InPlaceCopy {
 public:
  InPlaceCopy(FileStream& stage, FileStream& target)
      : stage_(stage), target_(target), size_(stage.Size()), old_size_(target.Size()) {}

  void Run() {
    try {
      if (::fstatfs(target_.fd(), &volume_) != 0 || volume_.f_bsize <= 0) throw WriteError();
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
  BlockMap MapTarget() const;
  bool Reserve(const std::vector<ByteRange>& gaps);
  void FillAhead(const std::vector<ByteRange>& gaps);
  void RoomForCopies(int64_t copied);
  void Overwrite();
  void CopyRange(int64_t begin, int64_t end);
  void CutBack();
  // The end of the volume's block that holds the content's last byte.
  int64_t ContentBlocksEnd() const {
    const int64_t block = volume_.f_bsize;
    return (size_ + block - 1) / block * block;
  }

  FileStream& stage_;
  FileStream& target_;
  const int64_t size_;
  const int64_t old_size_;
  struct statfs volume_ {};
  int64_t head_ = 0;                 // the part written over from the start
  std::vector<ByteRange> reserved_;  // gaps of the old file reserved for the content
  std::vector<ByteRange> filled_;    // holes of the old file written ahead
  bool cloning_ = false;             // a clone began; any old block may be new
  bool overwriting_ = false;         // the old bytes are being written over
  std::unique_ptr<uint8_t[]> chunk_;
};

// Puts the stage's blocks into the target, which takes no new room for the
// data; false where the volume turns that down before changing anything.
// Volumes clone only whole blocks into the middle of a longer file, so a
// stage that ends inside a block is padded to the block's end first, and the
// target is cut to the content's length after.
bool InPlaceCopy::Clone() {
  if (size_ == 0) return false;
  const int64_t padded = ContentBlocksEnd();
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

// Takes all the room that writing the content over the target needs before
// any old byte changes: for the ranges where the old file has no blocks,
// reserved, or, where the volume keeps no reservations, written ahead; and
// for the blocks that the volume copies when they are written over, checked
// against what is free.
void InPlaceCopy::TakeRoom() {
  chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kCopyChunk);
  head_ = size_;
  if (size_ == 0) return;
  const BlockMap map = MapTarget();
  if (!Reserve(map.gaps)) FillAhead(map.gaps);
  RoomForCopies(map.copied);
}

// The target's blocks over the blocks that the content reaches. A btrfs file
// without no-copy-on-write has every block that holds data copied when
// written over.
BlockMap InPlaceCopy::MapTarget() const {
  const int64_t end = ContentBlocksEnd();
  const bool copies_written = volume_.f_type == BTRFS_SUPER_MAGIC &&
                              (InodeFlagsOf(target_.fd()).value_or(0) & FS_NOCOW_FL) == 0;
  if (std::optional<BlockMap> map = MapExtents(target_.fd(), end, copies_written))
    return *std::move(map);
  return MapHoles(target_.fd(), end);
}

// Reserves the gaps without changing the target's length; false where the
// volume keeps no reservations.
bool InPlaceCopy::Reserve(const std::vector<ByteRange>& gaps) {
  for (const ByteRange& gap : gaps) {
    int reserved;
    do {
      reserved = ::fallocate(target_.fd(), FALLOC_FL_KEEP_SIZE, gap.begin, gap.end - gap.begin);
    } while (reserved != 0 && errno == EINTR);
    if (reserved == 0) {
      reserved_.push_back(gap);
      continue;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
    // A refusal may still have taken part of the gap.
    reserved_.push_back(gap);
    throw WriteError();
  }
  return true;
}

// Writes ahead the holes inside the old length that the content reaches,
// then the growth beyond the old end. Holes read as zeros, so nothing the
// old file says has changed once they are given back.
void InPlaceCopy::FillAhead(const std::vector<ByteRange>& gaps) {
  for (const ByteRange& gap : gaps) {
    const ByteRange hole{gap.begin, std::min({gap.end, old_size_, size_})};
    if (hole.begin >= hole.end) break;
    filled_.push_back(hole);
    CopyRange(hole.begin, hole.end);
  }
  if (size_ > old_size_) {
    CopyRange(old_size_, size_);
    head_ = old_size_;
  }
}

// The room for the copies that writing over copied bytes takes must be free
// now. btrfs counts data in its free room only once it is on the disk, so
// the volume is flushed first there.
void InPlaceCopy::RoomForCopies(int64_t copied) {
  if (copied == 0) return;
  if (volume_.f_type == BTRFS_SUPER_MAGIC && ::syncfs(target_.fd()) != 0) throw WriteError();
  struct statfs now;
  if (::fstatfs(target_.fd(), &now) != 0) throw WriteError();
  // The counts are in fragments, where the volume reports a size for them.
  const int64_t unit = now.f_frsize > 0 ? now.f_frsize : now.f_bsize;
  if (unit <= 0 || static_cast<int64_t>(now.f_bavail) < (copied + unit - 1) / unit)
    throw WriteError();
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
// old bytes has changed, what this copy took is given back: the gaps it
// reserved and the holes it wrote ahead, and the length it grew by; the
// rest of the file's room inside its length stays, the user's own
// reservations included. Once old bytes may have changed, the file keeps the
// length it holds.
void InPlaceCopy::CutBack() {
  const bool changed = cloning_ || (overwriting_ && target_.Position() > 0);
  struct stat now;
  const bool known = ::fstat(target_.fd(), &now) == 0;
  if (changed) {
    if (known) ::ftruncate(target_.fd(), now.st_size);
    return;
  }
  bool cut = known && now.st_size != old_size_;
  for (const ByteRange& hole : filled_)
    if (!Punch(target_.fd(), hole)) WriteZeros(target_.fd(), hole.begin, hole.end);
  // Room past the end goes with a cut to the old length, which volumes
  // make even where it changes nothing, and punching does not always take.
  for (const ByteRange& gap : reserved_) {
    if (gap.begin < old_size_) Punch(target_.fd(), {gap.begin, std::min(gap.end, old_size_)});
    cut = cut || gap.end > old_size_;
  }
  if (cut || !known) ::ftruncate(target_.fd(), old_size_);
}

}  // namespace

void CopyInPlace(FileStream& stage, FileStream& target) {
  stage.Flush();
  InPlaceCopy(stage, target).Run();
}

}  // namespace quillane
