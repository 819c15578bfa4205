// What the composer works on: one page, the slot and link it shows, and the
// names of the BMP files imported into it. No window: the window classes
// call these operations and show what they leave behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "formats/bitmap.h"
#include "formats/page.h"

namespace quillane {

// Reads the BMP file at path; raises the platform's error when it cannot
// (FileOpenError, ReadError) and then has changed nothing.
using BmpReader = std::function<Bitmap(const std::string& path)>;

// The six boxes of a link, in the order in which they are filled and stored:
// left, top, right, bottom, picture slot, target.
enum class LinkBox { kLeft, kTop, kRight, kBottom, kPictureSlot, kTarget };
inline constexpr int kLinkBoxCount = 6;
using LinkBoxTexts = std::array<std::string, kLinkBoxCount>;

// The record word each box stands for; the reserved word has no box.
constexpr int LinkBoxWord(LinkBox box) {
  constexpr int kWords[kLinkBoxCount] = {0, 1, 2, 3, 6, 4};
  return kWords[static_cast<int>(box)];
}

// Told by OpenPage between the steps of reading, so that the window can
// follow the page as it is replaced. An exception thrown here ends the open.
class PageOpenListener {
 public:
  virtual ~PageOpenListener() = default;
  // The background's Extent has been read and its name cleared.
  virtual void BackgroundNameCleared() {}
  // The file held a background and the page's background now holds it.
  virtual void BackgroundLoaded() {}
  // All 256 slots are read and CurrentSlot is 0.
  virtual void SlotsRead() {}
  // The links are read and CurrentLink is 0.
  virtual void LinksRead() {}
};

class Composer {
 public:
  static constexpr int32_t kLastNumber = 255;

  // The start state: slot 0 and link 0 current, every picture empty, every
  // link empty, no names.
  explicit Composer(BmpReader read_bmp);

  Page& page() { return page_; }
  const Page& page() const { return page_; }
  int32_t CurrentSlot() const { return current_slot_; }
  int32_t CurrentLink() const { return current_link_; }
  const std::array<std::string, kSlotCount>& SlotFileNames() const { return slot_file_names_; }
  const std::string& BackgroundFileName() const { return background_file_name_; }

  // The slot number box: CurrentSlot := ReadNumberField(text, CurrentSlot).
  int32_t SelectSlot(std::string_view text);
  // The spin button: position is taken as it is, limited to 0..255.
  void SetCurrentSlot(int32_t position);

  // Reads path as a BMP into slot (0..255) and remembers path; on failure
  // the reader's error is raised and nothing has changed.
  void ImportSlot(int slot, const std::string& path);
  // A new empty picture and no name for slot.
  void ClearSlot(int slot);
  void ImportBackground(const std::string& path);

  // The link number box: CurrentLink := ReadNumberField(text, CurrentLink).
  int32_t SelectLink(std::string_view text);
  void SetCurrentLink(int32_t position);
  // The decimal texts of the current link's words, in box order.
  LinkBoxTexts CurrentLinkTexts() const;
  // Stores the texts into the current link word by word, in box order. The
  // first text that is not an integer text raises NotAnIntegerError with
  // that text; the words stored before it stay stored.
  void StoreLink(const LinkBoxTexts& texts);
  // The current link becomes the empty link, reserved word 0.
  void EmptyLink();

  // Writes the page file at path, replacing one that is there. Nothing
  // reaches path unless the whole file was written: on any failure the old
  // file is as it was. FileCreateError when path cannot be created.
  void SavePage(const std::string& path);
  // Reads the page file at path into the page, step by step, telling
  // listener between the steps. FileOpenError when it cannot be opened; a
  // failure while reading leaves the page replaced as far as it got.
  void OpenPage(const std::string& path, PageOpenListener& listener);

 private:
  static void CheckSlot(int slot);

  BmpReader read_bmp_;
  Page page_;
  int32_t current_slot_ = 0;
  int32_t current_link_ = 0;
  std::array<std::string, kSlotCount> slot_file_names_;
  std::string background_file_name_;
};

}  // namespace quillane
