// Writing a user's file so that a failed write keeps the old one.
#pragma once

#include <sys/types.h>

#include <string>

#include "formats/stream.h"

namespace quillane {

// Writes a file whole and puts it under the target's name only once it is
// complete, with the result that writing the file itself would give: symbolic
// links lead to the file they finally name (a process's links in /proc where
// the kernel takes them), and that file keeps its mode, access list,
// extended attributes, inode flags, owner, group and every other name it
// has. Links and files in shared sticky folders are taken only as the
// kernel's link protections allow them (on whatever the machine's settings).
//
// The new content goes to a stage first, in the target's folder and held by
// the writer. A new file's stage is a hidden file named after the target, so
// that a second writer of the same new name finds it held; an existing
// file's is unnamed (or, where the file system has no unnamed files, under a
// fresh random name), since the held target keeps its writers apart. Where
// it can, the stage is given what the target has and renamed over it at the
// commit. Where a rename cannot give that result (the file has other names,
// is a mount point, its owner, group, access list, attributes or flags
// cannot be carried over, or the folder takes no new file), the complete
// stage is put into the file itself at the commit (see CopyInPlace). The
// target, the file that is under the name once it is locked, is held
// against our other openers from construction to the end.
class FileReplacement {
 public:
  // FileCreateError when a plain create of path would fail (a missing
  // folder, a folder, a name that can only end in a folder, a file we may
  // not write, a loop of links, a link or a file that the link protections
  // refuse), when a process's link in /proc leads to a file that its text
  // does not name, when the target is write-protected (no write bit for
  // anyone, whoever we are), is not a plain file, or another opener of ours
  // holds it or writes it.
  explicit FileReplacement(const std::string& path);
  // Removes the stage; before a commit the target is as it was.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  Stream& stream() { return stage_; }
  // Whether name, its links followed, leads to the file that this
  // replacement writes, whether or not that file exists yet.
  bool Writes(const std::string& name) const;
  // Flushes and puts the content in place; WriteError when that fails. A
  // failed rename leaves the target untouched, and so does a copy in place
  // that finds no room for the content; one that fails once the old bytes
  // are being written over leaves the target as far as it was written, and
  // no room taken past its end. A new file that another writer made
  // meanwhile is kept, and the commit fails.
  void Commit();

 private:
  void HoldTarget();
  void StageNewFile();
  void StageBesideTarget();
  bool StageTakesFlags();
  bool CarryOverAttributes(int stage_fd);
  void StageElsewhere();
  void RenameIntoPlace();
  void NameStage();
  void RemoveStage();
  void Release();

  std::string path_;    // as the caller named it, for the error texts
  int folder_fd_ = -1;  // the folder that holds the target
  dev_t folder_device_ = 0;
  ino_t folder_inode_ = 0;
  std::string name_;        // the target's name in that folder
  FileStream target_;       // the existing file, held; closed when there is none
  std::string stage_name_;  // the stage's name in the folder; empty while it has none
  FileStream stage_;
  bool in_place_ = false;
};

}  // namespace quillane
