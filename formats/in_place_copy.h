// Writing a complete new content into the file it replaces, in place, so
// that every name of the file sees it, without running out of room half-way
// where that can be helped.
#pragma once

#include "formats/stream.h"

namespace quillane {

// Makes target hold exactly what stage holds, through target's own inode;
// WriteError when that fails. The stage is complete and flushed before
// target is touched, and target's old bytes change only once all the room
// the new content needs is taken:
// - on a volume that clones (copy-on-write), stage's blocks are put into
//   target as they are, which needs no new room for the data;
// - elsewhere the ranges where the old file has no blocks are reserved
//   first, or, where the volume reserves nothing, written first; and the
//   blocks that the volume copies when written over (shared with another
//   file, or any data on a copy-on-write volume) must fit in its free room.
// A failure before an old byte changes leaves target exactly as it was, its
// length and its room included; one after that leaves it as far as it was
// written, with no room kept past its end.
void CopyInPlace(FileStream& stage, FileStream& target);

}  // namespace quillane
