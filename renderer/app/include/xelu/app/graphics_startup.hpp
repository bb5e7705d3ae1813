#pragma once

// Starting a graphics back end: pick an API, create its render interface,
// pick an adapter, create a device and build the renderer's GPU objects on
// it, falling back to the next adapter and then to the next API, and report
// every failure in one message at the end.
//
// The engine (startGraphicsBackends) knows nothing of render interfaces: it
// drives three callbacks per API. GraphicsBackendCandidates supplies those
// callbacks for the application over one candidate record per API.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/common/user_configuration.hpp"

namespace XELU {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

struct GraphicsStartupCallbacks {
    // Creates the API's render interface and a first usable device; throws on
    // failure. True asks that, under Automatic, this API be tried last.
    std::function<bool(GraphicsAPI)> prepare;
    // Starts the renderer on the prepared API, trying its further adapters;
    // throws on failure.
    std::function<void(GraphicsAPI)> start;
    // Releases what prepare or start left for the API; must not fail.
    std::function<void(GraphicsAPI)> release;
};

// A failure while releasing a failed start. The engine never absorbs it.
class GraphicsStartupCleanupFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Direct3D 12", "Vulkan", "Metal", or "Automatic" for any other value.
const char* graphicsAPIName(GraphicsAPI api);

// Returns the API it started. Throws std::runtime_error with every recorded
// failure; a GraphicsStartupCleanupFailure or std::bad_function_call (an
// empty callback) from a callback passes through unchanged.
GraphicsAPI startGraphicsBackends(GraphicsAPI requested, const std::vector<GraphicsAPI>& candidates,
                                  const GraphicsStartupCallbacks& callbacks);

// Per-API state of one start.
struct GraphicsStartupCandidate {
    std::unique_ptr<vondo::RenderInterface> renderInterface;
    // The device of the adapter being tried.
    std::unique_ptr<vondo::RenderDevice> device;
    std::vector<std::string> deviceNames;
    std::set<std::string> triedDeviceNames;
    bool preferOtherAPI = false;
    bool useHardwareResolve = false;
    // One line per failed adapter attempt.
    std::string failureLog;
    uint64_t nextDeviceIndex = 0;
    // The default adapter has been tried.
    bool deviceListStarted = false;
};

// Creates devices until one is accepted: the interface's default adapter
// first, then the listed adapters not yet tried. Each failure adds a line to
// the candidate's failure log; when the names run out, throws the log (or
// "No graphics adapters are available." when it is empty).
void selectGraphicsAdapter(GraphicsStartupCandidate& candidate, const UserConfiguration& savedConfig);

// The application's side of a start: the members that receive the started
// interface, device and API, the configuration that each attempt begins
// with, and how to create an interface and build or release the renderer's
// graphics objects.
struct GraphicsStartupTarget {
    std::unique_ptr<vondo::RenderInterface>* renderInterface = nullptr;
    std::unique_ptr<vondo::RenderDevice>* device = nullptr;
    GraphicsAPI* chosenGraphicsAPI = nullptr;
    UserConfiguration* userConfig = nullptr;
    // Creates the Vulkan render interface for the application's window;
    // null with the error text on failure.
    std::function<std::unique_ptr<vondo::RenderInterface>(std::string* error)> createInterface;
    // Builds every GPU object on the adopted device, setting the stage text
    // as it goes; throws on failure.
    std::function<void(bool useHardwareResolve, const char*& stage)> setupGraphics;
    // Releases every graphics object of the application (its device and
    // interface included).
    std::function<void()> releaseGraphics;
};

// The application's callbacks over one candidate per API (D3D12, Vulkan,
// Metal); only Vulkan can be prepared on this platform. Lives for one
// set-up; whatever the candidates still hold goes with it.
class GraphicsBackendCandidates {
public:
    GraphicsBackendCandidates(const GraphicsStartupTarget& target, const UserConfiguration& savedConfig);

    GraphicsStartupCallbacks callbacks();
    bool prepare(GraphicsAPI api);
    void start(GraphicsAPI api);
    void release(GraphicsAPI api);

    // Indexed by the API's value; a value above 2 is out of range.
    GraphicsStartupCandidate& candidate(GraphicsAPI api);

    std::array<GraphicsStartupCandidate, 3> candidates;

private:
    GraphicsStartupTarget target;
    UserConfiguration savedConfig;
};

} // namespace XELU
