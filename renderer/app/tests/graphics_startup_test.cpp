// Starting a graphics back end: the API fallback engine over scripted
// callbacks, and the application's callbacks over a scripted adapter list.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_fakes.hpp"
#include "xelu/app/graphics_startup.hpp"

namespace {

using XELU::GraphicsAPI;
using xelu_app_test::FakeInterface;

constexpr GraphicsAPI D3D12 = GraphicsAPI::D3D12;
constexpr GraphicsAPI Vulkan = GraphicsAPI::Vulkan;
constexpr GraphicsAPI Metal = GraphicsAPI::Metal;
constexpr GraphicsAPI Automatic = GraphicsAPI::Automatic;

// How one API's scripted callbacks behave.
struct Script {
    // Not explicit, so the case tables can write a script as a nested brace list: {false, "no
    // loader"} is a prepare that throws, {true} one that succeeds but prefers another API. Without
    // arguments, both prepare and start succeed.
    Script(bool prefersOther = false, std::string prepareError = "", std::string startError = "",
           bool cleanupFailure = false)
            : preparePrefersOther(prefersOther), prepareError(std::move(prepareError)),
              startError(std::move(startError)), startCleanupFailure(cleanupFailure) {}
    // What prepare returns when it does not throw. It counts only under Automatic with more than
    // one candidate; the cases for a single API and for a named request show it being ignored.
    bool preparePrefersOther;
    // Empty means that prepare does not throw.
    std::string prepareError;
    std::string startError;
    // Makes start throw the cleanup failure type, with startError as its text, in place of a plain
    // runtime error.
    bool startCleanupFailure;
};

// One run of the engine: what is asked for, how each API behaves, and the exact calls and outcome
// that must follow.
struct EngineCase {
    const char* label;
    GraphicsAPI requested;
    std::vector<GraphicsAPI> candidates;
    // An API without an entry gets a default Script, so it prepares and starts without trouble.
    std::map<GraphicsAPI, Script> scripts;
    // The whole call log in order. A call too many fails the case as much as a missing one, which
    // is how the table shows that an API was never started or never prepared twice.
    std::vector<std::string> expectedCalls;
    // Empty: the call returns expectedResult.
    std::string expectedError;
    // Compared only when expectedError is empty, so the failing cases leave it out.
    GraphicsAPI expectedResult = Vulkan;
};

// In the longest case Direct3D 12 is prepared first but prefers another, so it is set aside.
// Vulkan then fails in prepare and Metal in start, each released before the next API is tried.
// Direct3D 12 is started last, without a second prepare. The message therefore lists Vulkan,
// Metal, Direct3D 12: the order of the failures, not of the candidates. An API set aside and never
// needed is still released, after the winner has started.
TEST(GraphicsBackendEngine, TriesAndFallsBackInOrderAndReportsEveryFailure) {
    const std::vector<EngineCase> cases = {
        {"the one API starts", Automatic, {Vulkan}, {}, {"prepare Vulkan", "start Vulkan"}, "", Vulkan},
        {"a requested API that is not a candidate",
         D3D12,
         {Vulkan},
         {},
         {},
         "Direct3D 12 is not available on this platform."},
        {"Metal requested", Metal, {Vulkan}, {}, {}, "Metal is not available on this platform."},
        {"a failed prepare of the only API never starts it",
         Automatic,
         {Vulkan},
         {{Vulkan, {false, "no loader"}}},
         {"prepare Vulkan", "release Vulkan"},
         "Unable to start a compatible graphics backend.\nVulkan: no loader"},
        {"a failed start of the only API",
         Vulkan,
         {Vulkan},
         {{Vulkan, {false, "", "lost"}}},
         {"prepare Vulkan", "start Vulkan", "release Vulkan"},
         "Unable to start a compatible graphics backend.\nVulkan: lost"},
        {"under Automatic an API that prefers another is tried last",
         Automatic,
         {D3D12, Vulkan, Metal},
         {{D3D12, {true}}},
         {"prepare Direct3D 12", "prepare Vulkan", "start Vulkan", "release Direct3D 12"},
         "",
         Vulkan},
        {"with one API nothing is reordered",
         Automatic,
         {Vulkan},
         {{Vulkan, {true}}},
         {"prepare Vulkan", "start Vulkan"},
         "",
         Vulkan},
        {"a named request is not reordered",
         Vulkan,
         {D3D12, Vulkan},
         {{Vulkan, {true}}},
         {"prepare Vulkan", "start Vulkan"},
         "",
         Vulkan},
        {"the next API after a failed start",
         Automatic,
         {Vulkan, Metal},
         {{Vulkan, {false, "", "lost"}}},
         {"prepare Vulkan", "start Vulkan", "release Vulkan", "prepare Metal", "start Metal"},
         "",
         Metal},
        {"every failure in the message, in trial order",
         Automatic,
         {D3D12, Vulkan, Metal},
         {{D3D12, {true, "", "d3d start"}}, {Vulkan, {false, "vk prepare"}}, {Metal, {false, "", "mtl start"}}},
         {"prepare Direct3D 12", "prepare Vulkan", "release Vulkan", "prepare Metal", "start Metal", "release Metal",
          "start Direct3D 12", "release Direct3D 12"},
         "Unable to start a compatible graphics backend.\nVulkan: vk prepare\nMetal: mtl start\nDirect3D 12: d3d "
         "start"},
        {"a cleanup failure passes through without fallback",
         Automatic,
         {Vulkan, Metal},
         {{Vulkan, {false, "", "Renderer cleanup failed: gone", true}}},
         {"prepare Vulkan", "start Vulkan"},
         "Renderer cleanup failed: gone"},
    };

    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> calls;
        auto script = [&](GraphicsAPI api) {
            auto it = c.scripts.find(api);
            return it != c.scripts.end() ? it->second : Script();
        };
        XELU::GraphicsStartupCallbacks callbacks;
        callbacks.prepare = [&](GraphicsAPI api) {
            // Logged before the throw, so a failed prepare shows in the expected calls too.
            calls.push_back(std::string("prepare ") + XELU::graphicsAPIName(api));
            if (!script(api).prepareError.empty()) {
                throw std::runtime_error(script(api).prepareError);
            }
            return script(api).preparePrefersOther;
        };
        callbacks.start = [&](GraphicsAPI api) {
            calls.push_back(std::string("start ") + XELU::graphicsAPIName(api));
            // Tested before startError, because a cleanup case fills in that text as well and
            // would otherwise throw the plain runtime error, from which the engine falls back to
            // the next API.
            if (script(api).startCleanupFailure) {
                throw XELU::GraphicsStartupCleanupFailure(script(api).startError);
            }
            if (!script(api).startError.empty()) {
                throw std::runtime_error(script(api).startError);
            }
        };
        callbacks.release = [&](GraphicsAPI api) {
            calls.push_back(std::string("release ") + XELU::graphicsAPIName(api));
        };

        if (c.expectedError.empty()) {
            EXPECT_EQ(XELU::startGraphicsBackends(c.requested, c.candidates, callbacks), c.expectedResult);
        } else {
            try {
                XELU::startGraphicsBackends(c.requested, c.candidates, callbacks);
                // Does not leave the test, so the call log below is still compared.
                ADD_FAILURE() << "no exception";
            } catch (const XELU::GraphicsStartupCleanupFailure& e) {
                // Rejects this exception type in cases that did not script it. Only the first
                // entry of the map is looked at, so a cleanup case has to keep its failing API
                // there; the one such case has a single entry.
                EXPECT_TRUE(c.scripts.begin()->second.startCleanupFailure) << e.what();
                EXPECT_EQ(e.what(), c.expectedError);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.expectedError);
            }
        }
        // Checked after success and failure alike, since the releases matter in both.
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

// The throwing prepare sends the engine to release, which holds no function, so calling it raises
// bad_function_call. That must reach the caller instead of being added to the list of failed APIs.
// The start callback is empty too but is not reached.
TEST(GraphicsBackendEngine, AnEmptyCallbackIsAProgrammingError) {
    XELU::GraphicsStartupCallbacks callbacks;
    callbacks.prepare = [](GraphicsAPI) -> bool { throw std::runtime_error("no loader"); };
    EXPECT_THROW(XELU::startGraphicsBackends(Automatic, {Vulkan}, callbacks), std::bad_function_call);
}

TEST(GraphicsBackendEngine, ApiNames) {
    EXPECT_STREQ(XELU::graphicsAPIName(D3D12), "Direct3D 12");
    EXPECT_STREQ(XELU::graphicsAPIName(Vulkan), "Vulkan");
    EXPECT_STREQ(XELU::graphicsAPIName(Metal), "Metal");
    EXPECT_STREQ(XELU::graphicsAPIName(Automatic), "Automatic");
    // A value that is none of the three APIs gets the name of Automatic.
    EXPECT_STREQ(XELU::graphicsAPIName(GraphicsAPI(7)), "Automatic");
}

// The application's members and its graphics set-up, scripted per adapter.
struct StartHarness {
    // Both configurations start out equal. MSAA4X is chosen to differ from the None that the
    // scripted set-up writes, so a configuration not restored between attempts can be noticed.
    StartHarness() {
        saved.antialiasing = XELU::UserConfiguration::Antialiasing::MSAA4X;
        saved.hardwareResolve = XELU::UserConfiguration::HardwareResolve::Automatic;
        userConfig = saved;
    }

