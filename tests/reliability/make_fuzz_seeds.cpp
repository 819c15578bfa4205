// Writes the fuzzers' seed corpora: valid files made by our own writers, and
// the malformed cases that the readers must refuse cleanly. Run it as
//   make_fuzz_seeds <fuzz/corpus folder>
// and commit what it writes; the output is the same on every run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/book.h"
#include "formats/jpeg_codec.h"
#include "formats/page.h"
#include "formats/stream.h"
#include "tests/reliability/bmp_bytes.h"

namespace fs = std::filesystem;
using namespace quillane;

namespace {

using Bytes = std::vector<uint8_t>;

void Save(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Save(const fs::path& path, const std::string& text) { Save(path, Bytes(text.begin(), text.end())); }

Bytes Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small gradient: pictures stay tiny so the fuzzers run fast.
Bitmap Gradient(int width, int height, uint8_t blue) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y, Rgb{static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height), blue});
  return b;
}

Bytes Written(Page& page) {
  MemoryStream out;
  WritePage(page, out);
  return Bytes(out.bytes().begin(), out.bytes().end());
}

// A page with a background, two slots and three links, one of them hovering
// slot 1.
Bytes SmallPage() {
  Page page;
  page.Background.Assign(Gradient(16, 12, 40));
  page.Slots[0].Assign(Gradient(8, 8, 200));
  page.Slots[1].Assign(Gradient(5, 3, 90));
  page.Links[0] = PageLink{10, 10, 100, 60, 1, 0, 0};
  page.Links[1] = PageLink{200, 10, 300, 60, -259, 0, 1};
  page.Links[2] = PageLink{0, 400, 640, 480, -1, 0, -1};
  return Written(page);
}

void PutWord(Bytes& b, size_t at, int32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
}

// A progressive grey stream whose scans are all one DC scan with no data.
Bytes EndlessScans(int size, int scans) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  b.insert(b.end(), 64, 1);
  const Bytes frame = {0xFF, 0xC2, 0x00, 0x0B, 8, uint8_t(size >> 8), uint8_t(size), uint8_t(size >> 8),
                       uint8_t(size), 1, 1, 0x11, 0};
  b.insert(b.end(), frame.begin(), frame.end());
  const Bytes dc_table = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), dc_table.begin(), dc_table.end());
  const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0, 0x00};
  for (int i = 0; i < scans; ++i) b.insert(b.end(), scan.begin(), scan.end());
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

