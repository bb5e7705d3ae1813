// A UI render backend that writes down the images the UI is given, in
// order, into a log the test owns (the backend belongs to the UI state and
// ends with it; the log may outlive it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui::test {

struct QueuedImage {
    std::string name;
    std::vector<char> bytes;
    unsigned width = 0, height = 0;
    bool file = false;
};

struct ImageLog {
    std::mutex mutex;
    std::vector<QueuedImage> images;
};

class LoggingBackend final : public UiRenderBackend {
public:
    explicit LoggingBackend(ImageLog& log) : log_(log) {}
    uiengine::RenderInterface* get_rml_interface() override { return nullptr; }
    void reset() override {}
    void queue_image_from_bytes_file(const std::string& name, const std::vector<char>& bytes) override {
        std::lock_guard lock{log_.mutex};
        log_.images.push_back({name, bytes, 0, 0, true});
    }
    void queue_image_from_bytes_rgba32(const std::string& name, const std::vector<char>& pixels, unsigned width,
                                       unsigned height) override {
        std::lock_guard lock{log_.mutex};
        log_.images.push_back({name, pixels, width, height, false});
    }

private:
    ImageLog& log_;
};

} // namespace tolvakui::test
