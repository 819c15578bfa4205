/*
 * Tests that write page files and read them back. A page holds one background picture, slots of
 * pictures and a table of links. The file opens with a fixed directory of 8-byte Extents, each an
 * offset word then a size word, both little-endian: the background at 0, slot i at 8 + 8 * i, the
 * link table's at 2056, with blobs from byte 2064 on. PageBytes builds such files by hand so that
 * ReadPage can be fed exact and malformed layouts, while WordAt and Written check what WritePage
 * lays out. FillOld marks every part of a page first, so a test can see how far a failed read
 * replaced it.
 */
#include "formats/page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "formats/errors.h"
#include "test_pictures.h"

namespace quillane {
namespace {

using testing_pictures::NotJpeg;
using testing_pictures::Photo;

// A page file built by hand, word by word, independent of WritePage.
class PageBytes {
 public:
  // Starts with a zeroed directory in which every Extent is (-1, -1), so each part reads as absent
  // until a test sets it.
  PageBytes() : bytes_(kPageDirectorySize, 0) {
    SetExtent(0, -1, -1);
    for (int i = 0; i < kSlotCount; ++i) SetSlot(i, -1, -1);
  }
  void SetWord(size_t at, int32_t v) {
    // Grows the buffer first, so writing just past the end appends a word; AppendLinks relies on
    // this.
    if (bytes_.size() < at + 4) bytes_.resize(at + 4);
    for (int k = 0; k < 4; ++k) bytes_[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
  }
  void SetExtent(size_t at, int32_t offset, int32_t size) {
    SetWord(at, offset);
    SetWord(at + 4, size);
  }
  void SetBackground(int32_t offset, int32_t size) { SetExtent(0, offset, size); }
  // Slot i's Extent sits after the background's: slot 0 at 8, slot 255 at 2048.
  void SetSlot(int i, int32_t offset, int32_t size) { SetExtent(8 + 8 * i, offset, size); }
  // Appends a blob and returns its offset.
  int32_t Append(const std::vector<uint8_t>& blob) {
    const auto at = static_cast<int32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), blob.begin(), blob.end());
    return at;
  }
  // Appends a link table whose word w of link i is words(i, w).
  void AppendLinks(const std::function<int32_t(int, int)>& words) {
    // The table begins at the current end, so its Extent points just past every blob appended so
    // far.
    const auto at = static_cast<int32_t>(bytes_.size());
    SetExtent(kLinkTableExtentAt, at, kLinkTableSize);
    for (int i = 0; i < kLinkCount; ++i)
      for (int w = 0; w < kLinkWordCount; ++w) SetWord(bytes_.size(), words(i, w));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }
  MemoryStream Stream() const {
    MemoryStream s;
    s.WriteBuffer(bytes_);
    // Rewinds after writing, or ReadPage would start at the end and see nothing.
    s.Seek(0);
    return s;
  }

 private:
  std::vector<uint8_t> bytes_;
};

int32_t WordAt(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian, the order SetWord writes: bytes 01 00 00 00 read as 1.
  return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 |
                              uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24);
}

std::vector<uint8_t> Written(Page& page) {
  MemoryStream out;
  WritePage(page, out);
  return {out.data(), out.data() + out.Size()};
}

void Store(Picture& p, std::vector<uint8_t> bytes) {
  try {
    p.LoadFromBytes(std::move(bytes));
  } catch (const JpegError&) {
    // Bytes that are no JPEG are held all the same.
  }
}

std::vector<uint8_t> Bytes(const Picture& p) { return {p.jpeg().begin(), p.jpeg().end()}; }

// A small real JPEG stream, different for each seed.
std::vector<uint8_t> Jpeg(uint32_t seed) {
  Picture p;
  p.Assign(Photo(8, 8, seed));
  MemoryStream s;
  p.SaveToStream(s);
  return {s.data(), s.data() + s.Size()};
}

