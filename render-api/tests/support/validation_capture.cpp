#include "validation_capture.hpp"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"

namespace vondo::testing {

namespace {

constexpr const char* kLavapipeManifest = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* kLavapipeLibrary = "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so";

std::string& pathStorage() {
    static std::string path;
    return path;
}

// The layer's settings and log, in a folder that goes with the program.
const jorvo_test::TempFolder& logFolder() {
    static const jorvo_test::TempFolder folder("vondo_validation");
    return folder;
}

} // namespace

void ValidationCapture::install() {
    if (!pathStorage().empty()) {
        return;
    }
    const std::string directory = logFolder().path().string();
    pathStorage() = directory + "/validation.log";
    {
        std::ofstream settings(directory + "/vk_layer_settings.txt");
        settings << "khronos_validation.log_filename = " << pathStorage() << "\n";
        settings << "khronos_validation.report_flags = error,warn\n";
        settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n";
    }
    setenv("VK_LAYER_SETTINGS_PATH", directory.c_str(), 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_ICD_FILENAMES", kLavapipeManifest, 1);
    setenv("VK_DRIVER_FILES", kLavapipeManifest, 1);
    // The loader unloads the driver at every vkDestroyInstance; blocks the
    // driver still holds then belong to no module, and LeakSanitizer cannot
    // tell them from the program's own. Kept mapped for the whole program,
    // they stay the driver's (and every test runs the same driver copy).
    // The handle is never closed.
    dlopen(kLavapipeLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
