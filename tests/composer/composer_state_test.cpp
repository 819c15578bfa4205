/*
 * Tests the Composer, which edits one page: a background, numbered picture slots and links, plus
 * the file name each picture came from. The Composer is built with a reading function, here
 * FakeReadBmp, so imports need no real files; page files go to a temporary folder.
 * RecordingListener logs which open steps ran and the current slot or link at each step. This
 * shows the order of an open and how far a failed open got. ScopedFaultPlan installs a global plan
 * that makes the streams fail, so tests can check that a failed save keeps the old file.
 */
#include "composer/composer_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/stream.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bitmap Solid(int width, int height, Rgb colour) {
  Bitmap b(width, height);
  b.Fill(colour);
  return b;
}

// Stands in for the BMP reader: known paths give their bitmap, "broken"
// fails as a bad file does, anything else is a missing file.
Bitmap FakeReadBmp(const std::string& path) {
  // The map is built on the first call, and each lookup returns a copy. red is 4 by 3 and blue is
  // 8 by 8, so a picture's width tells which file it came from.
  static const std::map<std::string, Bitmap> kFiles = [] {
    std::map<std::string, Bitmap> files;
    files["/pics/red.bmp"] = Solid(4, 3, {255, 0, 0});
    files["/pics/blue.bmp"] = Solid(8, 8, {0, 0, 255});
    return files;
  }();
  // This check comes before the map lookup so that broken raises ReadError, as a malformed file
  // would.
  if (path == "/pics/broken.bmp") throw ReadError();
  const auto it = kFiles.find(path);
  if (it == kFiles.end()) throw FileOpenError(path);
  return it->second;
}

