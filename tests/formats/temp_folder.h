// A fresh folder for each test, removed afterwards, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quillane {

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void Spit(const std::filesystem::path& path, const std::string& bytes) {
  // Truncates any earlier content; the temporary stream flushes and closes at the end of the
  // statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created folder's path;
    // if it fails, the test stops in SetUp.
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "quillane-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Errors during removal are ignored, so cleanup never fails a test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Counts only the entries directly inside the folder, not those in subfolders.
  size_t EntryCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_;
};

}  // namespace quillane
