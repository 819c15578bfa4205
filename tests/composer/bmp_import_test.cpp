/*
 * Checks the BMP import by writing files into a temporary folder and reading them back through
 * ReadBmpFile. BuildBmp assembles each file from a BmpLayout, and Layout and the With helpers
 * change one field at a time. The accept cases compare every pixel of a 3 by 2 picture with the
 * expected colours, top row first. Every reject case must raise ReadError with the same message,
 * while a missing or exclusively held file raises FileOpenError. Further tests read a file written
 * by Qt and convert a QImage directly.
 */
#include "composer/bmp_import.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/stream.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// These are the BMP format's compression codes and header sizes; header_size decides which fields
// BuildBmp writes.
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;
constexpr uint32_t kCoreHeader = 12, kInfoHeader = 40, kV4Header = 108, kV5Header = 124;

// Bytes are appended low byte first, and only the low 16 bits of v are kept, so Put32 writes v as
// two such halves.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The defaults give a 3 by 2, 24-bit, uncompressed file with a 40-byte header, so each case
// changes only the field it tests.
struct BmpLayout {
  int32_t width = 3;
  int32_t height = 2;  // negative: rows top to bottom
  uint16_t bits = 24;
  uint32_t compression = kBiRgb;
  uint32_t header_size = kInfoHeader;
  std::vector<Rgb> palette;
  std::vector<uint32_t> masks;  // red, green, blue for bit fields
  Bytes pixels;                 // as stored, rows padded
};

