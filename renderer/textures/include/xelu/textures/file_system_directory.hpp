#pragma once

// A texture pack that is a folder on the host.

#include <filesystem>

#include "xelu/textures/file_system.hpp"

namespace XELU {

class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
public:
    // The past-the-end position.
    FileSystemDirectoryIterator() = default;
    // Raises the host's error when the root cannot be listed.
    explicit FileSystemDirectoryIterator(const std::filesystem::path& root);

    const std::string& value() override;
    void increment() override;
    bool compare(const FileSystemIteratorImplementation* other) const override;

private:
    // Moves on until a regular file (after following links) inside the root.
    void skipToFile();

    std::filesystem::recursive_directory_iterator iterator;
    std::filesystem::path root;
    std::string cachedValue;
    bool valueValid = false;
};

class FileSystemDirectory : public FileSystem {
public:
    // Touches nothing on disk.
    explicit FileSystemDirectory(const std::filesystem::path& root);

    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    std::string makeCanonical(const std::string& path) const override;
    using FileSystem::load;

private:
    // root/path with links and dot components resolved, when it exists and
    // stays inside the root; empty otherwise.
    std::filesystem::path resolveInside(const std::string& path) const;

    std::filesystem::path root;
    FileSystemIterator endIterator;
};

} // namespace XELU
