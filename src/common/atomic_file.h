#pragma once
// Whole-file reads and replacements for data the user keeps: a replacement
// is written beside the file, flushed to the disk, renamed over it and made
// durable with the folder, so that a crash, a power cut or a full disk leaves
// either the old file or the new one, never a mixture.

#include <string>

#include "common/result.h"

namespace orvelle {

// Reads a regular file whole. A file larger than max_bytes, a link or
// anything but a regular file fails; the failure's error number is the
// system's (ENOENT for a missing file).
Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes);

// Replaces the file at path with text, through a temporary file of a name
// of its own ("<name>.tmp-" and six characters) in the same folder, created
// (mode 0700) with any missing parents; writers at once never fail each
// other, and nothing it meets there can block it. On failure the old file
// is untouched and the temporary file is gone.
Result<void> replace_file_atomically(const std::string& path, const std::string& text);

}  // namespace orvelle
