// What the gameplay options' tests share: the log lines a body writes on
// standard error, a settings file as jq reads it, a configuration folder
// whose settings files cannot be saved, and an RDRAM fixture.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {

// Standard error of what runs between the capture's start and lines().
class ErrorLines {
public:
    ErrorLines() { ::testing::internal::CaptureStderr(); }
    ~ErrorLines() { ::testing::internal::GetCapturedStderr(); }
    // Every line written since the capture started that begins with
    // `prefix`; the capture then starts again.
    std::vector<std::string> lines(const std::string& prefix = "") {
        const std::string text = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        std::vector<std::string> found;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return found;
    }
};

// The settings file as `jq -S -c` prints it; "" when there is none.
inline std::string jq_view(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) {
        return "";
    }
    std::string text = jorvo_test::command_output("jq -S -c . '" + file.string() + "' 2>&1");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// One value of the settings file as jq prints it ("null" when absent).
inline std::string jq_value(const std::filesystem::path& file, const std::string& key) {
    std::string text = jorvo_test::command_output("jq -c '.\"" + key + "\"' '" + file.string() + "' 2>&1");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Makes the settings file `id`.json of the folder unwritable: the folder
// read-only, and (since permissions do not stop root) a folder in the place
// of the temporary file every save writes first. undo() makes it writable
// again.
class UnwritableSettings {
public:
    UnwritableSettings(std::filesystem::path folder, const std::string& id)
            : folder_(std::move(folder)), blocker_(folder_ / (id + ".json.temp")) {
        std::filesystem::create_directories(blocker_);
        ::chmod(folder_.c_str(), 0555);
    }
    ~UnwritableSettings() { undo(); }
    void undo() {
        ::chmod(folder_.c_str(), 0755);
        std::error_code ignored;
        std::filesystem::remove(blocker_, ignored);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path blocker_;
};

// 8 MiB of RDRAM, all zero.
struct Rdram {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(tolvak::rdram_size);
    std::uint8_t* data() { return bytes.data(); }
};

} // namespace jorvo::test
