// The small book that the whole-road test makes: where its inputs lie in the
// work folder, the colours of its pictures and the place of its one link.
// The test writes the pictures and texts, the composer step makes the pages
// from them, the binder step binds them, and the viewer must show them so.
#pragma once

#include <QColor>
#include <QString>

namespace quillane::road {

// Inputs, relative to the work folder.
inline constexpr char kTitleBackgroundBmp[] = "pictures/title.bmp";
inline constexpr char kLampBmp[] = "pictures/lamp.bmp";
inline constexpr char kPage1BackgroundBmp[] = "pictures/page1.bmp";
inline constexpr char kTitleText[] = "texts/title.txt";
inline constexpr char kLinkList[] = "texts/links.txt";
// The content list names its page relatively: it resolves against its folder.
inline constexpr char kContentList[] = "pages/contents.txt";
inline constexpr char kContentListText[] = "page1.pag\r\n";

// The composer step's outputs.
inline constexpr char kTitlePage[] = "pages/title.pag";
inline constexpr char kPage1[] = "pages/page1.pag";

// The binder step is told this name, without an extension; the book gets ".dll".
inline constexpr char kBookChosen[] = "shelf/roadbook";
inline constexpr char kBook[] = "shelf/roadbook.dll";
inline constexpr char kViewer[] = "shelf/roadbook";

// The title text in Shift-JIS: "テスト本", then a second line that the
// caption must not show.
inline constexpr char kTitleTextBytes[] =
    "\x83\x65\x83\x58\x83\x67\x96\x7b\r\n"
    "\x93\xf1\x8d\x73\x96\xda\r\n";
inline constexpr char kCaptionUtf8[] = "テスト本";
inline constexpr char kLinkListBytes[] = "http://example.org/quillane\r\n";

// The title page's background is drawn at half the view's size, so the
// viewer must stretch it: sky above, ground below (BMP rows are stored
// bottom up, so a flipped import shows up here).
inline constexpr int kTitleBackgroundWidth = 320;
inline constexpr int kTitleBackgroundHeight = 240;
inline constexpr int kTitleSkyRows = 112;  // a multiple of 16: JPEG keeps both colours flat
inline const QColor kTitleSky(40, 90, 200);
inline const QColor kTitleGround(60, 160, 60);

// Link 0 of the title page: this rectangle, the lamp picture in slot 0, and
// content page 1 as its target. The lamp is smaller than the rectangle and
// must be stretched over it: its left half red, its right half yellow.
struct LinkWords {
  int left, top, right, bottom;
};
inline constexpr LinkWords kLink{100, 300, 300, 400};
inline constexpr int kLampWidth = 32;  // two 16-pixel JPEG blocks, one of each colour
inline constexpr int kLampHeight = 16;
inline const QColor kLampLeft(220, 40, 40);
inline const QColor kLampRight(250, 220, 40);

// Content page 1: one colour, no links.
inline const QColor kPage1Colour(150, 60, 150);

inline QString Q(const char* latin1) { return QString::fromLatin1(latin1); }

}  // namespace quillane::road
