// Where things lie on the sample book's pages: shared by the program that
// draws the sample pictures and the one that binds them into a book, so the
// links sit on what the pictures show.
#pragma once

namespace quillane::sample {

struct Box {
  int left, top, right, bottom;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The title page.
inline constexpr Box kStartButton{230, 290, 410, 340};
inline constexpr Box kOutsideButton{230, 360, 410, 410};

// The buttons along the bottom of every content page.
inline constexpr Box kBackButton{20, 420, 140, 460};
inline constexpr Box kTitleButton{260, 420, 380, 460};
inline constexpr Box kNextButton{500, 420, 620, 460};

// The pictures that answer the mouse on the content pages.
inline constexpr Box kSun{470, 50, 570, 150};      // page 1: the sun smiles
inline constexpr Box kDoor{200, 280, 240, 350};    // page 1: the door leads to page 3
inline constexpr Box kBoat{240, 250, 400, 330};    // page 2: the boat raises a flag
inline constexpr Box kMoon{80, 60, 180, 160};      // page 3: the moon lights up

}  // namespace quillane::sample