Bytes FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte of the file; a file that cannot be opened gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites the 4 bytes starting at at with value, low byte first, so -1 becomes FF FF FF FF. The
// vector must already hold at least at + 4 bytes.
void PutWord(Bytes& bytes, size_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "composer-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  // Only builds a path inside the folder; nothing is created.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Records the order of the open steps and what the state was at each.
class RecordingListener : public PageOpenListener {
 public:
  // Keeps a reference, so the composer must outlive the listener.
  explicit RecordingListener(const Composer& composer) : composer_(composer) {}
  void BackgroundNameCleared() override { Note("name-cleared"); }
  void BackgroundLoaded() override { Note("background"); }
  // Records the selection at the moment the step fires, so tests can see whether opening has
  // already reset it.
  void SlotsRead() override { Note("slots:" + std::to_string(composer_.CurrentSlot())); }
  void LinksRead() override { Note("links:" + std::to_string(composer_.CurrentLink())); }
  std::string steps;

 private:
  // Joins steps with single spaces, giving strings such as name-cleared background slots:0
  // links:0.
  void Note(const std::string& step) { steps += steps.empty() ? step : " " + step; }
  const Composer& composer_;
};

class ComposerTest : public testing::Test {
 protected:
  // Each test gets a new Composer reading through FakeReadBmp, and its own folder.
  Composer composer{FakeReadBmp};
  TempFolder folder;
};

TEST_F(ComposerTest, StartsWithAnEmptyPageAtSlotAndLinkZero) {
  EXPECT_EQ(composer.CurrentSlot(), 0);
  EXPECT_EQ(composer.CurrentLink(), 0);
  EXPECT_TRUE(composer.page().Background.Empty());
  for (int i = 0; i < kSlotCount; ++i) {
    EXPECT_TRUE(composer.page().Slots[i].Empty()) << i;
    EXPECT_EQ(composer.page().Links[i], PageLink()) << i;
    EXPECT_EQ(composer.SlotFileNames()[i], "");
  }
  EXPECT_EQ(composer.page().Links[0].reserved, 0);
  EXPECT_EQ(composer.BackgroundFileName(), "");
  // A default PageLink shows -1 in all six boxes, while its reserved word is 0.
  EXPECT_EQ(composer.CurrentLinkTexts(), (LinkBoxTexts{"-1", "-1", "-1", "-1", "-1", "-1"}));
}

TEST_F(ComposerTest, NumberBoxesFollowTheNumberRule) {
  // Selection text is clamped to 0..255, so 300 gives 255 and -7 gives 0. $ and 0x mark
  // hexadecimal, so $1F and 0x1f give 31. Text that is not a number, such as abc, 7 with a
  // trailing space, or an empty box, leaves the selection unchanged; that is why abc still returns
  // 255.
  EXPECT_EQ(composer.SelectSlot("300"), 255);
  EXPECT_EQ(composer.SelectSlot("abc"), 255);
  EXPECT_EQ(composer.SelectSlot("-7"), 0);
  EXPECT_EQ(composer.SelectSlot("$1F"), 31);
  EXPECT_EQ(composer.SelectSlot("7 "), 31);
  EXPECT_EQ(composer.CurrentSlot(), 31);

  // 007 reads as decimal 7, not as octal.
  EXPECT_EQ(composer.SelectLink("007"), 7);
  EXPECT_EQ(composer.SelectLink(""), 7);
  EXPECT_EQ(composer.SelectLink("0x1f"), 31);
  EXPECT_EQ(composer.CurrentLink(), 31);
  EXPECT_EQ(composer.CurrentSlot(), 31) << "links and slots are separate";
}

// An import keeps the decoded bitmap uncompressed until the page is saved, and records the path
// for that one slot.
TEST_F(ComposerTest, ImportFillsTheSlotAndRemembersThePath) {
  composer.ImportSlot(4, "/pics/red.bmp");
  Picture& slot = composer.page().Slots[4];
  ASSERT_FALSE(slot.Empty());
  EXPECT_FALSE(slot.IsStored()) << "compressed only when the page is saved";
  EXPECT_EQ(slot.Image().width(), 4);
  EXPECT_EQ(slot.Image().PixelAt(1, 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(composer.SlotFileNames()[4], "/pics/red.bmp");
  EXPECT_TRUE(composer.page().Slots[3].Empty());
  EXPECT_TRUE(composer.page().Background.Empty());

  composer.ImportBackground("/pics/blue.bmp");
  EXPECT_EQ(composer.page().Background.Image().width(), 8);
  EXPECT_EQ(composer.BackgroundFileName(), "/pics/blue.bmp");
  EXPECT_EQ(composer.SlotFileNames()[4], "/pics/red.bmp");
}

// After each failed read, whether ReadError or FileOpenError, the slot's and the background's
// picture and name stay as they were. So an import reads first and assigns only on success.
TEST_F(ComposerTest, FailedImportChangesNothing) {
  composer.ImportSlot(2, "/pics/red.bmp");
  composer.ImportBackground("/pics/red.bmp");
  EXPECT_THROW(composer.ImportSlot(2, "/pics/broken.bmp"), ReadError);
  EXPECT_THROW(composer.ImportSlot(2, "/pics/missing.bmp"), FileOpenError);
  EXPECT_THROW(composer.ImportBackground("/pics/broken.bmp"), ReadError);
  EXPECT_EQ(composer.page().Slots[2].Image().width(), 4);
  EXPECT_EQ(composer.SlotFileNames()[2], "/pics/red.bmp");
  EXPECT_EQ(composer.page().Background.Image().width(), 4);
  EXPECT_EQ(composer.BackgroundFileName(), "/pics/red.bmp");
}

// Clearing a slot does not move the selection.
TEST_F(ComposerTest, ClearSlotEmptiesPictureAndNameOnly) {
  composer.ImportSlot(9, "/pics/red.bmp");
  composer.ImportSlot(10, "/pics/blue.bmp");
  composer.SelectSlot("9");
  composer.ClearSlot(9);
  EXPECT_TRUE(composer.page().Slots[9].Empty());
  EXPECT_EQ(composer.SlotFileNames()[9], "");
  EXPECT_EQ(composer.CurrentSlot(), 9);
  EXPECT_FALSE(composer.page().Slots[10].Empty());
  composer.ClearSlot(9);  // an empty slot may be emptied again
  EXPECT_TRUE(composer.page().Slots[9].Empty());
}

TEST_F(ComposerTest, StoreConvertsEveryBoxWithoutLimits) {
  composer.SelectLink("3");
  // Each box is a full 32-bit integer with no range check: $FFFFFFFF wraps to -1 and +2 reads as
  // 2. The texts shown afterwards are normalised, so 007 shows as 7 and $10 as 16.
  composer.StoreLink({"1000", "+2", "007", "-5", "$FFFFFFFF", "$10"});
  const PageLink& link = composer.page().Links[3];
  EXPECT_EQ(link.left, 1000);
  EXPECT_EQ(link.top, 2);
  EXPECT_EQ(link.right, 7);
  EXPECT_EQ(link.bottom, -5);
  EXPECT_EQ(link.picture_slot, -1);
  EXPECT_EQ(link.target, 16);
  EXPECT_EQ(link.reserved, 0);
  EXPECT_EQ(composer.CurrentLinkTexts(), (LinkBoxTexts{"1000", "2", "7", "-5", "-1", "16"}));
  EXPECT_EQ(composer.page().Links[2], PageLink());
}

TEST_F(ComposerTest, StoreStopsAtTheFirstBadBoxInBoxOrder) {
  composer.SelectLink("5");
  composer.StoreLink({"1", "2", "3", "4", "5", "6"});
  // The picture slot box comes before the target box.
  try {
    // Boxes are stored in the order left, top, right, bottom, picture slot, target, each as soon
    // as it parses. Here the four corners take 10 to 40 before abc fails, and slot and target keep
    // 5 and 6.
    composer.StoreLink({"10", "20", "30", "40", "abc", "x"});
    FAIL() << "no error";
  } catch (const NotAnIntegerError& e) {
    EXPECT_STREQ(e.what(), "'abc' は整数ではありません");
  }
  EXPECT_EQ(composer.CurrentLinkTexts(), (LinkBoxTexts{"10", "20", "30", "40", "5", "6"}));

  try {
    // Surrounding spaces make a box invalid. So 7 and 8 are stored, right and bottom keep 30 and
    // 40, and the message quotes the box with its spaces.
    composer.StoreLink({"7", "8", " 9 ", "", "", ""});
    FAIL() << "no error";
  } catch (const NotAnIntegerError& e) {
    EXPECT_STREQ(e.what(), "' 9 ' は整数ではありません") << "the text as typed";
  }
  EXPECT_EQ(composer.CurrentLinkTexts(), (LinkBoxTexts{"7", "8", "30", "40", "5", "6"}));
}

TEST_F(ComposerTest, ReservedWordIsKeptByStoringAndClearedByEmptying) {
  composer.page().Links[6].reserved = 77;  // as read from a page file
  composer.SelectLink("6");
  // Storing sets only the six box fields and leaves reserved at 77.
  composer.StoreLink({"1", "2", "3", "4", "5", "6"});
  EXPECT_EQ(composer.page().Links[6].reserved, 77);

  // Emptying resets the whole link to a default PageLink, reserved included, and keeps the
  // selection.
  composer.EmptyLink();
  EXPECT_EQ(composer.page().Links[6], PageLink());
  EXPECT_EQ(composer.page().Links[6].reserved, 0);
  EXPECT_EQ(composer.CurrentLink(), 6);
}

// A page with a background, two slots and two links, the reserved word set.
void FillPage(Composer& composer) {
  // The page uses slot 200 and link 255, far from 0. The target -259 is kept as typed, since
  // storing has no limits.
  composer.ImportBackground("/pics/blue.bmp");
  composer.ImportSlot(0, "/pics/red.bmp");
  composer.ImportSlot(200, "/pics/blue.bmp");
  composer.SelectLink("0");
  composer.StoreLink({"10", "20", "110", "120", "200", "3"});
  composer.SelectLink("255");
  composer.StoreLink({"-1", "-2", "-3", "-4", "-5", "-259"});
  composer.page().Links[255].reserved = -123456;
}

// The saved file must equal what WritePage writes for the same page into a MemoryStream, so
// SavePage adds nothing around those bytes.
TEST_F(ComposerTest, SaveThenOpenGivesBackThePageAndTheSameBytes) {
  FillPage(composer);
  const std::string path = folder.File("page.pag");
  composer.SavePage(path);
  const Bytes saved = FileBytes(path);
  MemoryStream direct;
  WritePage(composer.page(), direct);
  EXPECT_EQ(saved, Bytes(direct.bytes().begin(), direct.bytes().end()));

  // opened starts with a filled slot and a selected slot and link, all of which the open must
  // reset. The log shows slots:0 and links:0, so the selection is back at 0 before those steps
  // fire.
  Composer opened(FakeReadBmp);
  opened.ImportSlot(7, "/pics/red.bmp");  // absent in the file: emptied
  opened.SelectSlot("7");
  opened.SelectLink("9");
  RecordingListener listener(opened);
  opened.OpenPage(path, listener);
  EXPECT_EQ(listener.steps, "name-cleared background slots:0 links:0");

  EXPECT_EQ(opened.CurrentSlot(), 0);
  EXPECT_EQ(opened.CurrentLink(), 0);
  EXPECT_TRUE(opened.page().Slots[7].Empty());
  EXPECT_EQ(opened.SlotFileNames()[7], "");
  const Rgb red = opened.page().Slots[0].Image().PixelAt(2, 1);
  EXPECT_TRUE(red.r > 240 && red.g < 16 && red.b < 16) << "a JPEG of solid red decodes near red";
  EXPECT_FALSE(opened.page().Slots[200].Empty());
  EXPECT_EQ(opened.page().Links, composer.page().Links);
  EXPECT_EQ(opened.page().Links[255].reserved, -123456);

  // Saving the reopened page must reproduce the first file byte for byte, so a page survives an
  // open and a save unchanged.
  const std::string again = folder.File("again.pag");
  opened.SavePage(again);
  EXPECT_EQ(FileBytes(again), saved);
}

// The name gets no .pag added, the 100,000 bytes of 0xAB are replaced, and the folder holds only
// one file afterwards.
TEST_F(ComposerTest, SaveReplacesAnExistingFileAndTakesTheNameAsTyped) {
  const std::string path = folder.File("no-extension");
  WriteFileBytes(path, Bytes(100000, 0xAB));
  composer.SavePage(path);
  const Bytes saved = FileBytes(path);
  ASSERT_GE(saved.size(), 9232u);
  EXPECT_EQ(saved[0], 0x10) << "the background starts at 2064 = 0x810";
  EXPECT_FALSE(fs::exists(path + ".pag"));
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), {}), 1)
      << "no temporary file stays behind";
}

