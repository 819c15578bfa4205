/*
 * Tests the stream layer: the exact text each error type carries, the byte layout of 32-bit words,
 * and the MemoryStream read, gap, growth-limit and AppendFrom rules. It also tests how FileStream
 * opens, creates and locks files. The file tests use the TempFolder fixture, so each test works in
 * a fresh folder and paths never collide between tests.
 */
#include "formats/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "formats/errors.h"
#include "formats/file_replacement.h"
#include "tests/formats/temp_folder.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;

TEST(ErrorTexts, AreTheSystemsOwn) {
  // Texts are compared exactly, so any change of wording fails here; the argument given to an
  // error is inserted verbatim, trailing space included as in '12 '.
  EXPECT_STREQ(ReadError().what(), "ストリームからの読み込みエラー");
  EXPECT_STREQ(WriteError().what(), "ストリームへの書き込みエラー");
  EXPECT_STREQ(MemoryStreamError().what(), "メモリストリームの拡大中にメモリが足りなくなりました");
  EXPECT_STREQ(JpegError(42).what(), "JPEG エラー #42");
  EXPECT_EQ(JpegError(42).code(), 42);
  EXPECT_STREQ(FileOpenError("/a/b.pag").what(), "ファイル /a/b.pag は開けません");
  EXPECT_STREQ(FileCreateError("b.dll").what(), "ファイル b.dll を作成できません");
  EXPECT_STREQ(NotAnIntegerError("12 ").what(), "'12 ' は整数ではありません");
}

TEST(Words, AreLittleEndianTwosComplement) {
  struct Row {
    int32_t value;
    uint8_t bytes[4];
  };
  // The edge values show the two's complement layout: INT32_MIN is only the sign bit in the last
  // byte, and 0x12345678 shows the lowest byte coming first.
  const Row rows[] = {
      {0, {0, 0, 0, 0}},
      {1, {1, 0, 0, 0}},
      {-1, {0xff, 0xff, 0xff, 0xff}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {INT32_MIN, {0, 0, 0, 0x80}},
      {INT32_MAX, {0xff, 0xff, 0xff, 0x7f}},
  };
  for (const Row& row : rows) {
    MemoryStream s;
    s.WriteInt32(row.value);
    ASSERT_EQ(s.Size(), 4);
    EXPECT_EQ(0, std::memcmp(s.data(), row.bytes, 4)) << row.value;
    // Reading back from position 0 must give the value written, so the writer and the reader
    // agree.
    s.Seek(0);
    EXPECT_EQ(s.ReadInt32(), row.value);
  }
}

// After Seek(1) only 2 bytes remain, so a 3-byte read throws instead of returning part of the
// data. Seeking past the end is allowed and leaves Remaining at 0.
TEST(MemoryStream, ShortReadIsTheReadError) {
  MemoryStream s;
  s.WriteBuffer("abc", 3);
  s.Seek(1);
  char out[3];
  EXPECT_THROW(s.ReadBuffer(out, 3), ReadError);
  s.Seek(10);
  EXPECT_EQ(s.Remaining(), 0);
  EXPECT_THROW(s.ReadInt32(), ReadError);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
  MemoryStream s;
  s.Seek(3);
  s.WriteBuffer("x", 1);
  ASSERT_EQ(s.Size(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 4), std::string("\0\0\0x", 4));
}

// The constructor argument caps the size at 16. Any write, Reserve or AppendFrom that would pass
// the cap throws MemoryStreamError and leaves the size at 16.
TEST(MemoryStream, GrowthPastItsLimitIsTheMemoryError) {
  MemoryStream s(16);
  s.WriteBuffer("0123456789abcdef", 16);
  EXPECT_THROW(s.WriteBuffer("!", 1), MemoryStreamError);
  EXPECT_EQ(s.Size(), 16);
  EXPECT_THROW(s.Reserve(17), MemoryStreamError);
  MemoryStream source;
  source.WriteBuffer("xyz", 3);
  source.Seek(0);
  EXPECT_THROW(s.AppendFrom(source, 3), MemoryStreamError);
}

// Counts above the source's 4 remaining bytes, and negative counts, throw ReadError rather than a
// growth error; a valid count copies from the source's position, giving "ello".
TEST(MemoryStream, AppendFromChecksTheSourceBeforeGrowing) {
  MemoryStream source;
  source.WriteBuffer("hello", 5);
  source.Seek(1);
  MemoryStream s;
  EXPECT_THROW(s.AppendFrom(source, 2'000'000'000), ReadError);
  EXPECT_THROW(s.AppendFrom(source, -1), ReadError);
  s.AppendFrom(source, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 4), "ello");
}

using FileStreamTest = TempFolder;

// The message repeats the path exactly as passed. Opening a folder also fails, and Create into a
// missing folder throws FileCreateError.
TEST_F(FileStreamTest, OpenErrorsNameTheFileAsGiven) {
  const std::string missing = Path("missing.pag");
  try {
    FileStream::Open(missing);
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "ファイル " + missing + " は開けません");
  }
  EXPECT_THROW(FileStream::Open(dir_.string()), FileOpenError);  // a folder
  EXPECT_THROW(FileStream::Create(Path("no/such/folder.pag")), FileCreateError);
}

// Open refuses anything that is not a regular file, a FIFO and a character device alike.
TEST_F(FileStreamTest, OnlyPlainFilesOpen) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(FileStream::Open(fifo), FileOpenError) << "and without waiting for a writer";
  EXPECT_THROW(FileStream::Open("/dev/zero"), FileOpenError);
}

// Create truncates the longer existing file, leaving only the six new bytes: -2 as FE FF FF FF,
// then "xy". The inner scope closes the stream before Slurp reads the file.
TEST_F(FileStreamTest, CreateReplacesAndReadsBack) {
  const std::string path = Path("a.bin");
  Spit(path, "old contents that are longer");
  {
    FileStream out = FileStream::Create(path);
    out.WriteInt32(-2);
    out.WriteBuffer("xy", 2);
  }
  EXPECT_EQ(Slurp(path), std::string("\xfe\xff\xff\xffxy", 6));
  FileStream in = FileStream::Open(path);
  EXPECT_EQ(in.Size(), 6);
  EXPECT_EQ(in.ReadInt32(), -2);
  char rest[3];
  EXPECT_THROW(in.ReadBuffer(rest, 3), ReadError);
}

// While a kDenyAll holder is open, every other Open, Create or FileReplacement of the path is
// refused, and the refused creates leave the file intact. kDenyWrite openers coexist with each
// other but block Create, and once every holder has closed a plain Open succeeds.
TEST_F(FileStreamTest, OurOpenersExcludeEachOtherAsTheirSharingSays) {
  const std::string path = Path("held.pag");
  Spit(path, "page bytes");
  {
    FileStream held = FileStream::Open(path, Share::kDenyAll);
    EXPECT_THROW(FileStream::Open(path, Share::kDenyAll), FileOpenError);
    EXPECT_THROW(FileStream::Open(path, Share::kDenyWrite), FileOpenError);
    EXPECT_THROW(FileStream::Create(path), FileCreateError);
    EXPECT_THROW(FileReplacement{path}, FileCreateError);
  }
  EXPECT_EQ(Slurp(path), "page bytes");  // the refused creates emptied nothing
  {
    FileStream reader = FileStream::Open(path, Share::kDenyWrite);
    EXPECT_NO_THROW(FileStream::Open(path, Share::kDenyWrite));
    EXPECT_THROW(FileStream::Create(path), FileCreateError);
  }
  EXPECT_NO_THROW(FileStream::Open(path));
}

}  // namespace
}  // namespace quillane
