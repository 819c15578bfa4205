// The whole road: pictures become pages in the composer's window, the pages
// become a book in the binder's window, and the real viewer, copied beside
// the book under its name, shows it on a real X server: the title as its
// caption, the title page's pictures, the link's picture under the mouse,
// and content page 1 after a click.
//
// The two windows run in step programs of their own (each program's main
// window is its own TForm1), driven with the dialogs answered by the step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <vector>

#include "tests/e2e/road_book.h"
#include "tests/e2e/road_display.h"

namespace quillane::road {
namespace {

constexpr int kStepTimeoutMs = 20000;
constexpr int kWindowTimeoutMs = 15000;
constexpr int kViewTimeoutMs = 8000;
constexpr int kColourTolerance = 6;  // flat colours come back from JPEG within one or two

bool Near(QColor got, QColor want) {
  return qAbs(got.red() - want.red()) <= kColourTolerance &&
         qAbs(got.green() - want.green()) <= kColourTolerance &&
         qAbs(got.blue() - want.blue()) <= kColourTolerance;
}

QString ColourText(QColor c) { return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// An image of one colour with a block of another.
QImage Picture(int width, int height, QColor colour, QRect block, QColor block_colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  for (int y = block.top(); y <= block.bottom(); ++y)
    for (int x = block.left(); x <= block.right(); ++x) image.setPixelColor(x, y, block_colour);
  return image;
}

struct Probe {
  const char* what;
  QPoint at;  // in the client area
  QColor want;
};

// Takes screenshots until every probe shows its colour or the time is up;
// empty when they all did, else what the last screenshot showed.
QString WaitForView(const XvfbProgram& x, const ShownWindow& window, const std::vector<Probe>& probes) {
  QString mismatch;
  QElapsedTimer clock;
  clock.start();
  do {
    const QImage screen = x.Screenshot(&mismatch);
    if (!screen.isNull()) {
      mismatch.clear();
      for (const Probe& p : probes) {
        const QColor got = screen.pixelColor(window.origin + p.at);
        if (Near(got, p.want)) continue;
        mismatch += QString("%1 at (%2, %3): %4, expected about %5\n")
                        .arg(p.what).arg(p.at.x()).arg(p.at.y())
                        .arg(ColourText(got), ColourText(p.want));
      }
      if (mismatch.isEmpty()) return mismatch;
    }
    QThread::msleep(100);
  } while (clock.elapsed() < kViewTimeoutMs);
  return mismatch;
}

class WholeRoadTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(work.isValid()); }

  QString Path(const char* relative) const { return QDir(work.path()).filePath(Q(relative)); }

  void Write(const char* relative, const QByteArray& bytes) const {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).path()));
    QFile file(Path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative;
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  void WriteBmp(const char* relative, const QImage& image) const {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).path()));
    ASSERT_TRUE(image.save(Path(relative), "BMP")) << relative;
  }

  // The pictures and texts that the user has at hand before starting.
  void WriteInputs() const {
    WriteBmp(kTitleBackgroundBmp,
             Picture(kTitleBackgroundWidth, kTitleBackgroundHeight, kTitleSky,
                     QRect(0, kTitleSkyRows, kTitleBackgroundWidth, kTitleBackgroundHeight - kTitleSkyRows),
                     kTitleGround));
    WriteBmp(kLampBmp, Picture(kLampWidth, kLampHeight, kLampRight,
                               QRect(0, 0, kLampWidth / 2, kLampHeight), kLampLeft));
    WriteBmp(kPage1BackgroundBmp, Picture(640, 480, kPage1Colour, QRect(), kPage1Colour));
    Write(kTitleText, QByteArray(kTitleTextBytes));
    Write(kLinkList, QByteArray(kLinkListBytes));
    Write(kContentList, QByteArray(kContentListText));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(kBook)).path()));
  }

  // Runs one window step on the offscreen platform over the work folder.
  void RunStep(const char* step) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const ProgramRun run =
        RunProgram(QFile::decodeName(step), {work.path()}, environment, kStepTimeoutMs);
    ASSERT_TRUE(run.Succeeded()) << step << ": " << run.Describe().toStdString();
  }

  QTemporaryDir work;
};