// A BMP file: the 14-byte file header, the info header of the given size,
// masks (after a 40-byte header), the palette, then the pixel bytes.
Bytes BuildBmp(const BmpLayout& s) {
  Bytes h;
  const bool core = s.header_size == kCoreHeader;
  const uint32_t entry = core ? 3 : 4;
  const bool masks_after = s.header_size == kInfoHeader && s.compression == kBiBitfields;
  // This is where the pixels start. The default layout gives 14 + 40 = 54, and a 1-bit picture
  // with a two-colour palette gives 54 + 2 × 4 = 62. The 12-byte core header gives 26 plus 3 bytes
  // per colour, and bit fields after a 40-byte header add 12 more.
  const uint32_t offset = 14 + s.header_size + (masks_after ? 12 : 0) +
                          entry * static_cast<uint32_t>(s.palette.size());
  h.push_back('B');
  h.push_back('M');
  // The file size is the pixel offset plus the stored pixel bytes; a reserved zero word and the
  // offset itself follow it.
  Put32(h, offset + static_cast<uint32_t>(s.pixels.size()));
  Put32(h, 0);
  Put32(h, offset);
  Put32(h, s.header_size);
  // The core header holds width and height as 16-bit fields, so only the low 16 bits of each value
  // are written.
  if (core) {
    Put16(h, static_cast<uint32_t>(s.width));
    Put16(h, static_cast<uint32_t>(s.height));
    Put16(h, 1);
    Put16(h, s.bits);
  } else {
    Put32(h, static_cast<uint32_t>(s.width));
    Put32(h, static_cast<uint32_t>(s.height));
    Put16(h, 1);
    Put16(h, s.bits);
    Put32(h, s.compression);
    // The image size field is the stored byte count, so compressed cases record the length of
    // their run list.
    Put32(h, static_cast<uint32_t>(s.pixels.size()));
    Put32(h, 2835);
    Put32(h, 2835);
    // The colours-used field equals the palette length, which is 0 for direct-colour pictures.
    Put32(h, static_cast<uint32_t>(s.palette.size()));
    Put32(h, 0);
    if (s.header_size >= kV4Header) {
      // The 108- and 124-byte headers carry the three masks inline, or zeros when none are given;
      // in that case masks must hold at least three entries.
      for (int i = 0; i < 3; ++i) Put32(h, s.masks.empty() ? 0 : s.masks[i]);
      Put32(h, 0);           // alpha mask
      Put32(h, 0x73524742);  // "sRGB"
      for (int i = 0; i < 12; ++i) Put32(h, 0);  // end points, gamma
    }
    if (s.header_size == kV5Header)
      for (int i = 0; i < 4; ++i) Put32(h, i == 0 ? 4 : 0);  // intent, profile, reserved
  }
  if (masks_after)
    for (uint32_t m : s.masks) Put32(h, m);
  // Palette entries are stored blue, green, red, with a fourth zero byte after every header except
  // the core one.
  for (Rgb c : s.palette) {
    h.push_back(c.b);
    h.push_back(c.g);
    h.push_back(c.r);
    if (!core) h.push_back(0);
  }
  h.insert(h.end(), s.pixels.begin(), s.pixels.end());
  return h;
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kBrown{200, 100, 50};

// 3 x 2 pictures, top row first.
const std::vector<Rgb> kIndexedPicture = {kRed, kGreen, kBlue, kBrown, kBrown, kGreen};
const std::vector<Rgb> kFourColours = {kRed, kGreen, kBlue, kBrown};  // indices 0 1 2 / 3 3 1
const std::vector<Rgb> kDirectPicture = {kRed, kGreen, kBlue, kWhite, kBlack, kBrown};

// Packs one row as blue, green, red bytes and zero-pads it to padded bytes. Three 24-bit pixels
// make 9 bytes, padded to 12.
Bytes Bgr(std::initializer_list<Rgb> row, size_t padded) {
  Bytes b;
  for (Rgb c : row) b.insert(b.end(), {c.b, c.g, c.r});
  b.resize(padded, 0);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct AcceptCase {
  const char* name;
  BmpLayout layout;
  std::vector<Rgb> expected;
};

// The default arguments give a direct-colour, uncompressed layout with no palette.
BmpLayout Layout(uint16_t bits, Bytes pixels, std::vector<Rgb> palette = {},
             uint32_t compression = kBiRgb) {
  BmpLayout s;
  s.bits = bits;
  s.pixels = std::move(pixels);
  s.palette = std::move(palette);
  s.compression = compression;
  return s;
}

BmpLayout WithHeader(BmpLayout s, uint32_t header_size) {
  s.header_size = header_size;
  return s;
}

BmpLayout WithSize(BmpLayout s, int32_t width, int32_t height) {
  s.width = width;
  s.height = height;
  return s;
}

BmpLayout WithMasks(BmpLayout s, std::vector<uint32_t> masks) {
  s.masks = std::move(masks);
  return s;
}

std::vector<AcceptCase> AcceptCases() {
  // Rows bottom-up unless the height is negative; each row padded to 4 bytes.
  const Bytes bottom24 = Bgr({kWhite, kBlack, kBrown}, 12), top24 = Bgr({kRed, kGreen, kBlue}, 12);
  const Bytes rows24 = Cat({bottom24, top24});
  Bytes rows32;
  // 32-bit rows need no padding: each pixel is blue, green, red and a zero byte, with the bottom
  // row first.
  for (Rgb c : {kWhite, kBlack, kBrown, kRed, kGreen, kBlue}) rows32.insert(rows32.end(), {c.b, c.g, c.r, 0});
  // 5-bit channels widen as v << 3, so full intensity reads 248 (252 for 6 bits).
  constexpr Rgb kRed5{248, 0, 0}, kGreen5{0, 248, 0}, kBlue5{0, 0, 248}, kWhite5{248, 248, 248},
      kYellow5{248, 248, 0}, kGreen6{0, 252, 0}, kWhite565{248, 252, 248}, kYellow565{248, 252, 0};
  // In one_bit, the bottom byte 0x60 holds bits 0 1 1 (black, white, white) and the top byte 0xA0
  // holds 1 0 1. four_bit packs two indices per byte, high nibble first, so 0x33 0x10 gives 3 3 1.
  // In rle8, the pairs 2 3 and 1 1 are runs and 0 0 ends a line. Then 0 3 starts an absolute run
  // of three indices padded to an even length, and 0 1 ends the picture.
  return {
      {"one_bit", Layout(1, {0x60, 0, 0, 0, 0xA0, 0, 0, 0}, {kBlack, kWhite}),
       {kWhite, kBlack, kWhite, kBlack, kWhite, kWhite}},
      {"four_bit", Layout(4, {0x33, 0x10, 0, 0, 0x01, 0x20, 0, 0}, kFourColours), kIndexedPicture},
      {"eight_bit", Layout(8, {3, 3, 1, 0, 0, 1, 2, 0}, kFourColours), kIndexedPicture},
      // Encoded runs for the bottom row, an absolute run for the top row.
      {"rle8", Layout(8, {2, 3, 1, 1, 0, 0, 0, 3, 0, 1, 2, 0, 0, 0, 0, 1}, kFourColours, kBiRle8),
       kIndexedPicture},
      {"rle4", Layout(4, {2, 0x33, 1, 0x11, 0, 0, 0, 3, 0x01, 0x20, 0, 0, 0, 1}, kFourColours, kBiRle4),
       kIndexedPicture},
      // 5-5-5: white 7FFF, black 0, yellow 7FE0 / red 7C00, green 03E0, blue 001F.
      {"sixteen_bit",
       Layout(16, {0xFF, 0x7F, 0, 0, 0xE0, 0x7F, 0, 0, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}),
       {kRed5, kGreen5, kBlue5, kWhite5, kBlack, kYellow5}},
      // 5-6-5 bit fields: white FFFF, black 0, yellow FFE0 / red F800, green 07E0, blue 001F.
      {"sixteen_bit_fields",
       WithMasks(Layout(16, {0xFF, 0xFF, 0, 0, 0xE0, 0xFF, 0, 0, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0},
                      {}, kBiBitfields),
                 {0xF800, 0x07E0, 0x001F}),
       {kRed5, kGreen6, kBlue5, kWhite565, kBlack, kYellow565}},
      {"twenty_four_bit", Layout(24, rows24), kDirectPicture},
      {"top_down", WithSize(Layout(24, Cat({top24, bottom24})), 3, -2), kDirectPicture},
      {"v4_header", WithHeader(Layout(24, rows24), kV4Header), kDirectPicture},
      {"v5_header", WithHeader(Layout(24, rows24), kV5Header), kDirectPicture},
      {"core_header", WithHeader(Layout(24, rows24), kCoreHeader), kDirectPicture},
      {"thirty_two_bit", Layout(32, rows32), kDirectPicture},
  };
}

// Creates a fresh directory with mkdtemp, which replaces the trailing XXXXXX, and removes it with
// all its contents on destruction.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "bmp-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  // Writes the bytes exactly, in binary mode, and returns the full path for the reader under test.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = (path_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  fs::path path_;
};

// Because the folder lives in the fixture, each parameter gets its own folder, which is removed
// after its test.
class BmpAcceptTest : public testing::TestWithParam<AcceptCase> {
 protected:
  TempFolder folder;
};

TEST_P(BmpAcceptTest, ReadsEveryPixel) {
  const AcceptCase& c = GetParam();
  const std::string path = folder.Write("picture.bmp", BuildBmp(c.layout));
  const Bitmap bitmap = ReadBmpFile(path);
  ASSERT_EQ(bitmap.width(), 3);
  ASSERT_EQ(bitmap.height(), 2);
  // Indexed, 16-bit and 32-bit sources must all come out in the same 24-bit format.
  EXPECT_EQ(bitmap.format(), Bitmap::Format::kRgb24);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const Rgb got = bitmap.PixelAt(x, y), want = c.expected[y * 3 + x];
      EXPECT_EQ(got, want) << "at " << x << "," << y << ": " << int(got.r) << " " << int(got.g)
                           << " " << int(got.b);
    }
}

