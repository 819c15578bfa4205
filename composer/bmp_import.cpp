#include "composer/bmp_import.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstdlib>
#include <new>

#include "formats/errors.h"
#include "formats/jpeg_codec.h"
#include "formats/stream.h"

namespace quillane {
namespace {

// Qt's own ceiling on one decoded image, in MiB: the largest picture we
// accept at 4 bytes a pixel, as Qt holds 24- and 32-bit BMPs.
constexpr int kReaderAllocationMiB = static_cast<int>((kMaxPicturePixels * 4) >> 20);

QByteArray ReadWholeFile(const std::string& path) {
  FileStream file = FileStream::Open(path, Share::kDenyWrite);
  const int64_t size = file.Size();
  if (size > kMaxBmpFileBytes) throw ReadError();
  QByteArray bytes;
  try {
    bytes.resize(static_cast<qsizetype>(size));
  } catch (const std::bad_alloc&) {
    throw MemoryStreamError();
  }
  file.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// The file's bytes, read without read-ahead so that every read the BMP
// reader makes arrives here as asked: Qt takes a file whose pixels are cut
// short as a whole picture with the missing pixels left unset, where a read
// that comes back short must fail the import.
class ShortReadWatch final : public QBuffer {
 public:
  explicit ShortReadWatch(QByteArray* bytes) : QBuffer(bytes) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool CutShort() const { return cut_short_; }
  // The reader moves to the pixels by the header's offset; one past the end
  // of the file finds no pixels there either.
  bool seek(qint64 position) override {
    if (position > size()) cut_short_ = true;
    return QBuffer::seek(position);
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    const qint64 got = QBuffer::readData(data, max);
    if (got < max) cut_short_ = true;
    return got;
  }

 private:
  bool cut_short_ = false;
};

QImage DecodeBmp(QByteArray& bytes) {
  ShortReadWatch buffer(&bytes);
  QImageReader reader(&buffer, "bmp");
  // Only the BMP reader: a file of another kind chosen through "*.*" is
  // rejected, not read by whichever reader recognises it.
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  QImageReader::setAllocationLimit(kReaderAllocationMiB);
  // The header's size, told before any pixel is read; a top-down file gives
  // its height negative, an unreadable header -1 by -1.
  const QSize size = reader.size();
  if (std::abs(int64_t{size.width()}) * std::abs(int64_t{size.height()}) > kMaxPicturePixels)
    throw ReadError();
  // Run-length pixels may end before the picture does; the reader fills a
  // picture of the header's size and format that it is given, so the pixels
  // it leaves alone are 0, never what the memory held before.
  QImage image(std::abs(size.width()), std::abs(size.height()), reader.imageFormat());
  image.fill(0);
  if (!reader.read(&image) || image.isNull() || buffer.CutShort()) throw ReadError();
  return image;
}

}  // namespace

Bitmap ReadBmpFile(const std::string& path) {
  QByteArray bytes = ReadWholeFile(path);
  return BitmapFromImage(DecodeBmp(bytes));
}

Bitmap BitmapFromImage(const QImage& image) {
  if (image.isNull()) return Bitmap();
  // 32-bit images are taken as they are, row by row, without a second full
  // copy; the others (indexed, 16-bit, premultiplied) are widened first,
  // keeping the colour of transparent pixels.
  const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
  const QImage wide = direct ? image : image.convertToFormat(QImage::Format_ARGB32);
  Bitmap bitmap(wide.width(), wide.height());
  for (int y = 0; y < wide.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(wide.constScanLine(y));
    uint8_t* out = bitmap.row(y);
    for (int x = 0; x < wide.width(); ++x, out += 3) {
      out[0] = static_cast<uint8_t>(qRed(in[x]));
      out[1] = static_cast<uint8_t>(qGreen(in[x]));
      out[2] = static_cast<uint8_t>(qBlue(in[x]));
    }
  }
  return bitmap;
}

}  // namespace quillane
