#pragma once

// A new file written under a name of the caller's choosing (a report's
// "<name>.tmp", say) that no other file or link shares: whatever is left at
// the name (a crashed run's file, a link planted there) is removed first,
// never followed, and the name is then created exclusively, so the bytes
// written can only land in the file this object made.
//
// The usual use is a whole-file replacement with a name the file format
// fixes: write the new contents through an ExclusiveFile, close() it, then
// move it into place with publish_prepared_file (atomic_file.hpp), which
// syncs the contents, renames the file over the destination and syncs the
// folder:
//
//   jorvo::files::ExclusiveFile file(destination.string() + ".tmp");
//   std::ostream out(&file);
//   out << contents;
//   out.flush();
//   if (out && file.close()) {
//       jorvo::files::publish_prepared_file(file.path(), destination);
//   }
//
// The object is a stream buffer, so a std::ostream (or a stream buffer that
// filters what passes, such as one that hashes it) writes into it. Every
// write call reports detail::WriteStep::wrote to the step observer, and the
// creation detail::WriteStep::created, as the atomic writes do.

#include <filesystem>

#include "jorvo/files/file_buffer.hpp"

namespace jorvo::files {

// Removes what is at `path` (a file or a link, not a folder; a missing name
// is fine) and creates `path` as a new, empty regular file open for writing
// (mode 0666 before the umask, close-on-exec). Returns the descriptor, which
// the caller closes. Throws std::system_error when the name cannot be
// created, for instance because a folder or a file made in the meantime
// holds it.
int create_exclusive(const std::filesystem::path& path);

// A FileBuffer on a file that create_exclusive made.
class ExclusiveFile : public FileBuffer {
public:
    // Creates the file as create_exclusive does; throws std::system_error.
    explicit ExclusiveFile(const std::filesystem::path& path);
};

} // namespace jorvo::files