TEST(WritePage, LaysOutTheWorkedExample) {
  Page page;
  Store(page.Background, NotJpeg(30000, 1));
  Store(page.Slots[0], NotJpeg(5000, 2));
  Store(page.Slots[5], NotJpeg(7000, 3));
  page.Links[255] = PageLink{1, 2, 3, 4, 5, 6, 7};

  const std::vector<uint8_t> file = Written(page);
  // Background at 2064 for 30000 bytes, slot 0 right after at 32064, slot 5 at 37064, the link
  // table at 44064; its 7168 bytes (256 links of 28) end the file at 51232. Absent slots take no
  // room.
  ASSERT_EQ(file.size(), 51232u);
  EXPECT_EQ(WordAt(file, 0), 2064);
  EXPECT_EQ(WordAt(file, 4), 30000);
  EXPECT_EQ(WordAt(file, 8), 32064);
  EXPECT_EQ(WordAt(file, 12), 5000);
  for (size_t at = 16; at <= 40; at += 8) {
    EXPECT_EQ(WordAt(file, at), -1);
    EXPECT_EQ(WordAt(file, at + 4), -1);
  }
  EXPECT_EQ(WordAt(file, 48), 37064);
  EXPECT_EQ(WordAt(file, 52), 7000);
  EXPECT_EQ(WordAt(file, 2048), -1);
  EXPECT_EQ(WordAt(file, 2056), 44064);
  EXPECT_EQ(WordAt(file, 2060), 7168);
  // Each NotJpeg blob is checked by its first and last byte, which tell where it starts and ends.
  EXPECT_EQ(file[2064], 1);
  EXPECT_EQ(file[32063], 1);
  EXPECT_EQ(file[32064], 2);
  EXPECT_EQ(file[37064], 3);
  EXPECT_EQ(file[44063], 3);
  EXPECT_EQ(WordAt(file, 44064), -1) << "link 0 is the empty link";
  EXPECT_EQ(WordAt(file, 44064 + 20), 0) << "its reserved word";
  // Link 255 begins 255 * 28 bytes into the table.
  for (int w = 0; w < kLinkWordCount; ++w)
    EXPECT_EQ(WordAt(file, 44064 + 255 * 28 + 4 * w), w + 1);
}

TEST(WritePage, GivesAnEmptyPageThePlaceholderBackground) {
  Page page;
  const std::vector<uint8_t> file = Written(page);
  const int32_t b = WordAt(file, 4);
  ASSERT_GT(b, 0);
  // 9232 is the 2064-byte directory plus the 7168-byte link table, so the placeholder background
  // of b bytes is all the file has besides.
  EXPECT_EQ(file.size(), 9232u + b);
  EXPECT_EQ(WordAt(file, 0), 2064);
  for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(WordAt(file, 8 + 8 * i), -1);
  EXPECT_EQ(WordAt(file, 2056), 2064 + b);

  ASSERT_FALSE(page.Background.Empty());
  const Bitmap& bg = page.Background.Image();
  ASSERT_EQ(bg.width(), 640);
  ASSERT_EQ(bg.height(), 480);
  constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
  // The placeholder is a black one-pixel frame around white.
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 0}, {0, 240}})
    EXPECT_EQ(bg.PixelAt(x, y), kBlack) << x << "," << y;
  for (auto [x, y] : {std::pair{1, 1}, {638, 478}, {320, 240}})
    EXPECT_EQ(bg.PixelAt(x, y), kWhite) << x << "," << y;

  // The placeholder decodes as the same picture from the file.
  Page read;
  MemoryStream in;
  in.WriteBuffer(file);
  ReadPage(in, read);
  const Bitmap& decoded = read.Background.Image();
  // Decoded pixels are checked with margins, not exactly, since JPEG is lossy.
  EXPECT_LT(decoded.PixelAt(0, 100).r, 64);
  EXPECT_GT(decoded.PixelAt(100, 100).r, 192);
}

TEST(WritePage, WritesAPictureThatIsNoJpegBackUnchanged) {
  Page page;
  Store(page.Slots[7], NotJpeg(17, 0x42));
  const std::vector<uint8_t> file = Written(page);
  // The second write must match the first: keeping bytes that are no JPEG must not change them.
  EXPECT_EQ(Written(page), file);
  // Slot 7's Extent is at 8 + 8 * 7 = 64.
  const int32_t at = WordAt(file, 8 + 8 * 7);
  ASSERT_EQ(WordAt(file, 8 + 8 * 7 + 4), 17);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + at, file.begin() + at + 17), NotJpeg(17, 0x42));
}

TEST(WritePage, IsRepeatableAndSurvivesARoundTrip) {
  Page page;
  page.Background.Assign(Photo(64, 48, 1));
  page.Slots[3].Assign(Photo(20, 10, 2));
  Store(page.Slots[201], {});  // a stored picture of 0 bytes
  for (int i = 0; i < kLinkCount; ++i)
    for (int w = 0; w < kLinkWordCount; ++w) page.Links[i].word(w) = i * 1000 - w * 77777;

  const std::vector<uint8_t> first = Written(page);
  EXPECT_EQ(Written(page), first);

  Page read;
  MemoryStream in;
  in.WriteBuffer(first);
  ReadPage(in, read);
  EXPECT_EQ(Written(read), first);
  EXPECT_EQ(read.Links, page.Links) << "every word, the reserved one included";
  EXPECT_TRUE(read.Slots[0].Empty());
  EXPECT_TRUE(read.Slots[201].IsStored());
  // A stored picture of no bytes is written with size 0, not as absent.
  EXPECT_EQ(WordAt(first, 8 + 8 * 201 + 4), 0);
}

