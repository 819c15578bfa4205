#include "formats/page.h"

#include <limits>
#include <new>
#include <vector>

#include "formats/errors.h"

namespace quillane {
namespace {

constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

// Takes what a picture saves and keeps only its length: a saved picture
// holds its JPEG stream from then on, so the data part is written from the
// pictures themselves, with no second copy of every stream.
class LengthCounter final : public Stream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t count) override {
    length_ += static_cast<int64_t>(count);
    return count;
  }
  void Seek(int64_t) override {}
  int64_t Position() const override { return length_; }
  int64_t Size() const override { return length_; }

 private:
  int64_t length_ = 0;
};

// Saves one picture (compressing it when it holds no stream yet) and writes
// its Extent; its stream goes out behind the directory.
void WritePicture(Picture& picture, int64_t& running, int64_t max_offset, Stream& out) {
  LengthCounter counter;
  picture.SaveToStream(counter);
  const int64_t length = counter.Size();
  if (running > max_offset || length > max_offset) throw WriteError();
  out.WriteInt32(static_cast<int32_t>(running));
  out.WriteInt32(static_cast<int32_t>(length));
  running += length;
}

// Checks that the bytes an Extent names lie inside the stream.
void CheckBlob(Stream& in, Extent extent) {
  if (extent.offset < 0 || extent.size < 0 ||
      int64_t{extent.offset} + extent.size > in.Size())
    throw ReadError();
}

// The bytes an Extent names, checked against the stream before anything is
// allocated.
std::vector<uint8_t> ReadBlob(Stream& in, Extent extent) {
  CheckBlob(in, extent);
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(extent.size));
  } catch (const std::bad_alloc&) {
    throw MemoryStreamError();
  }
  in.Seek(extent.offset);
  in.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// Loads picture from the bytes an Extent names. A page in memory (the
// viewer's page buffer) is copied straight from its bytes into the picture.
void LoadBlob(Stream& in, Extent extent, Picture& picture) {
  if (const auto* memory = dynamic_cast<const MemoryStream*>(&in)) {
    CheckBlob(in, extent);
    picture.LoadFromCopy(memory->bytes().subspan(static_cast<size_t>(extent.offset),
                                                 static_cast<size_t>(extent.size)));
    return;
  }
  picture.LoadFromBytes(ReadBlob(in, extent));
}

Extent ReadExtentAt(Stream& in, int64_t at) {
  in.Seek(at);
  Extent e;
  e.offset = in.ReadInt32();
  e.size = in.ReadInt32();
  return e;
}

int32_t WordAt(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

}  // namespace

int32_t& PageLink::word(int i) {
  switch (i) {
    case 0: return left;
    case 1: return top;
    case 2: return right;
    case 3: return bottom;
    case 4: return target;
    case 5: return reserved;
    default: return picture_slot;
  }
}

Bitmap PlaceholderBackground() {
  Bitmap b(kPlaceholderWidth, kPlaceholderHeight);
  b.Fill(Rgb{255, 255, 255});
  constexpr Rgb kBlack{0, 0, 0};
  for (int x = 0; x < b.width(); ++x) {
    b.SetPixel(x, 0, kBlack);
    b.SetPixel(x, b.height() - 1, kBlack);
  }
  for (int y = 0; y < b.height(); ++y) {
    b.SetPixel(0, y, kBlack);
    b.SetPixel(b.width() - 1, y, kBlack);
  }
  return b;
}

void WritePage(Page& page, Stream& out) { WritePageWithOffsetLimit(page, out, kMaxOffset); }

void WritePageWithOffsetLimit(Page& page, Stream& out, int64_t max_offset) {
  if (page.Background.Empty()) page.Background.Assign(PlaceholderBackground());

  std::vector<const Picture*> saved;
  saved.reserve(kSlotCount + 1);
  int64_t running = kPageDirectorySize;
  WritePicture(page.Background, running, max_offset, out);
  saved.push_back(&page.Background);
  for (Picture& slot : page.Slots) {
    if (slot.Empty()) {
      out.WriteInt32(-1);
      out.WriteInt32(-1);
    } else {
      WritePicture(slot, running, max_offset, out);
      saved.push_back(&slot);
    }
  }
  if (running > max_offset) throw WriteError();
  out.WriteInt32(static_cast<int32_t>(running));
  out.WriteInt32(kLinkTableSize);
  for (const Picture* picture : saved) out.WriteBuffer(picture->jpeg());

  uint8_t table[kLinkTableSize];
  uint8_t* p = table;
  for (const PageLink& link : page.Links) {
    for (int w = 0; w < kLinkWordCount; ++w, p += 4) {
      const auto v = static_cast<uint32_t>(link.word(w));
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = static_cast<uint8_t>(v >> 24);
    }
  }
  out.WriteBuffer(table, sizeof table);
}

void ReadPageBackground(Stream& in, Page& page) {
  const Extent e = ReadExtentAt(in, 0);
  if (e.IsEmpty()) return;
  LoadBlob(in, e, page.Background);
}

void ReadPageSlot(Stream& in, Page& page, int slot) {
  const Extent e = ReadExtentAt(in, 8 + 8 * int64_t{slot});
  if (e.IsEmpty()) {
    page.Slots[slot] = Picture();
  } else {
    LoadBlob(in, e, page.Slots[slot]);
  }
}

void ReadPageSlots(Stream& in, Page& page) {
  for (int i = 0; i < kSlotCount; ++i) ReadPageSlot(in, page, i);
}

void ReadPageLinks(Stream& in, Page& page) {
  in.Seek(kLinkTableExtentAt);
  const int32_t offset = in.ReadInt32();
  if (offset < 0 || offset > in.Size()) throw ReadError();
  in.Seek(offset);
  // The words that are there are taken even when the table is cut short.
  uint8_t table[kLinkTableSize];
  const size_t got = in.Read(table, sizeof table);
  const size_t words = got / 4;
  for (size_t w = 0; w < words; ++w)
    page.Links[w / kLinkWordCount].word(static_cast<int>(w % kLinkWordCount)) =
        WordAt(table + 4 * w);
  if (got != sizeof table) throw ReadError();
}

void ReadPage(Stream& in, Page& page) {
  ReadPageBackground(in, page);
  ReadPageSlots(in, page);
  ReadPageLinks(in, page);
}

}  // namespace quillane
