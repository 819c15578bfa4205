// One whole write through a FileReplacement, as a save or a build makes it.
#pragma once

#include <string>

#include "formats/errors.h"
#include "formats/file_replacement.h"

namespace quillane {

// Writes content through a replacement of name: "" when the commit went
// through, else the error's text.
inline std::string Replace(const std::string& name, const std::string& content = "new") {
  try {
    FileReplacement replacement(name);
    replacement.stream().WriteBuffer(content.data(), content.size());
    replacement.Commit();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace quillane
