// Imports arbitrary bytes as a BMP file, as the composer's import does: the
// file is read through Qt's BMP reader under our size limits. A refusal is
// the reader's error; a crash, a leak, an escaping exception, an image of
// more pixels than a picture may hold, or pixels left unset are findings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "composer/bmp_import.h"
#include "formats/errors.h"
#include "formats/jpeg_codec.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr int64_t kCompressedPixels = 128 * 128;

// The import reads a named file; each run rewrites one file that lives in
// memory only, named through this process's descriptor table, so that
// nothing is left behind however the run ends.
struct Scratch {
  int fd = ::memfd_create("bmp_import_fuzzer", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
};

const Scratch& ScratchFile() {
  static const Scratch scratch;
  FUZZ_CHECK(scratch.fd >= 0);
  return scratch;
}

void Put(const uint8_t* data, size_t size) {
  const int fd = ScratchFile().fd;
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Put(data, size);
  try {
    const quillane::Bitmap bitmap = quillane::ReadBmpFile(ScratchFile().path);
    FUZZ_CHECK(int64_t{bitmap.width()} * bitmap.height() <= quillane::kMaxPicturePixels);
    FUZZ_CHECK(bitmap.format() == quillane::Bitmap::Format::kRgb24);
    // The next save compresses what was imported; its coder looks at every
    // pixel, so memcheck sees any pixel the reader left unset. Large
    // pictures take the same path, only slower.
    if (int64_t{bitmap.width()} * bitmap.height() <= kCompressedPixels)
      FUZZ_CHECK(!quillane::CompressJpeg(bitmap).empty() || bitmap.IsEmpty());
  } catch (const quillane::Error&) {
  }
  return 0;
}
