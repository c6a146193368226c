// Reading numbers line by line: the test that tells a reader it has come to the end of the
// current line, for formats that take a fixed group of numbers from one line.
#ifndef COMMON_LINE_READER_H_
#define COMMON_LINE_READER_H_

#include "common/text_file.h"

// Skips separators other than CR and LF. True in front of a line end (CR or LF, left unread),
// in front of a Ctrl-Z, at the end of the data, and while an I/O error is pending (the empty
// result of every reader); false in front of a number character, which stays unread.
// REQUIRES: `file` is open for reading (else the pending I/O error becomes 104).
bool AtLineEnd(TextFile& file);

#endif  // COMMON_LINE_READER_H_
