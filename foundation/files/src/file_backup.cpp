#include "jorvo/files/file_backup.hpp"

#include <system_error>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/file_io.hpp"

namespace jorvo::files {
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

namespace {

// The one durable move: contents synced, one rename, the folder synced.
// False when the contents could not be synced, the rename failed or the
// folder entry did not reach the disk.
bool publish(const std::filesystem::path& prepared, const std::filesystem::path& destination) {
    try {
        return jorvo::files::publish_prepared_file(prepared, destination).durable;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios::out);
}

bool finalize_output_file_with_backup(const std::filesystem::path& path, std::ofstream& stream) {
    return finalize_output_file_with_backup(path, stream, {});
}

bool finalize_output_file_with_backup(const std::filesystem::path& path, std::ofstream& stream,
                                      const std::function<bool(const std::filesystem::path& temporary)>& verify) {
    if (!stream.is_open()) {
        return false;
    }
    if (stream.rdbuf()->close() == nullptr) {
        stream.setstate(std::ios::failbit);
    }
    if (stream.fail()) {
        return false;
    }
    if (verify) {
        const std::filesystem::path temporary = with_suffix(path, ".temp");
        try {
            if (!jorvo::files::sync_file(temporary).durable) {
                return false;
            }
        } catch (const std::system_error&) {
            return false;
        }
        if (!verify(temporary)) {
            return false;
        }
    }

    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        return false;
    }
    if (std::filesystem::exists(status)) {
        // P stays in place: its backup is a copy, published under its own name.
        const std::filesystem::path backup_path = with_suffix(path, ".bak");
        const std::filesystem::path backup_temp_path = with_suffix(backup_path, ".temp");
        if (!copy_file(path, backup_temp_path, CopyTarget::replace_file) || !publish(backup_temp_path, backup_path)) {
            return false;
        }
    }
    return publish(with_suffix(path, ".temp"), path);
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    std::ifstream stream(path, mode | std::ios::in);
    if (stream.good()) {
        return stream;
    }
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios::in);
}

} // namespace jorvo::files
