/*
 * Tests the Picture life cycle: assigning a bitmap, compressing it once to a baseline JPEG at save
 * time, loading JPEG bytes with only the header read, and decoding lazily at the first Image call.
 * The helpers inspect results: Saved captures what SaveToStream writes, Segments walks marker
 * segments, QuantTables reads the tables a libjpeg decoder sees, and GreyJpeg builds a
 * one-component stream. Decoding failures are expected to throw a JpegError carrying a libjpeg
 * code once, and to give an empty image afterwards. The decode budget and the palette-display
 * switch are static Picture state, so the tests that change them set them back.
 */
#include "formats/picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/errors.h"
#include "formats/jpeg_codec.h"
#include "test_pictures.h"

namespace quillane {
namespace {

using testing_pictures::NotJpeg;
using testing_pictures::Photo;

// Copies out exactly Size() bytes from a fresh stream, so tests can compare whole saved streams
// byte for byte.
std::vector<uint8_t> Saved(Picture& p) {
  MemoryStream s;
  p.SaveToStream(s);
  return {s.data(), s.data() + s.Size()};
}

// The segments of a JPEG stream up to its first scan, as (marker, offset of
// the segment's length field).
std::vector<std::pair<int, size_t>> Segments(const std::vector<uint8_t>& jpeg) {
  std::vector<std::pair<int, size_t>> out;
  // Each segment after SOI is FF, a marker byte, then a big-endian length that counts its own two
  // bytes but not the marker.
  size_t at = 2;  // behind SOI
  // Requiring four bytes before reading keeps the length bytes read below inside the vector; a
  // byte other than 0xFF also ends the walk.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    out.emplace_back(marker, at + 2);
    // 0xDA is SOS; the scan data after it has no segment lengths, so SOS is the last entry
    // returned.
    if (marker == 0xDA) break;
    // Example: at 2, an APP0 whose length field reads 0x0010 (16) moves at to 2 + 2 + 16 = 20, the
    // next marker.
    at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
  }
  return out;
}

// Quantisation tables as a decoder reads them, in natural order.
std::vector<std::vector<int>> QuantTables(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The standard libjpeg error manager ends the process on a broken header, so this helper is only
  // given streams that Saved produced.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  std::vector<std::vector<int>> tables;
  // Unused table slots are null and skipped, so the result lists the defined tables in slot order.
  for (JQUANT_TBL* t : cinfo.quant_tbl_ptrs) {
    if (t == nullptr) continue;
    tables.emplace_back(t->quantval, t->quantval + DCTSIZE2);
  }
  jpeg_destroy_decompress(&cinfo);
  return tables;
}

// The example tables of the JPEG standard, scaled as for quality 90.
std::vector<int> ScaledStandardTable(const int (&base)[64]) {
  std::vector<int> out;
  // For quality 90, libjpeg scales by 200 - 2 * 90 = 20 percent, with rounding and a 1..255 clamp;
  // for example 16 becomes (320 + 50) / 100 = 3, and 99 becomes 20.
  for (int v : base) out.push_back(std::clamp((v * 20 + 50) / 100, 1, 255));
  return out;
}

// In natural row-major order, matching what QuantTables returns rather than zigzag order.
constexpr int kStdLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kStdChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Encodes a single-component greyscale stream with libjpeg defaults, where each sample is (7x +
// 3y) mod 256; for example x = 2, y = 1 gives 17.
std::vector<uint8_t> GreyJpeg(int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xff);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the output with malloc, so it is copied into the vector first and then
  // released with std::free.
  std::vector<uint8_t> jpeg(out, out + size);
  std::free(out);
  return jpeg;
}

// A picture counts as empty only when it has neither JPEG bytes nor a bitmap with area. A held
// byte vector, even a zero-length or rejected one, makes it non-empty, and loading bytes makes it
// stored.
TEST(PictureStates, EmptyMeansNoJpegAndNoImage) {
  Picture p;
  EXPECT_TRUE(p.Empty());
  p.Assign(Bitmap(0, 5));
  EXPECT_TRUE(p.Empty()) << "a bitmap 0 pixels wide holds no image";
  p.Assign(Photo(2, 2));
  EXPECT_FALSE(p.Empty());
  EXPECT_FALSE(p.IsStored());
  p.LoadFromBytes({});
  EXPECT_FALSE(p.Empty()) << "0 bytes of JPEG data are still data";
  EXPECT_TRUE(p.IsStored());
  EXPECT_THROW(p.LoadFromBytes(NotJpeg(10)), JpegError);
  EXPECT_FALSE(p.Empty()) << "rejected bytes are held";
}

// The saved stream must run from SOI (FF D8) to EOI (FF D9), contain exactly one baseline SOF0
// frame (C0) and no progressive SOF2 (C2), and carry the two quality-90 tables.
TEST(PictureCompression, IsBaselineWithTheStandardTablesForQuality90) {
  Picture p;
  p.Assign(Photo(64, 48));
  const std::vector<uint8_t> jpeg = Saved(p);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

  int frames = 0;
  for (auto [marker, at] : Segments(jpeg)) {
    EXPECT_NE(marker, 0xC2) << "progressive frame";
    if (marker == 0xC0) {
      ++frames;
      // Offsets count from the length field: +2 is precision, +3..4 is height, +5..6 is width and
      // +7 is the component count, all big-endian, so 48 is the height and 64 the width.
      EXPECT_EQ(jpeg[at + 2], 8) << "sample precision";
      EXPECT_EQ(jpeg[at + 3] << 8 | jpeg[at + 4], 48);
      EXPECT_EQ(jpeg[at + 5] << 8 | jpeg[at + 6], 64);
      EXPECT_EQ(jpeg[at + 7], 3) << "colour";
    }
  }
  EXPECT_EQ(frames, 1);

  const auto tables = QuantTables(jpeg);
  // Slot 0 holds the luminance table and slot 1 the chrominance table, as a three-component colour
  // stream uses them.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], ScaledStandardTable(kStdLuminance));
  EXPECT_EQ(tables[1], ScaledStandardTable(kStdChrominance));
}

// Only the first save compresses. The second save reuses the held buffer at the same address, and
// Image keeps returning the assigned bitmap rather than a decode of the JPEG.
TEST(PictureCompression, HappensOnceAndKeepsTheImportedBitmap) {
  Picture p;
  p.Assign(Photo(40, 30));
  const std::vector<uint8_t> first = Saved(p);
  const uint8_t* stored_at = p.jpeg().data();
  EXPECT_TRUE(p.IsStored());
  EXPECT_EQ(Saved(p), first);
  EXPECT_EQ(p.jpeg().data(), stored_at) << "the second save compressed again";
  EXPECT_EQ(p.Image().PixelAt(3, 4), Photo(40, 30).PixelAt(3, 4))
      << "a compressed picture goes on showing its imported bitmap";
}

TEST(PictureCompression, AnEmptyBitmapGivesNoBytes) {
  Picture p;
  p.Assign(Bitmap(0, 0));
  EXPECT_TRUE(Saved(p).empty());
  EXPECT_TRUE(p.IsStored());
}

// LoadFromStream takes the bytes from the stream's current position (4 here, past the "skip"
// prefix). Width and height come from the header alone; the bitmap is built at the first Image
// call and then cached at a fixed address.
TEST(PictureLoading, ReadsTheHeaderButDecodesAtFirstDrawing) {
  Picture source;
  source.Assign(Photo(50, 20));
  const std::vector<uint8_t> jpeg = Saved(source);

  Picture p;
  MemoryStream in;
  in.WriteBuffer("skip", 4);
  in.WriteBuffer(jpeg);
  in.Seek(4);
  p.LoadFromStream(in);
  EXPECT_EQ(std::vector<uint8_t>(p.jpeg().begin(), p.jpeg().end()), jpeg);
  EXPECT_EQ(p.Width(), 50);
  EXPECT_EQ(p.Height(), 20);
  EXPECT_FALSE(p.HasBitmap()) << "loading decoded";

  const Bitmap& image = p.Image();
  EXPECT_TRUE(p.HasBitmap());
  EXPECT_EQ(&p.Image(), &image);
  ASSERT_EQ(image.width(), 50);
  ASSERT_EQ(image.height(), 20);
  // Quality 90 keeps a photo within a few levels of the original.
  const Bitmap original = Photo(50, 20);
  long error = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x) {
      const Rgb a = image.PixelAt(x, y), b = original.PixelAt(x, y);
      error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  // The mean absolute error over the 50 * 20 * 3 = 3000 channel samples must stay below 6 levels.
  EXPECT_LT(static_cast<double>(error) / (50 * 20 * 3), 6.0);
  // Saving after a decode writes the loaded bytes unchanged, not a recompression of the decoded
  // bitmap.
  EXPECT_EQ(Saved(p), jpeg) << "a loaded picture is written back byte for byte";
}

TEST(PictureLoading, ACopyLoadedOverAnotherHoldsOnlyTheNewStream) {
  Picture larger, smaller;
  larger.Assign(Photo(60, 40, 1));
  smaller.Assign(Photo(30, 20, 2));
  const std::vector<uint8_t> first = Saved(larger), second = Saved(smaller);
  ASSERT_GT(first.size(), second.size());

  // A decoded picture loaded again from a shorter copy, which fits its room.
  Picture p;
  // Image is called here so the picture holds a decoded 60-wide bitmap before it is reloaded.
  p.LoadFromCopy(first);
  ASSERT_EQ(p.Image().width(), 60);
  p.LoadFromCopy(second);
  // The held bytes equal the shorter stream alone, with nothing left over from the longer one.
  EXPECT_EQ(std::vector<uint8_t>(p.jpeg().begin(), p.jpeg().end()), second);
  EXPECT_EQ(p.Width(), 30);
  EXPECT_EQ(p.Height(), 20);
  EXPECT_FALSE(p.HasBitmap()) << "the old image is gone";

  const auto junk = NotJpeg(5);
  // A copy whose header is refused still replaces the held bytes, so a later save writes the junk
  // back out.
  EXPECT_THROW(p.LoadFromCopy(junk), JpegError);
  EXPECT_EQ(Saved(p), junk) << "a rejected header keeps the rejected bytes";
}

// LoadFromBytes throws JERR_NO_SOI but keeps the bytes. The first Image call throws again, and
// later calls return an empty bitmap without throwing.
TEST(PictureLoading, ARejectedHeaderKeepsTheBytesAndFailsOnceMoreAtDrawing) {
  Picture p;
  const auto junk = NotJpeg(33);
  try {
    p.LoadFromBytes(junk);
    FAIL() << "no error";
  } catch (const JpegError& e) {
    EXPECT_EQ(e.code(), JERR_NO_SOI);
  }
  EXPECT_EQ(Saved(p), junk);
  EXPECT_THROW(p.Image(), JpegError);
  EXPECT_NO_THROW(p.Image());
  EXPECT_TRUE(p.Image().IsEmpty());
}

// Zero bytes load without a header error, throw JERR_INPUT_EMPTY at the first decode, and give an
// empty bitmap after that.
TEST(PictureDecoding, AZeroByteStreamFailsOnceThenDrawsNothing) {
  Picture p;
  p.LoadFromBytes({});
  try {
    p.Image();
    FAIL() << "no error";
  } catch (const JpegError& e) {
    EXPECT_EQ(e.code(), JERR_INPUT_EMPTY);
  }
  EXPECT_NO_THROW(p.Image());
  EXPECT_TRUE(p.Image().IsEmpty());
}

TEST(PictureDecoding, ADeclaredSizeTooLargeForMemoryIsRefused) {
  Picture source;
  source.Assign(Photo(16, 16));
  std::vector<uint8_t> jpeg = Saved(source);
  for (auto [marker, at] : Segments(jpeg)) {
    if (marker != 0xC0) continue;
    // Bytes at+3 and at+5 are the high bytes of height and width, and at+4 and at+6 the low bytes;
    // the header still loads with that size, but decoding refuses with JERR_IMAGE_TOO_BIG.
    jpeg[at + 3] = jpeg[at + 5] = 0xFF;  // 65500 x 65500
    jpeg[at + 4] = jpeg[at + 6] = 0xDC;
  }
  Picture p;
  p.LoadFromBytes(jpeg);
  ASSERT_EQ(p.Width(), 65500);
  try {
    p.Image();
    FAIL() << "no error";
  } catch (const JpegError& e) {
    EXPECT_EQ(e.code(), JERR_IMAGE_TOO_BIG);
  }
  EXPECT_TRUE(p.Image().IsEmpty());
}

TEST(PictureDecoding, DecodedPicturesTogetherStayWithinTheBudget) {
  Picture source;
  source.Assign(Photo(100, 100));
  const std::vector<uint8_t> jpeg = Saved(source);
  const int64_t before = Picture::DecodedBytes();
  // Each 100 x 100 colour decode is counted as 30000 bytes, three per pixel, so the budget leaves
  // room for exactly three decodes above whatever is already counted.
  Picture::SetDecodeBudget(before + 3 * 30000);
  {
    Picture a, b, c, d;
    for (Picture* p : {&a, &b, &c, &d}) p->LoadFromBytes(jpeg);
    EXPECT_NO_THROW(a.Image());
    EXPECT_NO_THROW(b.Image());
    EXPECT_NO_THROW(c.Image());
    try {
      // The fourth decode would pass the budget, so it reports JERR_OUT_OF_MEMORY once and its
      // share is never added.
      d.Image();
      ADD_FAILURE() << "no error past the budget";
    } catch (const JpegError& e) {
      EXPECT_EQ(e.code(), JERR_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(d.Image().IsEmpty()) << "reported once, then drawn empty";
    EXPECT_EQ(Picture::DecodedBytes(), before + 3 * 30000);

    // Reloading b drops its bitmap and gives back its share. The move leaves c's share counted
    // once, now with moved, so e's decode fits and the total is again three decodes.
    b.LoadFromBytes(jpeg);  // reading again gives its share back
    Picture moved(std::move(c));
    Picture e;
    e.LoadFromBytes(jpeg);
    EXPECT_EQ(e.Image().width(), 100);
    EXPECT_EQ(Picture::DecodedBytes(), before + 3 * 30000);
  }
  // Leaving the block destroys every picture and gives all shares back; the budget is then reset
  // so later tests run under the default.
  EXPECT_EQ(Picture::DecodedBytes(), before);
  Picture::SetDecodeBudget(Picture::kDefaultDecodeBudget);
}

// A one-component stream decodes to an indexed bitmap with 2 to 236 palette entries. A colour
// stream decodes to RGB24 unless palette display is on, in which case it is indexed too; the
// stored bytes stay the same either way.
TEST(PictureDecoding, GreyStreamsAndPaletteScreensGiveAtMost236Colours) {
  Picture grey;
  grey.LoadFromBytes(GreyJpeg(32, 8));
  EXPECT_EQ(grey.Image().format(), Bitmap::Format::kIndexed8);
  EXPECT_LE(grey.Image().palette().size(), 236u);
  EXPECT_GT(grey.Image().palette().size(), 1u);

  Picture colour;
  colour.Assign(Photo(32, 32));
  const auto jpeg = Saved(colour);
  Picture shown;
  shown.LoadFromBytes(jpeg);
  EXPECT_EQ(shown.Image().format(), Bitmap::Format::kRgb24);

  Picture::SetPaletteDisplay(true);
  Picture low;
  low.LoadFromBytes(jpeg);
  // The decode happens here while palette display is on; the cached bitmap keeps that format after
  // the switch is turned off.
  const Bitmap& image = low.Image();
  Picture::SetPaletteDisplay(false);
  EXPECT_EQ(image.format(), Bitmap::Format::kIndexed8);
  EXPECT_LE(image.palette().size(), 236u);
  EXPECT_EQ(Saved(low), jpeg) << "the display never changes what is stored";
}

}  // namespace
}  // namespace quillane