// The case name becomes the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, BmpAcceptTest, testing::ValuesIn(AcceptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Encodes the image with Qt's own writer into memory and returns whatever bytes the named format
// produces.
Bytes QtEncoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return Bytes(bytes.begin(), bytes.end());
}

TEST(BmpImportTest, ReadsWhatQtWrites) {
  QImage image(5, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgb(x * 50, y * 100, 7));
  TempFolder folder;
  const Bitmap bitmap = ReadBmpFile(folder.Write("qt.bmp", QtEncoded(image, "bmp")));
  ASSERT_EQ(bitmap.width(), 5);
  EXPECT_EQ(bitmap.PixelAt(4, 2), (Rgb{200, 200, 7}));
  EXPECT_EQ(bitmap.PixelAt(0, 0), (Rgb{0, 0, 7}));
}

struct RejectCase {
  const char* name;
  Bytes bytes;
};

std::vector<RejectCase> RejectCases() {
  QImage png(4, 4, QImage::Format_RGB32);
  png.fill(Qt::red);
  const std::vector<Rgb> mono = {kBlack, kWhite};
  // whole is a valid 24-bit file. header_cut_short keeps its first 20 bytes: the 14-byte file
  // header and 6 bytes of the info header.
  const Bytes whole = BuildBmp(Layout(24, Bytes(24, 0)));
  // std::end of a string literal includes its terminating zero, so these bytes end with a 0.
  Bytes text(std::begin("not a picture at all"), std::end("not a picture at all"));
  // A size of 8192 × 8193 is 67,117,056 pixels, one 8192-pixel row more than 8192 × 8192. The
  // top-down case uses the same size with a negative height, and zero_width has 8 pixel bytes but
  // no columns.
  return {
      {"empty", {}},
      {"text", text},
      {"png_named_bmp", QtEncoded(png, "png")},
      {"jpeg_named_bmp", QtEncoded(png, "jpg")},
      {"header_cut_short", Bytes(whole.begin(), whole.begin() + 20)},
      // Headers alone: refused before any pixel memory is taken.
      {"too_many_pixels", BuildBmp(WithSize(Layout(1, {}, mono), 20000, 20000))},
      {"one_row_past_the_pixel_limit", BuildBmp(WithSize(Layout(1, {}, mono), 8192, 8193))},
      // A 2-byte run list (end of picture at once) that would fill 64 Mi pixels.
      {"rle_past_the_pixel_limit", BuildBmp(WithSize(Layout(8, {0, 1}, mono, kBiRle8), 8192, 8193))},
      {"top_down_past_the_pixel_limit", BuildBmp(WithSize(Layout(1, {}, mono), 8192, -8193))},
      {"zero_width", BuildBmp(WithSize(Layout(24, Bytes(8, 0)), 0, 2))},
  };
}