TEST(WritePage, RefusesAnOffsetPastTheBound) {
  // With a bound of 3000 the second slot would begin at 2064 + 1000 + 1000.
  Page page;
  Store(page.Background, NotJpeg(1000));
  Store(page.Slots[0], NotJpeg(1000));
  Store(page.Slots[1], NotJpeg(10));
  MemoryStream out;
  // Offsets run 2064, 3064, 4064 and the link table at 4074, so a bound equal to the last offset
  // is still accepted.
  EXPECT_NO_THROW(WritePageWithOffsetLimit(page, out, 4074));  // the link table's offset
  out.Clear();
  // Slot 0 would begin at 3064, past 3000, so writing stops after the background's Extent.
  EXPECT_THROW(WritePageWithOffsetLimit(page, out, 3000), WriteError);
  EXPECT_EQ(out.Size(), 8) << "the Extents before the one that failed";

  Page long_picture;
  Store(long_picture.Background, NotJpeg(5000));
  out.Clear();
  // A background of 5000 bytes against a bound of 4999 is refused before any Extent is written.
  EXPECT_THROW(WritePageWithOffsetLimit(long_picture, out, 4999), WriteError);
  EXPECT_EQ(out.Size(), 0);
}

// The page that each malformed file is read into: every part recognisable.
void FillOld(Page& page) {
  Store(page.Background, NotJpeg(3, 0xB0));
  for (int i = 0; i < kSlotCount; ++i) Store(page.Slots[i], NotJpeg(2, static_cast<uint8_t>(i)));
  // Distinct markers, so a test can tell each part the read left alone from one it replaced.
  for (PageLink& l : page.Links) l = PageLink{77, 77, 77, 77, 77, 77, 77};
}

bool SlotIsOld(const Page& p, int i) { return Bytes(p.Slots[i]) == NotJpeg(2, static_cast<uint8_t>(i)); }
bool BackgroundIsOld(const Page& p) { return Bytes(p.Background) == NotJpeg(3, 0xB0); }