    // The target points at the harness's own members and its callbacks capture this, so the
    // harness must stay in place and outlive any candidates built from the target.
    XELU::GraphicsStartupTarget target() {
        XELU::GraphicsStartupTarget t;
        t.renderInterface = &appInterface;
        t.device = &appDevice;
        t.chosenGraphicsAPI = &chosen;
        t.userConfig = &userConfig;
        t.createInterface = [this](std::string* error) -> std::unique_ptr<vondo::RenderInterface> {
            // Tested against null and not for emptiness: an empty text still means that creation
            // fails, only without a reason.
            if (interfaceError != nullptr) {
                *error = interfaceError;
                return nullptr;
            }
            auto made = std::make_unique<FakeInterface>();
            made->deviceNames = deviceNames;
            made->defaultName = defaultName;
            made->failingNames = failingNames;
            made->reportedNames = reportedNames;
            made->lastError = lastError;
            // Taken before ownership leaves with the return, so the tests can read the requests
            // the fake recorded.
            fakeInterface = made.get();
            return made;
        };
        // Returns nothing, as the ASSERT macros inside need: they leave the lambda with a plain
        // return.
        t.setupGraphics = [this](bool useHardwareResolve, const char*& stage) {
            ASSERT_NE(appDevice, nullptr);
            ASSERT_EQ(appInterface.get(), fakeInterface) << "the interface is the application's during set-up";
            const std::string name = appDevice->getDescription().name;
            setups.push_back(name + (useHardwareResolve ? " resolve" : ""));
            EXPECT_EQ(userConfig.antialiasing, saved.antialiasing)
                << "each attempt starts from the saved configuration";
            // Changes the configuration on each attempt, so the check above fails on the next
            // adapter if the saved values were not put back.
            userConfig.antialiasing = XELU::UserConfiguration::Antialiasing::None;
            stage = "shader pipelines";
            auto it = setupFailures.find(name);
            if (it != setupFailures.end()) {
                // The stage is passed by reference, so what it holds when the exception leaves is
                // what the message shows in parentheses, as in "GPU B (texture resources): out of
                // memory".
                stage = it->second.first;
                throw std::runtime_error(it->second.second);
            }
        };
        // By now the candidate holds the interface again, so the device is destroyed while the
        // interface that made it still exists.
        t.releaseGraphics = [this] {
            releases++;
            EXPECT_EQ(appInterface, nullptr) << "the interface went back to the candidate first";
            appDevice.reset();
            // Thrown after the device is gone, so a failed release still leaves appDevice empty.
            if (releaseError != nullptr) {
                throw std::runtime_error(releaseError);
            }
        };
        return t;
    }

