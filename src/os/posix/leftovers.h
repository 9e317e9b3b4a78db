// How the POSIX seam takes away what killed runs left at a temporary name.
#pragma once

namespace rec2csv {

enum class leftover : unsigned char { free, held, stuck };

// Takes away the temporary name `name` in `dir` where it is a leftover of
// the caller's: a regular file of theirs that no run is writing, for a run
// holds a lock on its named file from its creation to its rename. Anything
// else (another user's, a link, a FIFO, a directory, a file being written)
// is held, and left alone. Stuck: a leftover the directory will not let go.
leftover take_leftover(int dir, const char* name);

}  // namespace rec2csv
