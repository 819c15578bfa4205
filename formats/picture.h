// One picture of a page: empty, imported (a bitmap awaiting compression) or
// stored (a JPEG stream, decoded at its first drawing).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/bitmap.h"
#include "formats/stream.h"

namespace quillane {

class Picture {
 public:
  Picture() = default;
  ~Picture();
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // True only with no JPEG data and no bitmap that holds an image. A stored
  // picture is never empty, even with 0 bytes or bytes that do not decode.
  bool Empty() const;
  bool IsStored() const { return stored_; }
  // Whether a bitmap is held (imported, compressed from, or decoded).
  bool HasBitmap() const { return has_bitmap_; }

  // Takes a copy of the bitmap and drops any JPEG data: imported.
  void Assign(Bitmap bitmap);

  // Writes the whole JPEG stream to out, compressing the bitmap first when
  // the picture holds no JPEG data yet; the stream is kept from then on.
  void SaveToStream(Stream& out);

  // Takes every byte from in's position to its end as the JPEG stream and
  // reads its header unless it is empty. A rejected header raises JpegError
  // and the picture keeps the rejected bytes.
  void LoadFromStream(Stream& in);
  // The same, from bytes the caller hands over.
  void LoadFromBytes(std::vector<uint8_t> jpeg);
  // The same, from a copy of jpeg; the picture's own room is reused when it
  // fits without holding much more than the new stream.
  void LoadFromCopy(std::span<const uint8_t> jpeg);

  // The image to draw. A stored picture without a bitmap is decoded now,
  // once: when that fails, JpegError is raised this one time and the partly
  // decoded (possibly empty) bitmap is what every later call returns. A
  // decoding that would take the decoded pictures of the process past the
  // decode budget fails too, with libjpeg's out-of-memory code.
  const Bitmap& Image();

  // Full size in pixels: the bitmap's when one is held, else the header's.
  int Width() const;
  int Height() const;

  std::span<const uint8_t> jpeg() const { return jpeg_; }

  // Set once at start-up when the screen shows 8 bits per pixel or fewer:
  // every picture then decodes to at most 236 colours.
  static void SetPaletteDisplay(bool on);
  static bool PaletteDisplay();

  // The most bytes that decoded pictures may hold at once, all pictures of
  // the process together: a page of many huge pictures fails to show rather
  // than exhaust the machine. kDefaultDecodeBudget unless set.
  static constexpr int64_t kDefaultDecodeBudget = int64_t{1} << 30;
  static void SetDecodeBudget(int64_t bytes);
  // The bytes that decoded pictures hold now.
  static int64_t DecodedBytes();

 private:
  void DropAll();
  void ReleaseDecoded();

  bool stored_ = false;
  std::vector<uint8_t> jpeg_;
  int header_width_ = 0;
  int header_height_ = 0;
  bool has_bitmap_ = false;
  Bitmap bitmap_;
  int64_t decoded_bytes_ = 0;  // this picture's share of the decode budget
};

}  // namespace quillane
