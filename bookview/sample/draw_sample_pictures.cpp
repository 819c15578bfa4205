// Draws the pictures of the sample book into a folder as 8-bit run-length
// BMP files. Not part of the build: run it once after changing a drawing
// and commit the pictures it writes.
//
//   QT_QPA_PLATFORM=offscreen bookview_sample_pictures resources/sample
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <vector>

#include "bookview/sample/sample_layout.h"

namespace {

using quillane::sample::Box;

// Right and bottom act as exclusive edges, because width() is right - left; for example,
// kBackButton {20, 420, 140, 460} gives a 120×40 QRect at (20, 420), whose right() is 139.
QRect ToRect(const Box& b) { return QRect(b.left, b.top, b.width(), b.height()); }

// ---- BMP writing: 8-bit palette, run-length coded rows ----------------------

void PutLe(QByteArray& out, quint32 value, int bytes) {
  // Writes the lowest `bytes` bytes of value, least significant first, which is the order BMP
  // headers use; for example, 2835 as 4 bytes gives 0x13 0x0B 0x00 0x00, and any higher bytes are
  // dropped.
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Codes each row only as (count, index) pairs in encoded mode, with no absolute runs. The image
// must be Format_Indexed8 so that each scan-line byte is one palette index.
QByteArray EncodeRle8(const QImage& image) {
  QByteArray data;
  for (int y = image.height() - 1; y >= 0; --y) {  // bottom row first
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width();) {
      int run = 1;
      while (x + run < image.width() && run < 255 && row[x + run] == row[x]) ++run;
      // The count is at least 1, so a pair never begins with 0 and can never be read as an escape
      // code.
      data.append(static_cast<char>(run));
      data.append(static_cast<char>(row[x]));
      x += run;
    }
    // The 0,0 escape moves the decoder to the start of the next row up.
    data.append('\0').append('\0');  // end of line
  }
  // The 0,1 escape follows the last row's end-of-line and closes the bitmap.
  data.append('\0').append('\1');  // end of bitmap
  return data;
}

// Converts the picture to a palette and encodes its pixels, then writes the 14-byte file header,
// the 40-byte info header, the palette and the run data. Returns false when the file cannot be
// opened or is written short.
bool WriteBmp(const QImage& picture, const QString& path) {
  // Asks Qt not to dither, so that flat areas keep one palette index and form long runs.
  const QImage image = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither |
                                                                            Qt::AvoidDither);
  const QByteArray pixels = EncodeRle8(image);
  const QList<QRgb> colours = image.colorTable();
  // Offset of the pixel data; for example, a 20-colour palette gives 14 + 40 + 80 = 134.
  const quint32 header = 14 + 40 + 4 * static_cast<quint32>(colours.size());
  QByteArray out;
  out.append("BM");
  // The file size is the headers plus the encoded bytes.
  PutLe(out, header + static_cast<quint32>(pixels.size()), 4);
  // The two reserved 16-bit fields, written together as one zero.
  PutLe(out, 0, 4);
  PutLe(out, header, 4);
  PutLe(out, 40, 4);  // BITMAPINFOHEADER
  PutLe(out, static_cast<quint32>(image.width()), 4);
  // A positive height means the rows are stored bottom-up, which matches the order EncodeRle8
  // writes them in.
  PutLe(out, static_cast<quint32>(image.height()), 4);
  // One plane at 8 bits per pixel.
  PutLe(out, 1, 2);
  PutLe(out, 8, 2);
  PutLe(out, 1, 4);  // BI_RLE8
  // For compressed bitmaps the image size must be the real byte count of the run data.
  PutLe(out, static_cast<quint32>(pixels.size()), 4);
  // 2835 pixels per metre is about 72 dpi, set for both axes.
  PutLe(out, 2835, 4);
  PutLe(out, 2835, 4);
  // The number of colours used, so readers take exactly this many palette entries; the 0 that
  // follows means every colour is important.
  PutLe(out, static_cast<quint32>(colours.size()), 4);
  PutLe(out, 0, 4);
  // Each palette entry is blue, green, red and then a zero byte.
  for (QRgb c : colours) {
    out.append(static_cast<char>(qBlue(c))).append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qRed(c))).append('\0');
  }
  out.append(pixels);
  QFile file(path);
  // A short write counts as a failure, just as a failed open does.
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// ---- Drawing ----------------------------------------------------------------

