#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>

namespace jorvo::files {

// Durable files are replaced through sibling names formed by appending to the
// whole file name: new contents go to P.temp; finalising copies P to
// P.bak.temp, renames that to P.bak, then renames P.temp onto P. P is never
// moved away, so a reader always finds a complete file (old or new). Each
// move is the atomic writer's: contents synced, one rename, folder synced.

// P with the suffix appended to its file name (P + ".bak", P + ".temp").
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);

// Opens P + ".temp" for writing (mode | out; an existing temporary is
// truncated). Open failure shows in the stream's state.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode = std::ios::out);

// Closes the stream and, when all it wrote reached the disk, keeps the
// current P as P + ".bak" and moves P + ".temp" onto P. True when P now
// durably holds the new contents. Prints and throws nothing on file-system
// failures.
bool finalize_output_file_with_backup(const std::filesystem::path& path, std::ofstream& stream);

// The same, with the new contents checked before anything is replaced: once
// the stream is closed, P + ".temp" is made durable where it is (contents,
// then folder) and `verify` reads it back. When `verify` returns false the
// write ends there: P and P + ".bak" are untouched and P + ".temp" stays.
bool finalize_output_file_with_backup(const std::filesystem::path& path, std::ofstream& stream,
                                      const std::function<bool(const std::filesystem::path& temporary)>& verify);

// Opens P for reading (mode | in); when that stream is not good, returns a
// stream on P + ".bak" instead.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode = std::ios::in);

// Opens P + ".bak" for reading (mode | in).
std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode = std::ios::in);

} // namespace jorvo::files