// The folder does not exist, so creation fails with FileCreateError, whose message embeds the path
// as given.
TEST_F(ComposerTest, SaveThatCannotCreateChangesNothing) {
  const std::string path = folder.File("missing-folder/page.pag");
  try {
    composer.SavePage(path);
    FAIL() << "no error";
  } catch (const FileCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "ファイル " + path + " を作成できません");
  }
  EXPECT_TRUE(composer.page().Background.Empty()) << "no placeholder before the file exists";
}

// Makes the streams fail as planned for as long as it lives.
class ScopedFaultPlan {
 public:
  // SetFaultPlan receives the address of plan_, so the object must stay in place while it is
  // installed; the destructor clears it again.
  explicit ScopedFaultPlan(FaultPlan plan) : plan_(plan) { SetFaultPlan(&plan_); }
  ~ScopedFaultPlan() { SetFaultPlan(nullptr); }
  const FaultPlan& plan() const { return plan_; }

 private:
  FaultPlan plan_;
};

// With an empty plan nothing fails, but the streams count calls. The whole page must reach the
// file in exactly one write, and the bytes written must equal the file's size.
TEST_F(ComposerTest, SaveReachesTheFileInOneWrite) {
  FillPage(composer);
  ScopedFaultPlan faults({});
  composer.SavePage(folder.File("page.pag"));
  EXPECT_EQ(faults.plan().write_calls, 1);
  EXPECT_EQ(faults.plan().bytes_written, static_cast<int64_t>(FileBytes(folder.File("page.pag")).size()));
}

