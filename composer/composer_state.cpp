/*
 * Holds the composer's one page, its current slot and link numbers, and the imported file names,
 * and carries out each window operation on them. Imports call the injected BMP reader before
 * touching anything, so a failed read leaves the page and names as they were. Saving builds the
 * whole page in memory and commits it through a file replacement. Opening reads the file in order
 * (background, every slot, then the links) and tells the listener after each step, so a failure
 * partway leaves a mix of old and new state.
 */
#include "composer/composer_state.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "composer/integer_text.h"
#include "formats/file_replacement.h"
#include "formats/stream.h"

namespace quillane {
namespace {

// Keeps a spin button position within 0..kLastNumber, e.g. -3 becomes 0 and 300 becomes 255.
int32_t LimitToNumber(int32_t value) {
  return std::clamp(value, int32_t{0}, Composer::kLastNumber);
}

}  // namespace

Composer::Composer(BmpReader read_bmp) : read_bmp_(std::move(read_bmp)) {}

void Composer::CheckSlot(int slot) {
  if (slot < 0 || slot >= kSlotCount) throw std::out_of_range("picture slot out of range");
}

int32_t Composer::SelectSlot(std::string_view text) {
  current_slot_ = ReadNumberField(text, current_slot_);
  return current_slot_;
}

void Composer::SetCurrentSlot(int32_t position) { current_slot_ = LimitToNumber(position); }

void Composer::ImportSlot(int slot, const std::string& path) {
  CheckSlot(slot);
  // The read comes first: if the reader throws, the slot's picture and remembered name stay
  // untouched.
  Bitmap bitmap = read_bmp_(path);
  page_.Slots[slot].Assign(std::move(bitmap));
  slot_file_names_[slot] = path;
}

void Composer::ClearSlot(int slot) {
  CheckSlot(slot);
  page_.Slots[slot] = Picture();
  slot_file_names_[slot].clear();
}

void Composer::ImportBackground(const std::string& path) {
  Bitmap bitmap = read_bmp_(path);
  page_.Background.Assign(std::move(bitmap));
  background_file_name_ = path;
}

int32_t Composer::SelectLink(std::string_view text) {
  current_link_ = ReadNumberField(text, current_link_);
  return current_link_;
}

void Composer::SetCurrentLink(int32_t position) { current_link_ = LimitToNumber(position); }

LinkBoxTexts Composer::CurrentLinkTexts() const {
  // current_link_ is only ever set through ReadNumberField, LimitToNumber or reset to 0, so it
  // stays within 0..255 here.
  const PageLink& link = page_.Links[current_link_];
  LinkBoxTexts texts;
  for (int b = 0; b < kLinkBoxCount; ++b)
    texts[b] = DecimalText(link.word(LinkBoxWord(static_cast<LinkBox>(b))));
  return texts;
}

void Composer::StoreLink(const LinkBoxTexts& texts) {
  PageLink& link = page_.Links[current_link_];
  for (int b = 0; b < kLinkBoxCount; ++b)
    link.word(LinkBoxWord(static_cast<LinkBox>(b))) = IntegerTextValue(texts[b]);
}

void Composer::EmptyLink() { page_.Links[current_link_] = PageLink(); }

void Composer::SavePage(const std::string& path) {
  FileReplacement file(path);
  // The page goes out in one write: the writer's many small word writes
  // would each be a system call on the file.
  MemoryStream bytes;
  WritePage(page_, bytes);
  file.stream().WriteBuffer(bytes.bytes());
  file.Commit();
}

void Composer::OpenPage(const std::string& path, PageOpenListener& listener) {
  FileStream file = FileStream::Open(path, Share::kDenyAll);

  // The header's first word tells whether the file holds a background (-1 for none); it only
  // decides whether BackgroundLoaded is told. The second word is read past and not used.
  file.Seek(0);
  const int32_t background_offset = file.ReadInt32();
  file.ReadInt32();
  background_file_name_.clear();
  listener.BackgroundNameCleared();
  ReadPageBackground(file, page_);
  if (background_offset != -1) listener.BackgroundLoaded();

  for (int i = 0; i < kSlotCount; ++i) {
    slot_file_names_[i].clear();
    ReadPageSlot(file, page_, i);
  }
  current_slot_ = 0;
  listener.SlotsRead();

  ReadPageLinks(file, page_);
  current_link_ = 0;
  listener.LinksRead();
}

}  // namespace quillane
