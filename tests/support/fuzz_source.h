// Shared body of the reader fuzz targets: the input becomes a file, the file
// a source of the given type, and the source delivers small frames in every
// turn, with and without resampling.  Format and file errors are expected
// answers; anything else (a crash, a sanitizer report) is a finding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Writes the bytes to a per-process file named with `ext` in the temporary
// folder and answers its path; the files go when the run ends.
std::string FuzzFile(const uint8_t *data, size_t size, const std::string &ext);

// The bytes as an anonymous, writable file of their own (fd: the caller
// closes it), and the path that names it through that descriptor.
std::string FuzzMemoryFile(const uint8_t *data, size_t size, int *fd);

// Opens the file as a source of `type` and reads frames from it.
void FuzzSource(const std::string &path, int type, uint8_t knobs);

}  // namespace testsupport
