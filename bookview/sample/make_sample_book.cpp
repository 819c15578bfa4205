// Binds the sample book from the pictures in resources/sample: writes its
// page files and text files into a work folder, then builds the book the way
// the binder does.
//
//   bookview_sample_book <pictures folder> <work folder> <book file>
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bookview/sample/sample_layout.h"
#include "formats/book.h"
#include "formats/errors.h"
#include "formats/page.h"
#include "formats/stream.h"
#include "formats/text_lines.h"

namespace quillane::sample {
namespace {

constexpr int32_t kNoAction = -257;  // a picture that answers the mouse and leads nowhere
constexpr int32_t kBack = -258;
constexpr int32_t kNext = -259;

// The book's title as Shift-JIS bytes: "Quillane 見本の本".
const std::string kTitle = "Quillane \x8c\xa9\x96\x7b\x82\xcc\x96\x7b";
// Line 1 is the outside target of the title page's second button.
const std::vector<std::string> kOutsideTargets = {"", "https://example.org/"};

// One hovering link. Its box is both the link rectangle and the size of its picture, and picture
// names the BMP that is shown while the mouse is over it.
struct HoverLink {
  Box box;
  int32_t target;
  const char* picture;
};

struct PageSpec {
  const char* file;
  const char* background;
  std::vector<HoverLink> links;
};

// Puts the three page buttons first, so they take slots 0 to 2 and the page's own links follow;
// for example, page 1 becomes back, title, next, sun, door. Target 0 is page 0, the title page.
std::vector<HoverLink> WithPageButtons(std::vector<HoverLink> links) {
  links.insert(links.begin(), {{kBackButton, kBack, "back.bmp"},
                               {kTitleButton, 0, "title_button.bmp"},
                               {kNextButton, kNext, "next.bmp"}});
  return links;
}

// Built once on the first call. The title page comes first and the content pages follow in order,
// so the door's target 3 reaches page3.pag.
const std::vector<PageSpec>& Pages() {
  static const std::vector<PageSpec> pages = {
      {"title.pag", "title.bmp",
       {{kStartButton, 1, "start.bmp"}, {kOutsideButton, -1, "outside.bmp"}}},
      {"page1.pag", "page1.bmp",
       WithPageButtons({{kSun, kNoAction, "sun.bmp"}, {kDoor, 3, "door.bmp"}})},
      {"page2.pag", "page2.bmp", WithPageButtons({{kBoat, kNoAction, "boat.bmp"}})},
      {"page3.pag", "page3.bmp", WithPageButtons({{kMoon, kNoAction, "moon.bmp"}})},
  };
  return pages;
}

// Qt decodes the run-length BMP, and it is converted to 24-bit RGB. A missing or undecodable file
// gives a null image and so a FileOpenError. Rows are copied one by one because QImage pads each
// scan line to 4 bytes.
Bitmap LoadBmp(const QDir& folder, const char* name) {
  const QString path = folder.filePath(QString::fromUtf8(name));
  const QImage image = QImage(path, "BMP").convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) throw FileOpenError(path.toStdString());
  Bitmap bitmap(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y)
    std::copy_n(image.constScanLine(y), static_cast<size_t>(image.width()) * 3, bitmap.row(y));
  return bitmap;
}

void WritePageFile(const QDir& pictures, const PageSpec& spec, const std::string& path) {
  Page page;
  page.Background.Assign(LoadBmp(pictures, spec.background));
  // Link i shows the picture in slot i, so links and slots are paired by index.
  for (size_t i = 0; i < spec.links.size(); ++i) {
    const HoverLink& l = spec.links[i];
    page.Slots[i].Assign(LoadBmp(pictures, l.picture));
    PageLink& link = page.Links[i];
    link.left = l.box.left;
    link.top = l.box.top;
    link.right = l.box.right;
    link.bottom = l.box.bottom;
    link.target = l.target;
    link.reserved = 0;
    link.picture_slot = static_cast<int32_t>(i);
  }
  FileStream out = FileStream::Create(path);
  WritePage(page, out);
  out.Close();
}

void WriteLines(const std::vector<std::string>& lines, const std::string& path) {
  FileStream out = FileStream::Create(path);
  WriteTextLines(lines, out);
  out.Close();
}

// Writes the page files and the three text files, then binds them. Paths are absolute and cleaned
// so they stay right whatever directory BuildBook works in.
void MakeBook(const QDir& pictures, const QDir& work, const std::string& book) {
  auto in_work = [&work](const char* name) {
    return QDir::cleanPath(work.absoluteFilePath(QString::fromUtf8(name))).toStdString();
  };
  std::vector<std::string> contents;
  for (const PageSpec& spec : Pages()) {
    WritePageFile(pictures, spec, in_work(spec.file));
    // The address comparison works because Pages returns the same static vector on every call;
    // contents lists only the content pages, since the title page is passed to BuildBook on its
    // own.
    if (&spec != &Pages().front()) contents.push_back(spec.file);
  }
  WriteLines({kTitle}, in_work("title.txt"));
  WriteLines(kOutsideTargets, in_work("targets.txt"));
  WriteLines(contents, in_work("contents.txt"));
  BuildBook(in_work("title.txt"), in_work("targets.txt"), in_work("title.pag"),
            in_work("contents.txt"), book);
}

}  // namespace
}  // namespace quillane::sample

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <pictures folder> <work folder> <book file>\n", argv[0]);
    return 2;
  }
  const QDir pictures(QString::fromLocal8Bit(argv[1]));
  QDir work(QString::fromLocal8Bit(argv[2]));
  // Makes the work folder and any missing parents, and succeeds when it already exists.
  if (!work.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot make %s\n", argv[2]);
    return 1;
  }
  // The book's name is resolved before BuildBook moves into the work folder.
  const std::string book = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[3])).toStdString();
  try {
    quillane::sample::MakeBook(pictures, work, book);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