const QColor kInk(40, 30, 20);
const QColor kPaper(250, 244, 225);
const QColor kButton(90, 120, 170);
const QColor kButtonLit(240, 190, 60);

QFont TextFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("IPAPGothic"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  // TextFont asks for the family by name; Qt falls back to another font when it is not installed.
  font.setStyleStrategy(QFont::NoAntialias);  // flat colours keep the pictures small
  return font;
}

// A new QImage holds uninitialised pixels, so every canvas is filled before anything is drawn on
// it.
QImage Canvas(int width, int height, const QColor& fill) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

// The body is inset so that the 2-pixel outline stays inside r. A lit button is yellow with ink
// text; an unlit one is blue with white text.
void DrawButton(QPainter& p, const QRect& r, const QString& text, bool lit) {
  p.setPen(QPen(kInk, 2));
  p.setBrush(lit ? kButtonLit : kButton);
  p.drawRect(r.adjusted(1, 1, -2, -2));
  p.setPen(lit ? kInk : Qt::white);
  p.setFont(TextFont(20, true));
  p.drawText(r, Qt::AlignCenter, text);
}

// A button picture on its own, filling its whole link rectangle.
QImage ButtonPicture(const Box& box, const QString& text) {
  // The picture is exactly the size of the box, so the viewer's stretch onto that link rectangle
  // copies it one to one.
  QImage image = Canvas(box.width(), box.height(), kPaper);
  QPainter p(&image);
  DrawButton(p, QRect(0, 0, box.width(), box.height()), text, true);
  return image;
}

void DrawHeading(QPainter& p, const QString& text) {
  p.setPen(kInk);
  p.setFont(TextFont(28, true));
  p.drawText(QRect(0, 10, 640, 40), Qt::AlignCenter, text);
}

// Draws the unlit buttons at the same boxes the book's links use, so hovering over one swaps in
// its lit ButtonPicture.
void DrawPageButtons(QPainter& p) {
  DrawButton(p, ToRect(quillane::sample::kBackButton), QStringLiteral("戻る"), false);
  DrawButton(p, ToRect(quillane::sample::kTitleButton), QStringLiteral("タイトル"), false);
  DrawButton(p, ToRect(quillane::sample::kNextButton), QStringLiteral("次へ"), false);
}

// Unsmiling, the sun is a plain yellow disc inset 15 pixels. Smiling, it turns orange and gains
// eyes, a mouth and rays. Arc angles are in sixteenths of a degree: 200° to 340° runs through
// 270°, under the centre.
void DrawSun(QPainter& p, const QRect& r, bool smiling) {
  p.setPen(Qt::NoPen);
  p.setBrush(smiling ? QColor(255, 150, 40) : QColor(250, 210, 60));
  p.drawEllipse(r.adjusted(15, 15, -15, -15));
  if (!smiling) return;
  p.setPen(QPen(kInk, 3));
  const QPoint c = r.center();
  p.drawPoint(c + QPoint(-12, -8));
  p.drawPoint(c + QPoint(12, -8));
  p.drawArc(QRect(c.x() - 16, c.y() - 12, 32, 28), 200 * 16, 140 * 16);
  p.setPen(QPen(QColor(255, 150, 40), 4));
  // Each ray is drawn in a frame that is translated and rotated, then saved and restored, so the
  // rotations do not add up. For the 100×100 sun the disc radius is 35, so rays from 38 to 48
  // start just outside it.
  for (int i = 0; i < 8; ++i) {
    p.save();
    p.translate(c);
    p.rotate(45 * i);
    p.drawLine(0, 38, 0, 48);
    p.restore();
  }
}

