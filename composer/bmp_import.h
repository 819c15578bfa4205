// Reading BMP pictures for import, through Qt's BMP reader.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

#include "formats/bitmap.h"

namespace quillane {

// Larger files cannot hold a picture the pictures accept (32 bits a pixel
// at the pixel limit, plus room for headers and palettes); refusing them
// first keeps a stray big file from being read whole into memory.
inline constexpr int64_t kMaxBmpFileBytes = (int64_t{1} << 28) + (int64_t{1} << 20);

// Reads the BMP file at path while others may not write it. FileOpenError
// when it cannot be opened; ReadError when it cannot be read whole, is no
// BMP that the reader accepts, or has more pixels than a picture may hold.
Bitmap ReadBmpFile(const std::string& path);

// The image as a 24-bit bitmap; alpha is dropped. A null image gives an
// empty bitmap.
Bitmap BitmapFromImage(const QImage& image);

}  // namespace quillane