// Each plan breaks the save a different way: 4096 bytes of disk, the first write call, the flush,
// or a 1024-byte memory limit. Only the memory limit surfaces as MemoryStreamError; the others
// raise WriteError.
TEST_F(ComposerTest, FailedWriteLeavesTheOldFileIntact) {
  FaultPlan full_disk;
  full_disk.disk_space = 4096;
  FaultPlan failed_write;
  failed_write.fail_write_call = 1;
  FaultPlan failed_flush;
  failed_flush.fail_flush = true;
  FaultPlan no_memory;
  no_memory.memory_limit = 1024;
  const std::string kWriteError = WriteError().what();
  const struct {
    const char* name;
    FaultPlan plan;
    std::string error;
  } kFaults[] = {{"full disk", full_disk, kWriteError},
                 {"failed write", failed_write, kWriteError},
                 {"failed flush", failed_flush, kWriteError},
                 {"no memory", no_memory, MemoryStreamError().what()}};

  const std::string path = folder.File("page.pag");
  const Bytes old(5000, 0x5A);
  FillPage(composer);
  for (const auto& [name, plan, error] : kFaults) {
    // The old file is rewritten before each fault, so every case starts from the same 5000 bytes.
    WriteFileBytes(path, old);
    try {
      // Because the plan is declared inside try, it is removed as the exception leaves the block,
      // before the checks below run.
      ScopedFaultPlan faults(plan);
      composer.SavePage(path);
      ADD_FAILURE() << name << ": saved";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), error) << name;
    }
    EXPECT_EQ(FileBytes(path), old) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), {}), 1)
        << name << ": the temporary file is removed";
  }
  composer.SavePage(path);  // the same name can be saved to at once
  EXPECT_GT(FileBytes(path).size(), 9232u);
}