QImage TitlePage() {
  QImage image = Canvas(640, 480, QColor(70, 110, 170));
  QPainter p(&image);
  p.fillRect(0, 380, 640, 100, QColor(60, 90, 140));
  p.setPen(QColor(20, 30, 60));
  p.setFont(TextFont(56, true));
  // The dark copy sits 4 pixels right and down, under the white text, so it shows as a shadow.
  p.drawText(QRect(4, 84, 640, 90), Qt::AlignCenter, QStringLiteral("見本の本"));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 80, 640, 90), Qt::AlignCenter, QStringLiteral("見本の本"));
  p.setFont(TextFont(20));
  p.drawText(QRect(0, 180, 640, 30), Qt::AlignCenter, QStringLiteral("Quillane で読む絵の本"));
  p.drawText(QRect(0, 215, 640, 30), Qt::AlignCenter,
             QStringLiteral("ボタンにマウスを重ねて、クリックしてください"));
  DrawButton(p, ToRect(quillane::sample::kStartButton), QStringLiteral("はじめる"), false);
  DrawButton(p, ToRect(quillane::sample::kOutsideButton), QStringLiteral("外のページ"), false);
  return image;
}

QImage HousePage() {
  QImage image = Canvas(640, 480, QColor(170, 215, 240));
  QPainter p(&image);
  p.fillRect(0, 340, 640, 140, QColor(110, 170, 80));
  DrawHeading(p, QStringLiteral("1ページ　家と木"));
  DrawSun(p, ToRect(quillane::sample::kSun), false);
  p.setPen(QPen(kInk, 2));
  p.setBrush(QColor(230, 200, 150));
  p.drawRect(130, 230, 180, 120);  // the house
  p.setBrush(QColor(180, 60, 50));
  p.drawPolygon(QPolygon({QPoint(115, 230), QPoint(220, 160), QPoint(325, 230)}));
  p.setBrush(QColor(120, 80, 40));
  // The door is shrunk by one pixel on the right and bottom so that its outline falls inside
  // kDoor's exclusive edges, where DoorPicture is shown.
  p.drawRect(ToRect(quillane::sample::kDoor).adjusted(0, 0, -1, -1));
  p.setBrush(QColor(150, 200, 230));
  p.drawRect(255, 255, 35, 35);
  p.setBrush(QColor(110, 70, 40));
  p.drawRect(420, 250, 24, 100);  // the tree
  p.setBrush(QColor(50, 130, 60));
  p.drawEllipse(380, 170, 104, 110);
  p.setFont(TextFont(16));
  p.drawText(QRect(0, 370, 640, 30), Qt::AlignCenter,
             QStringLiteral("太陽と、家の扉にマウスを重ねてみてください"));
  DrawPageButtons(p);
  return image;
}

QImage SeaPage() {
  QImage image = Canvas(640, 480, QColor(190, 225, 245));
  QPainter p(&image);
  p.fillRect(0, 230, 640, 250, QColor(40, 100, 170));
  DrawHeading(p, QStringLiteral("2ページ　海"));
  p.setPen(QPen(kInk, 2));
  p.setBrush(QColor(160, 90, 50));
  // The hull's top edge is 50 pixels below the box top, and its bottom is 25 pixels narrower at
  // each side. QRect right() and bottom() are 399 and 329, which match BoatPicture's local 159 and
  // 79, so the hover picture lines up.
  const QRect boat = ToRect(quillane::sample::kBoat);
  p.drawPolygon(QPolygon({QPoint(boat.left(), boat.top() + 50), QPoint(boat.right(), boat.top() + 50),
                          QPoint(boat.right() - 25, boat.bottom()), QPoint(boat.left() + 25, boat.bottom())}));
  p.setFont(TextFont(16));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 370, 640, 30), Qt::AlignCenter,
             QStringLiteral("舟にマウスを重ねると帆が上がります"));
  DrawPageButtons(p);
  return image;
}

QImage NightPage() {
  QImage image = Canvas(640, 480, QColor(20, 25, 60));
  QPainter p(&image);
  p.fillRect(0, 360, 640, 120, QColor(30, 50, 40));
  p.setPen(QColor(240, 240, 200));
  p.setFont(TextFont(28, true));
  p.drawText(QRect(0, 10, 640, 40), Qt::AlignCenter, QStringLiteral("3ページ　夜"));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 200, 170));
  // The page's moon is dimmer and inset 10 pixels; MoonPicture draws a brighter disc inset only 6.
  p.drawEllipse(ToRect(quillane::sample::kMoon).adjusted(10, 10, -10, -10));
  p.setBrush(QColor(240, 240, 200));
  for (QPoint star : {QPoint(300, 90), QPoint(420, 60), QPoint(520, 140), QPoint(360, 200),
                      QPoint(590, 80), QPoint(240, 170)})
    p.drawRect(star.x(), star.y(), 4, 4);
  p.setPen(QColor(240, 240, 200));
  p.setFont(TextFont(16));
  p.drawText(QRect(0, 370, 640, 30), Qt::AlignCenter,
             QStringLiteral("最後のページです。次へは何もしません"));
  DrawPageButtons(p);
  return image;
}

