#include "validation_capture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vondo::testing {

namespace {

std::string& pathStorage() {
    static std::string path;
    return path;
}

std::string& directoryStorage() {
    static std::string directory;
    return directory;
}

void removeLogDirectory() {
    unlink(pathStorage().c_str());
    unlink((directoryStorage() + "/vk_layer_settings.txt").c_str());
    rmdir(directoryStorage().c_str());
}

} // namespace

void ValidationCapture::install() {
    if (!pathStorage().empty()) {
        return;
    }
    char directoryTemplate[] = "/tmp/vondo-validation-XXXXXX";
    const char* directory = mkdtemp(directoryTemplate);
    if (directory == nullptr) {
        abort();
    }
    directoryStorage() = directory;
    pathStorage() = std::string(directory) + "/validation.log";
    atexit(removeLogDirectory);
    {
        std::ofstream settings(std::string(directory) + "/vk_layer_settings.txt");
        settings << "khronos_validation.log_filename = " << pathStorage() << "\n";
        settings << "khronos_validation.report_flags = error,warn\n";
        settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n";
    }
    setenv("VK_LAYER_SETTINGS_PATH", directory, 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
}

std::string ValidationCapture::takeMessages() {
    std::string all;
    {
        std::ifstream log(pathStorage());
        std::stringstream contents;
        contents << log.rdbuf();
        all = contents.str();
    }
    // Empty the log for the next test. Whether the layer reopens the file per
    // instance or keeps writing at its old position, later messages still show
    // (in the second case behind a run of zero bytes, dropped here).
    truncate(pathStorage().c_str(), 0);
    all.erase(std::remove(all.begin(), all.end(), '\0'), all.end());
    return all;
}

const std::string& ValidationCapture::logPath() { return pathStorage(); }

} // namespace vondo::testing