    // The candidates are local: an interface not handed to the application is destroyed with them
    // when this returns or throws. The list holds the one API that Automatic resolves to, which
    // the tests expect to be Vulkan.
    GraphicsAPI run() {
        XELU::GraphicsBackendCandidates candidates(target(), saved);
        return XELU::startGraphicsBackends(
            userConfig.graphicsAPI, {XELU::UserConfiguration::resolveGraphicsAPI(Automatic)}, candidates.callbacks());
    }

    std::string runFailure() {
        try {
            run();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    XELU::UserConfiguration saved;
    XELU::UserConfiguration userConfig;
    // Declared before the device, so that the device, destroyed in reverse order, goes first.
    std::unique_ptr<vondo::RenderInterface> appInterface;
    std::unique_ptr<vondo::RenderDevice> appDevice;
    GraphicsAPI chosen = Automatic;

    // Null lets the interface be created; any text, even an empty one, makes creation fail.
    const char* interfaceError = nullptr;
    std::vector<std::string> deviceNames = {"GPU A", "GPU B", "GPU C"};
    // Not the first of the list, so trying the default first can be told apart from going through
    // the list in order.
    std::string defaultName = "GPU B";
    // Adapters whose device cannot be created, so they fail before any set-up.
    std::set<std::string> failingNames;
    // Requested adapter name to the name its device then reports, for an adapter that answers as
    // another.
    std::map<std::string, std::string> reportedNames;
    // The reason given for a device that could not be created; while it is empty, the message
    // falls back to a general text.
    std::string lastError;
    // Adapter name -> (stage, error) of a failing set-up.
    std::map<std::string, std::pair<const char*, std::string>> setupFailures;
    const char* releaseError = nullptr;

    // Not owned, and dangling once a failed run has destroyed the interface along with its
    // candidate.
    FakeInterface* fakeInterface = nullptr;
    // One entry per set-up attempt, with " resolve" after the adapter's name when hardware resolve
    // was asked for.
    std::vector<std::string> setups;
    int releases = 0;
};

// The harness is a base of its own and not part of the fixture, so a test can also create further
// ones, as the table of selection failures does.
class ApplicationBackendStart : public ::testing::Test, public StartHarness {};

TEST_F(ApplicationBackendStart, TheDefaultAdapterStartsAndTheApplicationOwnsItsInterfaceAndDevice) {
    EXPECT_EQ(run(), Vulkan);
    EXPECT_EQ(chosen, Vulkan);
    EXPECT_EQ(appInterface.get(), fakeInterface);
    ASSERT_NE(appDevice, nullptr);
    EXPECT_EQ(appDevice->getDescription().name, "GPU B");
    EXPECT_EQ(setups, (std::vector<std::string>{"GPU B resolve"}));
    EXPECT_EQ(fakeInterface->requestedNames, (std::vector<std::string>{""}));
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(userConfig.antialiasing, XELU::UserConfiguration::Antialiasing::None) << "what the set-up left stays";
}

// GPU B is the default and goes first. The rest follow in list order, A then C, without B a second
// time. The one fake records all three requests, so a failed set-up replaces the device but keeps
// the interface.
TEST_F(ApplicationBackendStart, AfterAFailedSetUpTheOtherAdaptersAreTriedOnceEach) {
    setupFailures["GPU B"] = {"texture resources", "out of memory"};
    setupFailures["GPU A"] = {"swapchain", "no surface"};
    EXPECT_EQ(run(), Vulkan);
    EXPECT_EQ(fakeInterface->requestedNames, (std::vector<std::string>{"", "GPU A", "GPU C"}));
    EXPECT_EQ(setups, (std::vector<std::string>{"GPU B resolve", "GPU A resolve", "GPU C resolve"}));
    // One release for each failed set-up; GPU C's device stays with the application.
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(appDevice->getDescription().name, "GPU C");
    EXPECT_EQ(appInterface.get(), fakeInterface);
}

TEST_F(ApplicationBackendStart, WhenEveryAdapterFailsTheMessageListsEachAttempt) {
    setupFailures["GPU B"] = {"texture resources", "out of memory"};
    setupFailures["GPU A"] = {"swapchain", "no surface"};
    // GPU C gets no device and so never reaches set-up, which is why its line in the message has
    // the error text but no stage.
    failingNames = {"GPU C"};
    lastError = "vkCreateDevice failed";
    EXPECT_EQ(runFailure(), "Unable to start a compatible graphics backend.\nVulkan: "
                            "GPU B (texture resources): out of memory\n"
                            "GPU A (swapchain): no surface\n"
                            "GPU C: vkCreateDevice failed\n");
    EXPECT_EQ(appInterface, nullptr) << "released with its candidate";
    EXPECT_EQ(appDevice, nullptr);
}

TEST_F(ApplicationBackendStart, AdapterSelectionFailureTexts) {
    struct Case {
        const char* label;
        std::function<void(StartHarness&)> arrange;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no interface, no text", [](StartHarness& t) { t.interfaceError = ""; },
         "Unable to start a compatible graphics backend.\nVulkan: The graphics API could not be loaded or "
         "initialized."},
        {"no interface, with text", [](StartHarness& t) { t.interfaceError = "vkCreateInstance failed"; },
         "Unable to start a compatible graphics backend.\nVulkan: vkCreateInstance failed"},
        {"no default device and no others",
         [](StartHarness& t) {
             // The default adapter fails and no names are left to try. Without a device there is
             // no name to report, so the message says "Default adapter".
             t.deviceNames = {};
             t.failingNames = {"GPU B"};
         },
         "Unable to start a compatible graphics backend.\nVulkan: Default adapter: No device with the required "
         "graphics features.\n"},
        {"a named adapter answering with another device",
         [](StartHarness& t) {
             t.deviceNames = {"GPU X"};
             t.defaultName = "GPU B";
             t.failingNames = {"GPU B"};
             // Asking for GPU X yields a device that calls itself GPU Y. It is refused before
             // set-up, so the application never runs on an adapter other than the one named.
             t.reportedNames = {{"GPU X", "GPU Y"}};
         },
         "Unable to start a compatible graphics backend.\nVulkan: Default adapter: No device with the required "
         "graphics features.\nGPU X: The requested adapter could not be selected.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new harness for each case, since the arranged failures and the recorded calls would
        // otherwise carry over into the next.
        StartHarness fresh;
        c.arrange(fresh);
        EXPECT_EQ(fresh.runFailure(), c.expected);
        // All of these failures come before set-up.
        EXPECT_TRUE(fresh.setups.empty());
    }
}

// GPU B's set-up fails, and then so does the release that should clear the way for the next
// adapter. The run ends there with the cleanup error, which replaces the set-up's own text, and
// GPU A and GPU C are not tried.
TEST_F(ApplicationBackendStart, AFailedReleaseAfterAFailedSetUpIsACleanupFailure) {
    setupFailures["GPU B"] = {"render queues", "thread"};
    releaseError = "device busy";
    try {
        run();
        FAIL() << "no exception";
    } catch (const XELU::GraphicsStartupCleanupFailure& e) {
        EXPECT_STREQ(e.what(), "Renderer cleanup failed: device busy");
    }
    EXPECT_NE(appInterface, nullptr) << "the interface is the application's again";
    EXPECT_EQ(releases, 1);
}

TEST_F(ApplicationBackendStart, HardwareResolveFollowsTheSavedConfiguration) {
    // Only the saved configuration is changed; userConfig still says Automatic. The missing "
    // resolve" below shows that the saved one decides.
    saved.hardwareResolve = XELU::UserConfiguration::HardwareResolve::Disabled;
    EXPECT_EQ(run(), Vulkan);
    EXPECT_EQ(setups, (std::vector<std::string>{"GPU B"}));
}

TEST_F(ApplicationBackendStart, OtherApisCannotBePreparedHere) {
    XELU::GraphicsBackendCandidates candidates(target(), saved);
    EXPECT_THROW(
        {
            try {
                candidates.prepare(D3D12);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "The selected graphics API is unavailable on this platform.");
                // Thrown on so that EXPECT_THROW can check the type after the text was compared
                // here.
                throw;
            }
        },
        std::runtime_error);
    // Automatic stands for a choice and not for an API, so it is refused as a caller's mistake,
    // with a different exception type from an API that is merely unavailable.
    EXPECT_THROW(candidates.prepare(Automatic), std::out_of_range);
}

TEST(GraphicsAdapterSelection, NoNamesLeftAndNothingFailedMeansNoAdapters) {
    XELU::GraphicsStartupCandidate candidate;
    candidate.renderInterface = std::make_unique<FakeInterface>();
    // Marks the default adapter as already tried. With no names queued and no failure recorded
    // there is nothing to list, so the error is a text of its own and not an empty message.
    candidate.deviceListStarted = true;
    try {
        XELU::selectGraphicsAdapter(candidate, XELU::UserConfiguration());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No graphics adapters are available.");
    }
}

} // namespace