QImage SunPicture() {
  const Box b = quillane::sample::kSun;
  // The fill matches HousePage's sky, so the picture's corners blend with the page around the sun.
  QImage image = Canvas(b.width(), b.height(), QColor(170, 215, 240));
  QPainter p(&image);
  DrawSun(p, QRect(0, 0, b.width(), b.height()), true);
  return image;
}

QImage DoorPicture() {
  const Box b = quillane::sample::kDoor;
  QImage image = Canvas(b.width(), b.height(), QColor(250, 230, 120));  // light from inside
  QPainter p(&image);
  p.setPen(QPen(kInk, 2));
  p.setBrush(QColor(120, 80, 40));
  // The open door is drawn as a narrow panel along the left edge, with the lit doorway behind it.
  p.drawPolygon(QPolygon({QPoint(0, 0), QPoint(12, 8), QPoint(12, b.height() - 8),
                          QPoint(0, b.height() - 1)}));
  p.setFont(TextFont(12, true));
  p.drawText(QRect(12, 0, b.width() - 12, b.height()), Qt::AlignCenter, QStringLiteral("3"));
  return image;
}

QImage BoatPicture() {
  const Box b = quillane::sample::kBoat;
  QImage image = Canvas(b.width(), b.height(), QColor(190, 225, 245));
  QPainter p(&image);
  p.fillRect(0, 230 - b.top, b.width(), b.height(), QColor(40, 100, 170));
  p.setPen(QPen(kInk, 2));
  p.setBrush(QColor(160, 90, 50));
  p.drawPolygon(QPolygon({QPoint(0, 50), QPoint(b.width() - 1, 50), QPoint(b.width() - 26, b.height() - 1),
                          QPoint(25, b.height() - 1)}));
  // The mast rises from the deck at x 80, and the white sail lies to its right.
  p.drawLine(80, 50, 80, 2);
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygon({QPoint(82, 4), QPoint(130, 44), QPoint(82, 44)}));
  return image;
}

QImage MoonPicture() {
  const Box b = quillane::sample::kMoon;
  QImage image = Canvas(b.width(), b.height(), QColor(60, 60, 110));
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 250, 170));
  p.drawEllipse(QRect(6, 6, b.width() - 12, b.height() - 12));
  return image;
}

// Pairs an output file name with the function that draws it. make_sample_book loads the pictures
// by these same names.
struct Output {
  const char* name;
  std::function<QImage()> draw;
};

}  // namespace

int main(int argc, char** argv) {
  // QGuiApplication comes first because text drawing needs it. It also strips Qt's own options
  // from argv, so the count check below sees only the program's arguments.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  using namespace quillane::sample;
  const std::vector<Output> outputs = {
      {"title.bmp", TitlePage},
      {"page1.bmp", HousePage},
      {"page2.bmp", SeaPage},
      {"page3.bmp", NightPage},
      {"start.bmp", [] { return ButtonPicture(kStartButton, QStringLiteral("はじめる")); }},
      {"outside.bmp", [] { return ButtonPicture(kOutsideButton, QStringLiteral("外のページ")); }},
      {"back.bmp", [] { return ButtonPicture(kBackButton, QStringLiteral("戻る")); }},
      {"title_button.bmp", [] { return ButtonPicture(kTitleButton, QStringLiteral("タイトル")); }},
      {"next.bmp", [] { return ButtonPicture(kNextButton, QStringLiteral("次へ")); }},
      {"sun.bmp", SunPicture},
      {"door.bmp", DoorPicture},
      {"boat.bmp", BoatPicture},
      {"moon.bmp", MoonPicture},
  };
  // The folder is not created, so a missing folder makes the first write fail and the program exit
  // with 1.
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  for (const Output& o : outputs) {
    const QString path = folder.filePath(QString::fromUtf8(o.name));
    // Stops at the first failure; files already written stay as they are.
    if (!WriteBmp(o.draw(), path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
