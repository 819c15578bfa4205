// Writing a user's file so that a failed write keeps the old one.
#pragma once

#include <string>

#include "formats/stream.h"

namespace quillane {

// Writes a file whole and puts it under the target's name only once it is
// complete, with the result that writing the file itself would give: symbolic
// links lead to the file they finally name, and that file keeps its mode,
// owner, group and every other name it has.
//
// The new content goes to a stage first. Where it can, the stage is a
// temporary file in the target's folder, given the target's mode and owner
// and renamed over it at the commit. Where a rename cannot give that result
// (the file has other names, its owner or group cannot be carried over, or
// the folder takes no new file), the complete stage is copied into the file
// itself at the commit. The target is held against our other openers from
// construction to the end.
class FileReplacement {
 public:
  // FileCreateError when a plain create of path would fail (a missing
  // folder, a folder, a file we may not write, a loop of links), when the
  // target is write-protected (no write bit for anyone, whoever we are), is
  // not a plain file, or another opener of ours holds it.
  explicit FileReplacement(const std::string& path);
  // Removes the stage; before a commit the target is as it was.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  Stream& stream() { return stage_; }
  // The file that takes the content: the absolute name, symbolic links
  // followed, that the commit writes.
  const std::string& place() const { return place_; }
  // Flushes and puts the content in place; WriteError when that fails. A
  // failed rename leaves the target untouched; a failed copy in place
  // leaves it as far as it was written.
  void Commit();

 private:
  void FollowLinks();
  void HoldTarget();
  void StageBesideTarget();
  bool CarryOverOwnerAndMode(int stage_fd);
  void StageElsewhere();
  void CopyIntoTarget();
  void RemoveStage();
  void Release();

  std::string path_;   // as the caller named it, for the error texts
  std::string place_;  // see place()
  int folder_fd_ = -1;  // the folder that holds place_
  std::string name_;    // place_'s last part
  FileStream target_;   // the existing file, held; closed when there is none
  std::string stage_name_;  // the stage's name in the folder; empty when it has none
  FileStream stage_;
  bool in_place_ = false;
};

}  // namespace quillane