// An open that cannot reach the file fires no listener step and keeps the selection, pictures and
// names.
TEST_F(ComposerTest, OpeningAMissingFileChangesNothing) {
  FillPage(composer);
  composer.SelectSlot("200");
  const std::string path = folder.File("nothing.pag");
  RecordingListener listener(composer);
  try {
    composer.OpenPage(path, listener);
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "ファイル " + path + " は開けません");
  }
  EXPECT_EQ(listener.steps, "");
  EXPECT_EQ(composer.CurrentSlot(), 200);
  EXPECT_EQ(composer.BackgroundFileName(), "/pics/blue.bmp");
  EXPECT_EQ(composer.SlotFileNames()[0], "/pics/red.bmp");
}

// An empty file fails with ReadError before the first step, so even the background name survives.
TEST_F(ComposerTest, EmptyFileFailsBeforeAnythingChanges) {
  FillPage(composer);
  const std::string path = folder.File("empty.pag");
  WriteFileBytes(path, {});
  RecordingListener listener(composer);
  EXPECT_THROW(composer.OpenPage(path, listener), ReadError);
  EXPECT_EQ(listener.steps, "");
  EXPECT_EQ(composer.BackgroundFileName(), "/pics/blue.bmp");
}

TEST_F(ComposerTest, OpenWithoutBackgroundKeepsTheOldOneButClearsItsName) {
  Composer source(FakeReadBmp);
  source.ImportSlot(1, "/pics/red.bmp");
  const std::string path = folder.File("page.pag");
  source.SavePage(path);
  // Sets the first word, which holds the background's start, to -1. The open then skips the
  // background step and clears the background name, but keeps the 8-wide picture already loaded.
  Bytes bytes = FileBytes(path);
  PutWord(bytes, 0, -1);
  WriteFileBytes(path, bytes);

  composer.ImportBackground("/pics/blue.bmp");
  RecordingListener listener(composer);
  composer.OpenPage(path, listener);
  EXPECT_EQ(listener.steps, "name-cleared slots:0 links:0");
  EXPECT_EQ(composer.BackgroundFileName(), "");
  EXPECT_EQ(composer.page().Background.Image().width(), 8);
  EXPECT_FALSE(composer.page().Slots[1].Empty());
}

TEST_F(ComposerTest, OpenFailingInTheSlotStepStopsThere) {
  Composer source(FakeReadBmp);
  source.ImportSlot(3, "/pics/red.bmp");
  // Storing 99 in the file lets the last check tell whether the link step ran.
  source.page().Links[0].left = 99;
  const std::string path = folder.File("page.pag");
  source.SavePage(path);
  Bytes bytes = FileBytes(path);
  // 8 + 8 × 3 = 32 is the word for slot 3, at 8 bytes per slot from offset 8. Pointing it one byte
  // past the end makes that slot unreadable.
  PutWord(bytes, 8 + 8 * 3, static_cast<int32_t>(bytes.size()) + 1);  // slot 3 past the end
  WriteFileBytes(path, bytes);

  FillPage(composer);
  composer.ImportSlot(3, "/pics/blue.bmp");
  composer.ImportSlot(5, "/pics/red.bmp");
  composer.SelectSlot("5");
  composer.SelectLink("8");
  RecordingListener listener(composer);
  // Slots are read in order, and each slot's name is cleared before its picture is read. The
  // failure at slot 3 therefore leaves slot 3 nameless with its old picture. The selection is
  // reset only with the slots step, which never fired.
  EXPECT_THROW(composer.OpenPage(path, listener), ReadError);
  EXPECT_EQ(listener.steps, "name-cleared background");
  EXPECT_EQ(composer.SlotFileNames()[0], "") << "slots before the failure are read";
  EXPECT_TRUE(composer.page().Slots[0].Empty());
  EXPECT_EQ(composer.SlotFileNames()[3], "") << "the failing slot's name was cleared first";
  EXPECT_EQ(composer.page().Slots[3].Image().width(), 8) << "its picture stays as it was";
  EXPECT_EQ(composer.SlotFileNames()[5], "/pics/red.bmp") << "slots after it are untouched";
  EXPECT_FALSE(composer.page().Slots[5].Empty());
  EXPECT_EQ(composer.CurrentSlot(), 5);
  EXPECT_EQ(composer.CurrentLink(), 8);
  EXPECT_EQ(composer.page().Links[0].left, 10) << "the link step never ran";
}

}  // namespace
}  // namespace quillane