TEST(ReadPage, MalformedFilesReplaceThePageOnlyUpToTheFailure) {
  // Link i's word w is i * 10 + w, distinct from FillOld's 77.
  const auto good_links = [](int i, int w) { return i * 10 + w; };
  struct Row {
    const char* name;
    std::function<void(PageBytes&)> make;
    bool jpeg_error;          // else the read error
    bool background_replaced;
    int slots_replaced;       // slots 0..n-1 come from the file
    int link_words_replaced;  // words of the link table from the file
    // When set, replaced slots read as absent rather than holding the even-slot picture.
    bool slots_absent = false;  // the file's slots are all (-1, -1)
  };
  const Row rows[] = {
      {"empty stream", [](PageBytes& f) { f.bytes().clear(); }, false, false, 0, 0},
      {"shorter than the slot directory",
       [](PageBytes& f) {
         f.SetBackground(-1, -1);
         for (int i = 0; i < kSlotCount; ++i) f.SetSlot(i, -1, -1);
         // Slot i's Extent ends at 16 + 8 * i; 100 bytes hold slots 0 to 10 whole and cut slot 11,
         // so eleven slots are read as absent before the error.
         f.bytes().resize(100);  // slot 11's Extent is cut
       },
       false, false, 11, 0, true},
      {"background offset past the end",
       [](PageBytes& f) { f.SetBackground(1'000'000, 0); }, false, false, 0, 0},
      {"background far larger than the file",
       [](PageBytes& f) { f.SetBackground(2064, 2'000'000'000); }, false, false, 0, 0},
      {"background offset below -1", [](PageBytes& f) { f.SetBackground(-2, 0); }, false, false, 0, 0},
      {"negative background size", [](PageBytes& f) { f.SetBackground(2064, -5); }, false, false, 0, 0},
      {"slot 3 runs past the end",
       [](PageBytes& f) { f.SetSlot(3, 2064, 1'000'000); }, false, true, 3, 0},
      {"slot 2 holds no JPEG",
       [](PageBytes& f) { f.SetSlot(2, f.Append(NotJpeg(9)), 9); }, true, true, 2, 0},
      {"link table offset negative",
       [](PageBytes& f) { f.SetWord(kLinkTableExtentAt, -1); }, false, true, 256, 0},
      {"link table cut after 10 words",
       [](PageBytes& f) { f.bytes().resize(f.bytes().size() - kLinkTableSize + 41); },
       false, true, 256, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PageBytes file;
    const auto bg = Jpeg(1), slot = Jpeg(2);
    // Every row starts from a valid file: a real JPEG background, one blob shared by the even
    // slots and a full link table; make then spoils one thing.
    file.SetBackground(file.Append(bg), static_cast<int32_t>(bg.size()));
    const int32_t slot_blob = file.Append(slot);
    for (int i = 0; i < kSlotCount; i += 2)  // odd slots absent
      file.SetSlot(i, slot_blob, static_cast<int32_t>(slot.size()));
    file.AppendLinks(good_links);
    row.make(file);

    Page page;
    FillOld(page);
    MemoryStream in = file.Stream();
    if (row.jpeg_error) {
      EXPECT_THROW(ReadPage(in, page), JpegError);
    } else {
      EXPECT_THROW(ReadPage(in, page), ReadError);
    }
    EXPECT_EQ(!BackgroundIsOld(page), row.background_replaced);
    for (int i = 0; i < kSlotCount; ++i) {
      SCOPED_TRACE(i);
      if (i >= row.slots_replaced) {
        // The slot whose bytes were no JPEG has taken those bytes before the throw, so it is
        // checked below instead.
        if (!(row.jpeg_error && i == row.slots_replaced)) {
          EXPECT_TRUE(SlotIsOld(page, i));
        }
      } else if (i % 2 == 0 && !row.slots_absent) {
        EXPECT_EQ(Bytes(page.Slots[i]), slot);
      } else {
        EXPECT_TRUE(page.Slots[i].Empty());
      }
    }
    if (row.jpeg_error) {
      EXPECT_EQ(Bytes(page.Slots[row.slots_replaced]), NotJpeg(9));
    }
    // Link words count across the table in file order: word w is link w / 7, word w % 7.
    for (int w = 0; w < kLinkCount * kLinkWordCount; ++w) {
      const int i = w / kLinkWordCount, k = w % kLinkWordCount;
      EXPECT_EQ(page.Links[i].word(k), w < row.link_words_replaced ? good_links(i, k) : 77)
          << "link " << i << " word " << k;
    }
  }
}

TEST(ReadPage, TakesExtentsAsTheyStand) {
  PageBytes file;
  // The link table comes before the blobs here, to show that ReadPage follows offsets and does not
  // need WritePage's order.
  file.AppendLinks([](int, int) { return 0; });
  const auto first = Jpeg(5), second = Jpeg(7);
  const auto first_size = static_cast<int32_t>(first.size());
  const int32_t shared = file.Append(first);
  file.Append(NotJpeg(100, 0));  // a gap no Extent names
  const int32_t later = file.Append(second);
  file.SetSlot(0, later, static_cast<int32_t>(second.size()));  // out of order
  file.SetSlot(1, shared, first_size);
  file.SetSlot(2, shared, first_size);
  // An offset of -1 means absent, so slot 3 ends empty despite its size; slot 4, with offset and
  // size 0, is stored but empty.
  file.SetSlot(3, -1, 12345);  // offset -1: absent, whatever the size
  file.SetSlot(4, shared, 0);  // a stored picture of no bytes

  Page page;
  FillOld(page);
  MemoryStream in = file.Stream();
  ReadPage(in, page);
  EXPECT_TRUE(BackgroundIsOld(page)) << "a background offset of -1 keeps what the page held";
  EXPECT_EQ(Bytes(page.Slots[0]), second);
  EXPECT_EQ(Bytes(page.Slots[1]), first);
  EXPECT_EQ(Bytes(page.Slots[2]), first);
  // Two slots naming the same bytes must not share one buffer.
  EXPECT_NE(page.Slots[1].jpeg().data(), page.Slots[2].jpeg().data()) << "each has its own copy";
  EXPECT_TRUE(page.Slots[3].Empty());
  EXPECT_TRUE(page.Slots[4].IsStored());
  EXPECT_TRUE(page.Slots[4].jpeg().empty());
  EXPECT_TRUE(page.Slots[5].Empty());
  EXPECT_EQ(page.Links[0], (PageLink{0, 0, 0, 0, 0, 0, 0}));
}

TEST(ReadPage, AnEmptyBackgroundKeptFromBeforeGetsThePlaceholderOnSave) {
  PageBytes file;
  // The background's Extent is left at (-1, -1), so a fresh page's background stays empty after
  // the read.
  file.AppendLinks([](int, int) { return -1; });
  Page page;
  MemoryStream in = file.Stream();
  ReadPage(in, page);
  EXPECT_TRUE(page.Background.Empty());
  const std::vector<uint8_t> out = Written(page);
  EXPECT_EQ(WordAt(out, 0), 2064);
  EXPECT_GT(WordAt(out, 4), 0);
  // Writing gives the page its own placeholder background, not only the file, so the page shows
  // 640 wide afterwards.
  EXPECT_EQ(page.Background.Image().width(), 640);
}

}  // namespace
}  // namespace quillane