TEST_F(WholeRoadTest, PagesComposedAndBoundInTheWindowsAreShownByTheViewer) {
  WriteInputs();
  if (HasFatalFailure()) return;
  RunStep(QUILLANE_ROAD_COMPOSER_STEP);
  if (HasFatalFailure()) return;
  RunStep(QUILLANE_ROAD_BINDER_STEP);
  if (HasFatalFailure()) return;

  if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) {
    GTEST_SKIP() << "xvfb-run is not installed: the viewer's part is not run";
  }
  for (const char* tool : {"xwininfo", "xprop", "import", "xdotool"}) {
    ASSERT_FALSE(QStandardPaths::findExecutable(Q(tool)).isEmpty())
        << tool << " is not installed (scripts/setup.sh installs it)";
  }

  // The viewer beside the book, under the book's base name.
  ASSERT_TRUE(QFile::copy(QFile::decodeName(QUILLANE_BOOKVIEW), Path(kViewer)));
  ASSERT_TRUE(QFile(Path(kViewer)).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
  XvfbProgram x(Path(kViewer));
  const QString started = x.Start();
  ASSERT_TRUE(started.isEmpty()) << started.toStdString();

  QString seen;
  // Xvfb runs no window manager: the outer position is the client area's.
  const QPoint place(192, 107);
  const std::optional<ShownWindow> window = x.FindWindow(kWindowTimeoutMs, &seen, place);
  ASSERT_TRUE(window.has_value()) << "no viewer window appeared:\n" << seen.toStdString();
  ASSERT_EQ(window->origin, place) << "the probes below would look beside the window";
  EXPECT_EQ(window->size, QSize(640, 500));
  const QByteArray caption = x.WindowName(window->id, &seen);
  EXPECT_EQ(caption.toStdString(), std::string(kCaptionUtf8)) << seen.toStdString();

  // The title page, with the mouse away from the link.
  ASSERT_EQ(x.MoveMouse(window->origin + QPoint(600, 40)), "");
  const int ground = kTitleSkyRows * 480 / kTitleBackgroundHeight;  // first ground row of the view
  const QString title_page = WaitForView(
      x, *window,
      {{"sky, top left", {20, 20}, kTitleSky},
       {"sky, just above the ground", {600, ground - 8}, kTitleSky},
       {"ground, just below the sky", {20, ground + 8}, kTitleGround},
       {"ground, bottom right", {620, 460}, kTitleGround},
       {"the link, not hovered", {200, 350}, kTitleGround}});
  EXPECT_TRUE(title_page.isEmpty()) << "title page:\n" << title_page.toStdString();

  // Under the mouse the lamp fills the link's rectangle and nothing more.
  ASSERT_EQ(x.MoveMouse(window->origin + QPoint(200, 350)), "");
  const QString hovered = WaitForView(
      x, *window,
      {{"lamp's left half, near the left edge", {kLink.left + 5, kLink.top + 5}, kLampLeft},
       {"lamp's left half, near the middle", {190, kLink.bottom - 5}, kLampLeft},
       {"lamp's right half, near the middle", {210, kLink.top + 5}, kLampRight},
       {"lamp's right half, near the right edge", {kLink.right - 5, kLink.bottom - 5}, kLampRight},
       {"left of the link", {kLink.left - 4, 350}, kTitleGround},
       {"right of the link", {kLink.right + 4, 350}, kTitleGround},
       {"below the link", {200, kLink.bottom + 4}, kTitleGround}});
  EXPECT_TRUE(hovered.isEmpty()) << "hovered link:\n" << hovered.toStdString();

  // A click follows the link to content page 1, found through the content list.
  ASSERT_EQ(x.Click(), "");
  const QString page1 = WaitForView(x, *window,
                                    {{"page 1, top left", {20, 20}, kPage1Colour},
                                     {"page 1, under the mouse", {200, 350}, kPage1Colour},
                                     {"page 1, bottom right", {620, 460}, kPage1Colour}});
  EXPECT_TRUE(page1.isEmpty()) << "after the click:\n" << page1.toStdString();

  EXPECT_TRUE(x.Running()) << "the viewer ended before it was closed: " << x.Ending().toStdString();
}

}  // namespace
}  // namespace quillane::road

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
