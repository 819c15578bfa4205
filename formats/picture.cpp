/*
 * Keeps a page picture as an imported bitmap or a stored JPEG stream: SaveToStream compresses on
 * first save, and Image decodes on first call. The palette flag, the decode budget and the running
 * total of decoded bytes are shared by all pictures. Each picture records its own charge in
 * decoded_bytes_ and hands it back through ReleaseDecoded when it is dropped, moved over or
 * destroyed. LoadFromStream and LoadFromCopy both end in LoadFromBytes, which clears the picture
 * through DropAll and reads only the header.
 */
#include "formats/picture.h"

#include <new>
#include <utility>

#include "formats/errors.h"
#include "formats/jpeg_codec.h"

namespace quillane {
namespace {
bool palette_display = false;
// LoadFromCopy reuses a buffer whose capacity is at least the new stream and at most twice it plus
// this slack; for a 10000-byte stream that is a capacity from 10000 to 24096.
constexpr size_t kReusedSlack = 4096;
int64_t decode_budget = Picture::kDefaultDecodeBudget;
// The sum of decoded_bytes_ over every live picture, checked against decode_budget in Image.
int64_t decoded_total = 0;
}  // namespace

void Picture::SetPaletteDisplay(bool on) { palette_display = on; }
bool Picture::PaletteDisplay() { return palette_display; }
void Picture::SetDecodeBudget(int64_t bytes) { decode_budget = bytes; }
int64_t Picture::DecodedBytes() { return decoded_total; }

Picture::~Picture() { ReleaseDecoded(); }

// The source's charge is exchanged to 0 before its DropAll, so its ReleaseDecoded subtracts
// nothing and decoded_total is unchanged by the move.
Picture::Picture(Picture&& other) noexcept
    : stored_(other.stored_),
      jpeg_(std::move(other.jpeg_)),
      header_width_(other.header_width_),
      header_height_(other.header_height_),
      has_bitmap_(other.has_bitmap_),
      bitmap_(std::move(other.bitmap_)),
      decoded_bytes_(std::exchange(other.decoded_bytes_, 0)) {
  other.DropAll();
}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    // This picture's own charge must leave the total before it takes the other's, or it would stay
    // counted with no picture to release it.
    ReleaseDecoded();
    stored_ = other.stored_;
    jpeg_ = std::move(other.jpeg_);
    header_width_ = other.header_width_;
    header_height_ = other.header_height_;
    has_bitmap_ = other.has_bitmap_;
    bitmap_ = std::move(other.bitmap_);
    decoded_bytes_ = std::exchange(other.decoded_bytes_, 0);
    other.DropAll();
  }
  return *this;
}

void Picture::ReleaseDecoded() {
  decoded_total -= decoded_bytes_;
  decoded_bytes_ = 0;
}

bool Picture::Empty() const { return !stored_ && (!has_bitmap_ || bitmap_.IsEmpty()); }

void Picture::DropAll() {
  ReleaseDecoded();
  stored_ = false;
  jpeg_.clear();
  jpeg_.shrink_to_fit();
  header_width_ = header_height_ = 0;
  has_bitmap_ = false;
  bitmap_ = Bitmap();
}

void Picture::Assign(Bitmap bitmap) {
  DropAll();
  bitmap_ = std::move(bitmap);
  has_bitmap_ = true;
}

// After the first save the bitmap is still held, so Image returns it without decoding and Width
// and Height keep using the bitmap.
void Picture::SaveToStream(Stream& out) {
  if (!stored_) {
    jpeg_ = CompressJpeg(bitmap_);
    stored_ = true;
    header_width_ = bitmap_.width();
    header_height_ = bitmap_.height();
  }
  out.WriteBuffer(jpeg_);
}

void Picture::LoadFromStream(Stream& in) {
  const int64_t count = in.Remaining();
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    throw MemoryStreamError();
  }
  in.ReadBuffer(bytes.data(), bytes.size());
  LoadFromBytes(std::move(bytes));
}

void Picture::LoadFromBytes(std::vector<uint8_t> jpeg) {
  DropAll();
  jpeg_ = std::move(jpeg);
  stored_ = true;
  // An empty stream stays stored with a 0 x 0 header, so Image charges nothing and passes the
  // empty bytes to the decoder.
  if (jpeg_.empty()) return;
  const JpegHeader header = ReadJpegHeader(jpeg_);
  header_width_ = header.width;
  header_height_ = header.height;
}

void Picture::LoadFromCopy(std::span<const uint8_t> jpeg) {
  std::vector<uint8_t> bytes;
  // Reusing the room spares a page load an allocation and a release for
  // each picture; a room far larger than the stream is let go instead.
  if (jpeg_.capacity() >= jpeg.size() && jpeg_.capacity() <= 2 * jpeg.size() + kReusedSlack)
    bytes = std::move(jpeg_);
  try {
    bytes.assign(jpeg.begin(), jpeg.end());
  } catch (const std::bad_alloc&) {
    throw MemoryStreamError();
  }
  LoadFromBytes(std::move(bytes));
}

const Bitmap& Picture::Image() {
  if (stored_ && !has_bitmap_) {
    // Set before the budget check and the decoder, so a throw from either still marks the picture
    // as decoded and no later call retries.
    has_bitmap_ = true;  // the decoder fills this bitmap; a failure keeps it
    // Charged from the header before anything is allocated, at 24 bits; a
    // picture too big for any budget is the decoder's own refusal.
    const int64_t pixels = int64_t{header_width_} * header_height_;
    // For 4000 x 3000 the 12,000,000 pixels are within 2^26, so the charge is 36,000,000 bytes;
    // above 2^26 nothing is charged and the decoder fails instead.
    const int64_t need = pixels <= kMaxPicturePixels ? pixels * 3 : 0;
    // Compared against the room left in the budget; a refused picture takes no charge.
    if (need > decode_budget - decoded_total) throw JpegError(kJpegOutOfMemoryCode);
    decoded_bytes_ = need;
    decoded_total += need;
    DecompressJpeg(jpeg_, palette_display, bitmap_);
  }
  return bitmap_;
}

int Picture::Width() const { return has_bitmap_ ? bitmap_.width() : header_width_; }
int Picture::Height() const { return has_bitmap_ ? bitmap_.height() : header_height_; }

}  // namespace quillane