void MakePageSeeds(const fs::path& dir) {
  const Bytes small = SmallPage();
  Save(dir / "valid_small.pag", small);
  Page empty;
  Save(dir / "valid_placeholder.pag", Written(empty));

  // Malformed forms of the small page, one fault each.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> faults = {
      {"empty.pag", [](Bytes& b) { b.clear(); }},
      {"cut_in_directory.pag", [](Bytes& b) { b.resize(100); }},
      {"background_past_end.pag", [](Bytes& b) { PutWord(b, 0, 1 << 24); }},
      {"background_huge.pag", [](Bytes& b) { PutWord(b, 4, 2'000'000'000); }},
      {"background_below_minus_one.pag", [](Bytes& b) { PutWord(b, 0, -2); }},
      {"background_negative_size.pag", [](Bytes& b) { PutWord(b, 4, -5); }},
      {"background_absent.pag", [](Bytes& b) { PutWord(b, 0, -1); }},
      {"slot_zero_size.pag", [](Bytes& b) { PutWord(b, 12, 0); }},
      {"slot_not_jpeg.pag", [](Bytes& b) { PutWord(b, 8, 0); }},
      {"slots_share_bytes.pag", [](Bytes& b) { PutWord(b, 16, 2064); PutWord(b, 20, 40); }},
      {"links_negative_offset.pag", [](Bytes& b) { PutWord(b, kLinkTableExtentAt, -1); }},
      {"links_cut.pag", [](Bytes& b) { b.resize(b.size() - kLinkTableSize + 41); }},
      {"jpeg_cut.pag", [](Bytes& b) { PutWord(b, 4, 300); }},
  };
  // A picture whose thousands of empty progressive scans each pass over a
  // megapixel: refused after the scan limit instead of decoding for long.
  Page scans;
  scans.Background.LoadFromBytes(CompressJpeg(Gradient(8, 8, 1)));
  scans.Slots[0].LoadFromBytes(EndlessScans(1024, 2000));
  Save(dir / "found_endless_scans.pag", Written(scans));

  for (const auto& [name, fault] : faults) {
    Bytes b = small;
    fault(b);
    Save(dir / name, b);
  }
}

void MakeTextSeeds(const fs::path& dir) {
  Save(dir / "crlf.txt", std::string("title\r\nsecond\r\n"));
  Save(dir / "mixed_ends.txt", std::string("a\rb\nc\n\rd\r\n\r\ne"));
  Save(dir / "nul_inside.txt", std::string("kept\r\ncut\0dropped\r\n", 19));
  Save(dir / "shift_jis.txt", std::string("\x83\x5c\x83\x74\x83\x67\r\n\x95\x5c\r\n"));
  Save(dir / "no_end.txt", std::string("abc"));
}

void MakeIntegerSeeds(const fs::path& dir) {
  const char* texts[] = {"0",   "300", "-7",         "007",         "  12",       "$1F", "0x1F",
                         "X1f", "x0",  "2147483648", "-2147483648", "$FFFFFFFF",  "",    " ",
                         "-",   "+5",  "$",          "0x",          "-$1",        "12 ", "abc",
                         "$100000000", "0X00000000FF"};
  int i = 0;
  for (const char* t : texts) Save(dir / ("text_" + std::to_string(i++)), std::string(t));
}

// Books made by BuildBook from files in a scratch folder.
void MakeBookSeeds(const fs::path& dir) {
  const fs::path work = fs::temp_directory_path() / ("quillane_seeds_" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path here = fs::current_path();
  Save(work / "title.txt", std::string("\x96\x7b\r\nsecond line\r\n"));
  Save(work / "links.txt", std::string("\r\nhttps://example.invalid/\r\nother\r\n"));
  Save(work / "title.pag", SmallPage());
  Page plain;
  plain.Background.Assign(Gradient(8, 8, 10));
  plain.Links[0] = PageLink{1, 1, 50, 50, -258, 0, -1};
  Save(work / "page1.pag", Written(plain));
  Save(work / "empty.pag", Bytes());
  Save(work / "contents.txt", std::string("page1.pag\r\n\r\nempty.pag\r\npage1.pag\r\n"));
  Save(work / "no_contents.txt", Bytes());

  const std::string w = work.string() + "/";
  BuildBook(w + "title.txt", w + "links.txt", w + "title.pag", w + "contents.txt", w + "full");
  BuildBook(w + "no_contents.txt", w + "no_contents.txt", w + "empty.pag", w + "no_contents.txt",
            w + "bare");
  fs::current_path(here);
  const Bytes full = Load(work / "full.dll");
  Save(dir / "valid_full.dll", full);
  Save(dir / "valid_bare.dll", Load(work / "bare.dll"));

  Bytes b = full;
  b.resize(240);
  Save(dir / "cut_before_link_list.dll", b);
  b = full;
  PutWord(b, ExtentOffsetOfSlot(kTitleTextSlot) + 4, 1 << 30);
  Save(dir / "title_past_end.dll", b);
  b = full;
  PutWord(b, ExtentOffsetOfSlot(PageSlot(1)) + 4, 900);
  Save(dir / "page_cut.dll", b);
  b = full;
  PutWord(b, ExtentOffsetOfSlot(PageSlot(0)), -7);
  Save(dir / "title_page_bad_offset.dll", b);
  fs::remove_all(work);
}

using ::quillane::bmp_bytes::Bmp;

Bytes Palette(int colours) {
  Bytes p;
  for (int i = 0; i < colours; ++i) {
    p.push_back(uint8_t(i * 37));
    p.push_back(uint8_t(255 - i * 11));
    p.push_back(uint8_t(i * 5));
    p.push_back(0);
  }
  return p;
}

void MakeBmpSeeds(const fs::path& dir) {
  constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
  // 4 x 2 pixels at each depth; every row padded to 4 bytes.
  Save(dir / "rgb24.bmp", Bmp(4, 2, 24, kRgb, {}, Bytes(24, 0x80)));
  Save(dir / "rgb24_top_down.bmp", Bmp(4, -2, 24, kRgb, {}, Bytes(24, 0x40)));
  Save(dir / "rgb32.bmp", Bmp(4, 2, 32, kRgb, {}, Bytes(32, 0x7F)));
  Save(dir / "indexed8.bmp", Bmp(4, 2, 8, kRgb, Palette(4), {0, 1, 2, 3, 3, 2, 1, 0}));
  Save(dir / "indexed4.bmp", Bmp(4, 2, 4, kRgb, Palette(16), {0x01, 0x23, 0, 0, 0xFE, 0xDC, 0, 0}));
  Save(dir / "mono1.bmp", Bmp(4, 2, 1, kRgb, Palette(2), {0xA0, 0, 0, 0, 0x50, 0, 0, 0}));
  const Bytes masks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  Save(dir / "rgb16_565.bmp", Bmp(4, 2, 16, kBitFields, masks565, Bytes(16, 0x5A)));
  // Run-length coded: a run of 4, end of line, a literal of 4, end of bitmap.
  Save(dir / "rle8.bmp", Bmp(4, 2, 8, kRle8, Palette(4), {4, 1, 0, 0, 0, 4, 0, 1, 2, 3, 0, 1}));
  Save(dir / "rle4.bmp", Bmp(4, 2, 4, kRle4, Palette(16), {4, 0x12, 0, 0, 4, 0x34, 0, 1}));
  // Run-length pixels that end before the picture: the rest are index 0.
  Save(dir / "rle8_ends_early.bmp", Bmp(64, 64, 8, kRle8, Palette(4), {4, 1, 0, 1}));
  // Refused ones: run-length pixels cut short, too many pixels, pixels cut short, a header cut short.
  Save(dir / "rle8_cut.bmp", Bmp(64, 64, 8, kRle8, Palette(4), {4, 1}));
  Save(dir / "too_many_pixels.bmp", Bmp(100000, 100000, 24, kRgb, {}, Bytes(24, 0)));
  Save(dir / "pixels_cut.bmp", Bmp(64, 64, 24, kRgb, {}, Bytes(100, 0x11)));
  Bytes cut = Bmp(4, 2, 24, kRgb, {}, Bytes(24, 0x80));
  cut.resize(30);
  Save(dir / "header_cut.bmp", cut);
  Save(dir / "not_a_bmp.bmp", std::string("GIF89a not this kind"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  MakePageSeeds(root / "page_fuzzer");
  MakeTextSeeds(root / "text_lines_fuzzer");
  MakeIntegerSeeds(root / "integer_text_fuzzer");
  MakeBookSeeds(root / "book_fuzzer");
  MakeBmpSeeds(root / "bmp_import_fuzzer");
  return 0;
}
