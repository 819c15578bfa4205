// Outside input that announces more than it holds: a JPEG stream whose
// decoding would need more working memory than libjpeg may take, or would
// pass over the picture without end, and BMP
// files whose pixels end before the picture does. Each is refused with the
// platform's error, or, where the format allows an early end, gives pixels
// that are defined.
#include <gtest/gtest.h>
#include <jerror.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "composer/bmp_import.h"
#include "formats/errors.h"
#include "formats/picture.h"
#include "tests/reliability/bmp_bytes.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, std::initializer_list<int> values) {
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
}

// A progressive four-component stream of 8192 x 8192 pixels, the most a
// picture may have, cut off after its first scan header. Held whole, its
// coefficients take 4 x 8192 x 8192 x 2 bytes: all of libjpeg's 512 MiB.
Bytes ProgressiveCmykHeader() {
  Bytes b;
  Append(b, {0xFF, 0xD8});                    // start of image
  Append(b, {0xFF, 0xDB, 0x00, 0x43, 0x00});  // one quantisation table of 1s
  b.insert(b.end(), 64, 1);
  Append(b, {0xFF, 0xC2, 0x00, 0x14, 8, 0x20, 0x00, 0x20, 0x00, 4});  // progressive frame
  for (int c = 1; c <= 4; ++c) Append(b, {c, 0x11, 0});
  Append(b, {0xFF, 0xDA, 0x00, 0x0E, 4});  // first scan: the DC of all four
  for (int c = 1; c <= 4; ++c) Append(b, {c, 0x00});
  Append(b, {0, 0, 0, 0x00, 0x00, 0xFF, 0xD9});
  return b;
}

TEST(JpegLimits, AStreamNeedingMoreWorkingMemoryThanAllowedIsRefusedBeforeDecoding) {
  Picture p;
  p.LoadFromBytes(ProgressiveCmykHeader());
  ASSERT_EQ(p.Width(), 8192);
  ASSERT_EQ(p.Height(), 8192);
  try {
    p.Image();
    FAIL() << "decoded";
  } catch (const JpegError& e) {
    // Without the cap libjpeg would take the memory and fail later, on the
    // missing Huffman tables.
    EXPECT_EQ(e.code(), JERR_NO_BACKING_STORE);
    EXPECT_EQ(std::string(e.what()), "JPEG エラー #" + std::to_string(JERR_NO_BACKING_STORE));
  }
  EXPECT_TRUE(p.Image().IsEmpty());
}

// A progressive grey stream of size x size pixels whose scans are all the
// same DC scan with no data: each costs a pass over the picture.
Bytes ProgressiveGreyWithScans(int size, int scans) {
  Bytes b;
  Append(b, {0xFF, 0xD8});
  Append(b, {0xFF, 0xDB, 0x00, 0x43, 0x00});
  b.insert(b.end(), 64, 1);
  Append(b, {0xFF, 0xC2, 0x00, 0x0B, 8, size >> 8, size & 0xFF, size >> 8, size & 0xFF, 1, 1, 0x11, 0});
  // A DC table with one code, of length 1, for difference category 0.
  Append(b, {0xFF, 0xC4, 0x00, 0x14, 0x00, 1});
  b.insert(b.end(), 15, 0);
  Append(b, {0});
  for (int i = 0; i < scans; ++i) Append(b, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0, 0x00});
  Append(b, {0xFF, 0xD9});
  return b;
}

TEST(JpegLimits, AStreamOfEndlessScansIsRefusedAsABadProgression) {
  Picture many;
  many.LoadFromBytes(ProgressiveGreyWithScans(64, 101));
  try {
    many.Image();
    FAIL() << "decoded";
  } catch (const JpegError& e) {
    EXPECT_EQ(e.code(), JERR_BAD_PROGRESSION);
  }
  // As many scans as a stream may have still decode.
  Picture enough;
  enough.LoadFromBytes(ProgressiveGreyWithScans(64, 100));
  EXPECT_EQ(enough.Image().width(), 64);
}

using ::quillane::bmp_bytes::Bmp;

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1;
// Blue, green, red, 0 for each entry: index 0 is (10, 20, 30), index 1 (200, 100, 50).
const Bytes kTwoColours = {30, 20, 10, 0, 50, 100, 200, 0};

class BmpFile {
 public:
  explicit BmpFile(const Bytes& bytes) {
    std::string pattern = (fs::temp_directory_path() / "limits-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    path_ = pattern;
    std::FILE* f = ::fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~BmpFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// The same file with its pixels said to begin at another offset.
Bytes WithPixelsAt(Bytes bmp, uint32_t offset) {
  for (int i = 0; i < 4; ++i) bmp[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
  return bmp;
}

TEST(BmpLimits, PixelsCutShortAreTheReadError) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"24-bit rows end inside row 2 of 64", Bmp(64, 64, 24, kBiRgb, {}, Bytes(200, 0x11))},
      {"8-bit rows missing the last byte", Bmp(4, 2, 8, kBiRgb, kTwoColours, Bytes(7, 1))},
      {"run-length data stops inside a run", Bmp(64, 64, 8, kBiRle8, kTwoColours, {4})},
      {"run-length data stops without an end", Bmp(64, 64, 8, kBiRle8, kTwoColours, {4, 1})},
      {"pixels begin past the end of the file",
       WithPixelsAt(Bmp(64, 64, 8, kBiRle8, kTwoColours, {4, 1, 0, 1}), 532480)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFile file(c.bytes);
    try {
      ReadBmpFile(file.path());
      ADD_FAILURE() << "accepted";
    } catch (const ReadError& e) {
      EXPECT_STREQ(e.what(), "ストリームからの読み込みエラー");
    }
  }
}

TEST(BmpLimits, RunLengthPixelsThatEndEarlyLeaveTheRestAtColourZero) {
  // Rows run bottom up: a run of 4 pixels of index 1 on the bottom row, then
  // the end of the picture.
  BmpFile file(Bmp(64, 64, 8, kBiRle8, kTwoColours, {4, 1, 0, 1}));
  const Bitmap b = ReadBmpFile(file.path());
  ASSERT_EQ(b.width(), 64);
  ASSERT_EQ(b.height(), 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Rgb expected = (y == 63 && x < 4) ? Rgb{200, 100, 50} : Rgb{10, 20, 30};
      ASSERT_EQ(b.PixelAt(x, y), expected) << x << ", " << y;
    }
  }
}

TEST(BmpLimits, AWholeFileStillReads) {
  BmpFile file(Bmp(4, 2, 8, kBiRgb, kTwoColours, {0, 1, 0, 1, 1, 1, 0, 0}));
  const Bitmap b = ReadBmpFile(file.path());
  EXPECT_EQ(b.PixelAt(1, 1), (Rgb{200, 100, 50}));  // bottom row comes first
  EXPECT_EQ(b.PixelAt(0, 0), (Rgb{200, 100, 50}));
  EXPECT_EQ(b.PixelAt(3, 0), (Rgb{10, 20, 30}));
}

}  // namespace
}  // namespace quillane