class BmpRejectTest : public testing::TestWithParam<RejectCase> {
 protected:
  TempFolder folder;
};

// Every refusal, whatever its cause, must surface as ReadError carrying the same fixed message.
TEST_P(BmpRejectTest, RaisesTheReadError) {
  const std::string path = folder.Write("bad.bmp", GetParam().bytes);
  try {
    ReadBmpFile(path);
    // FAIL returns from the test, so reaching it means nothing was thrown.
    FAIL() << "accepted";
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.what(), "ストリームからの読み込みエラー");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpRejectTest, testing::ValuesIn(RejectCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpImportTest, MissingOrHeldFileCannotBeOpened) {
  TempFolder folder;
  // The no-such-dir folder is never created, so this path cannot be opened, and the message embeds
  // it as given.
  const std::string missing = (fs::temp_directory_path() / "no-such-dir/none.bmp").string();
  try {
    ReadBmpFile(missing);
    FAIL() << "opened";
  } catch (const FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "ファイル " + missing + " は開けません");
  }

  // A 3 by 2, 24-bit picture: 24 pixel bytes of 0x80 in two padded rows.
  const std::string path = folder.Write("p.bmp", BuildBmp(Layout(24, Bytes(24, 0x80))));
  {
    // The import must still open the file while another reader holds it and denies writes. The
    // inner scope closes that reader before the exclusive open below.
    FileStream reader = FileStream::Open(path, Share::kDenyWrite);
    EXPECT_EQ(ReadBmpFile(path).width(), 3) << "another reader does not stop an import";
  }
  // With a holder that denies all sharing, the import cannot open the file and raises
  // FileOpenError.
  FileStream writer = FileStream::Open(path, Share::kDenyAll);
  EXPECT_THROW(ReadBmpFile(path), FileOpenError);
}

// Alpha is dropped without scaling the colour, so a fully transparent pixel keeps 10, 20, 30, and
// a null QImage gives an empty bitmap.
TEST(BitmapFromImageTest, DropsAlphaAndKeepsColour) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(10, 20, 30, 0));
  image.setPixel(1, 0, qRgba(40, 50, 60, 255));
  const Bitmap bitmap = BitmapFromImage(image);
  EXPECT_EQ(bitmap.PixelAt(0, 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(bitmap.PixelAt(1, 0), (Rgb{40, 50, 60}));
  EXPECT_TRUE(BitmapFromImage(QImage()).IsEmpty());
}

}  // namespace
}  // namespace quillane
