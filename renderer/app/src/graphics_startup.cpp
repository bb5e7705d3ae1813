/*
 * Picks a graphics API and an adapter at startup, falling back to the next choice whenever one
 * fails. startGraphicsBackends walks the APIs through prepare, start and release callbacks, which
 * GraphicsBackendCandidates supplies. Prepare creates an interface and a first device; start moves
 * them into the target and runs the set-up, going through further adapters on failure. Each API's
 * candidate record remembers the adapters already tried and the errors, which end up in the final
 * exception if nothing works.
 */
#include "xelu/app/graphics_startup.hpp"

namespace XELU {

namespace {

// An API moves from Untried to Prepared or Failed, and from Prepared to Started or Failed. Only a
// Prepared one may be started.
enum class StartStatus {
    Untried,
    Prepared,
    Failed,
    Started
};

} // namespace

const char* graphicsAPIName(GraphicsAPI api) {
    switch (api) {
    case GraphicsAPI::D3D12: return "Direct3D 12";
    case GraphicsAPI::Vulkan: return "Vulkan";
    case GraphicsAPI::Metal: return "Metal";
    default: return "Automatic";
    }
}

// Returns the API that started, with every other prepared one released. A specific request limits
// the list to that API, so there is then no fallback to another.
GraphicsAPI startGraphicsBackends(GraphicsAPI requested, const std::vector<GraphicsAPI>& candidates,
                                  const GraphicsStartupCallbacks& callbacks) {
    std::vector<GraphicsAPI> apis;
    for (GraphicsAPI api : candidates) {
        if (requested == GraphicsAPI::Automatic || api == requested) {
            apis.push_back(api);
        }
    }
    if (apis.empty()) {
        throw std::runtime_error(std::string(graphicsAPIName(requested)) + " is not available on this platform.");
    }

    std::vector<StartStatus> status(apis.size(), StartStatus::Untried);
    std::string failures;
    auto recordFailure = [&](size_t index, const std::exception& e) {
        failures += "\n";
        failures += graphicsAPIName(apis[index]);
        failures += ": ";
        failures += e.what();
        status[index] = StartStatus::Failed;
        // A failed API is released at once, even if prepare stopped halfway, so the release
        // callback must cope with a partly filled candidate.
        callbacks.release(apis[index]);
    };
    // A callback's exception is recorded as that API's failure, except the
    // ones that must reach the caller unchanged.
    auto attempt = [&](size_t index, auto&& call) -> bool {
        try {
            call();
            return true;
        } catch (const GraphicsStartupCleanupFailure&) {
            throw;
        } catch (const std::bad_function_call&) {
            // These handlers must come before the general one: std::bad_function_call derives from
            // std::exception and would otherwise be logged as a failed API.
            throw;
        } catch (const std::exception& e) {
            recordFailure(index, e);
            return false;
        }
    };

    bool firstPrefersOther = false;
    // The first API is prepared ahead of the loop because its answer decides the order in which
    // the APIs are tried.
    if (attempt(0, [&] { firstPrefersOther = callbacks.prepare(apis[0]); })) {
        status[0] = StartStatus::Prepared;
    }

    std::vector<size_t> order;
    if (requested == GraphicsAPI::Automatic && status[0] == StartStatus::Prepared && firstPrefersOther &&
        apis.size() > 1) {
        // Moves the first API to the end but keeps it prepared as a fallback: three APIs are tried
        // in the order 1, 2, 0.
        for (size_t i = 1; i < apis.size(); i++) {
            order.push_back(i);
        }
        order.push_back(0);
    } else {
        for (size_t i = 0; i < apis.size(); i++) {
            order.push_back(i);
        }
    }

    for (size_t index : order) {
        // The first API has normally been prepared above and must not be prepared twice. For the
        // others, the preference returned by prepare is ignored.
        if (status[index] == StartStatus::Untried) {
            if (!attempt(index, [&] { callbacks.prepare(apis[index]); })) {
                continue;
            }
            status[index] = StartStatus::Prepared;
        } else if (status[index] != StartStatus::Prepared) {
            continue;
        }
        if (!attempt(index, [&] { callbacks.start(apis[index]); })) {
            continue;
        }
        status[index] = StartStatus::Started;
        // Frees APIs that were prepared but not needed, such as a first one that was moved to the
        // end.
        for (size_t other = 0; other < apis.size(); other++) {
            if (status[other] == StartStatus::Prepared) {
                callbacks.release(apis[other]);
            }
        }
        return apis[index];
    }

    throw std::runtime_error("Unable to start a compatible graphics backend." + failures);
}

// Leaves the next working device in the candidate or throws the collected errors. Its progress is
// stored in the candidate, so a later call carries on after the last adapter tried instead of
// starting over.
void selectGraphicsAdapter(GraphicsStartupCandidate& candidate, const UserConfiguration& savedConfig) {
    for (;;) {
        std::string name;
        // The very first attempt uses an empty name, which asks for the default adapter; the
        // listed names follow.
        if (!candidate.deviceListStarted) {
            candidate.deviceListStarted = true;
        } else {
            if (candidate.nextDeviceIndex >= candidate.deviceNames.size()) {
                break;
            }
            name = candidate.deviceNames[candidate.nextDeviceIndex++];
            // Skips names tried before, including repeats in the list and the default adapter's
            // real name.
            if (!candidate.triedDeviceNames.insert(name).second) {
                continue;
            }
        }

        try {
            candidate.device = candidate.renderInterface->createDevice(name);
            if (candidate.device == nullptr) {
                const std::string error = candidate.renderInterface->getLastError();
                throw std::runtime_error(error.empty() ? "No device with the required graphics features." : error);
            }
            const std::string& deviceName = candidate.device->getDescription().name;
            // A device other than the one asked for counts as a failure, so the log and the tried
            // names stay true to the adapter in use.
            if (!name.empty() && deviceName != name) {
                throw std::runtime_error("The requested adapter could not be selected.");
            }
            if (name.empty()) {
                // If the default turns out to be adapter A and the list is A, B, a later call
                // skips A and goes on to B.
                candidate.triedDeviceNames.insert(deviceName);
            }
            candidate.preferOtherAPI = false;
            candidate.useHardwareResolve = savedConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
            return;
        } catch (const std::exception& e) {
            candidate.failureLog += (name.empty() ? std::string("Default adapter") : name) + ": " + e.what() + "\n";
            // Clears a device that was created but rejected, so it does not linger into the next
            // attempt.
            candidate.device.reset();
        }
    }

    throw std::runtime_error(candidate.failureLog.empty() ? std::string("No graphics adapters are available.")
                                                          : candidate.failureLog);
}

GraphicsBackendCandidates::GraphicsBackendCandidates(const GraphicsStartupTarget& target,
                                                     const UserConfiguration& savedConfig)
        : target(target), savedConfig(savedConfig) {}

// The callbacks capture this object, so it must outlive them.
GraphicsStartupCallbacks GraphicsBackendCandidates::callbacks() {
    GraphicsStartupCallbacks result;
    result.prepare = [this](GraphicsAPI api) { return prepare(api); };
    result.start = [this](GraphicsAPI api) { start(api); };
    result.release = [this](GraphicsAPI api) { release(api); };
    return result;
}

GraphicsStartupCandidate& GraphicsBackendCandidates::candidate(GraphicsAPI api) {
    return candidates.at(size_t(uint32_t(api)));
}

// Reports failure by throwing, which startGraphicsBackends records before trying the next API. The
// device names must be read before the adapter selection walks through them.
bool GraphicsBackendCandidates::prepare(GraphicsAPI api) {
    GraphicsStartupCandidate& c = candidate(api);
    if (api != GraphicsAPI::Vulkan) {
        throw std::runtime_error("The selected graphics API is unavailable on this platform.");
    }
    std::string error;
    c.renderInterface = target.createInterface(&error);
    if (c.renderInterface == nullptr) {
        throw std::runtime_error(error.empty() ? std::string("The graphics API could not be loaded or initialized.")
                                               : error);
    }
    c.deviceNames = c.renderInterface->getDeviceNames();
    selectGraphicsAdapter(c, savedConfig);
    return c.preferOtherAPI;
}

// Tries set-up on one adapter after another. It ends by returning on success or by an exception
// once selectGraphicsAdapter runs out of names.
void GraphicsBackendCandidates::start(GraphicsAPI api) {
    GraphicsStartupCandidate& c = candidate(api);
    for (;;) {
        *target.renderInterface = std::move(c.renderInterface);
        *target.device = std::move(c.device);
        *target.chosenGraphicsAPI = api;
        *target.userConfig = savedConfig;
        // Copied before set-up, because the log line needs the name even if the device changes or
        // goes away.
        const std::string adapterName = (*target.device)->getDescription().name;
        const char* stage = "renderer resources";
        try {
            target.setupGraphics(c.useHardwareResolve, stage);
            return;
        } catch (const std::exception& e) {
            c.failureLog += adapterName + " (" + stage + "): " + e.what() + "\n";
        }

        // The interface is taken back before the cleanup, since the next adapter's device has to
        // be created from it.
        c.renderInterface = std::move(*target.renderInterface);
        try {
            target.releaseGraphics();
        } catch (const std::exception& r) {
            *target.renderInterface = std::move(c.renderInterface);
            // This type passes through startGraphicsBackends unrecorded, so a failed cleanup ends
            // the whole startup instead of leading to another API.
            throw GraphicsStartupCleanupFailure(std::string("Renderer cleanup failed: ") + r.what());
        }
        // The set-up may have changed the configuration (anti-aliasing off,
        // for one); the next adapter starts from the saved one.
        *target.userConfig = savedConfig;
        selectGraphicsAdapter(c, savedConfig);
    }
}

void GraphicsBackendCandidates::release(GraphicsAPI api) {
    GraphicsStartupCandidate& c = candidate(api);
    // The device goes before the interface that created it. Either may already be empty, for
    // instance after being moved to the target.
    c.device.reset();
    c.renderInterface.reset();
}

} // namespace XELU
