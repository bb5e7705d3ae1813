/*
 * Draws a tab of renderer figures: a plot of timer series with their averages, texture pool use,
 * two shader switches and the device's properties. The Series table supplies names and texts and
 * the context supplies the timers, paired by index. The averages and pool figures appear only when
 * FrameTimePlot::draw returns true. The two shader flags are what the tab itself writes back
 * through the context; the rest it displays.
 */
#include "xelu/inspector/render_tab.hpp"

#include <iterator>
#include <string_view>
#include <tuple>

#include <imgui.h>

#include "xelu/inspector/frame_time_plot.hpp"

namespace XELU {

namespace {

struct SeriesText {
    const char* label;
    // A format that takes two doubles in this order: the average in milliseconds, then the rate
    // per second derived from it.
    const char* average;
    // While the timer holds no measurement (an average of 0), in place of
    // an average of 0 ms at an infinite rate.
    const char* unmeasured;
};

// Order matters: entry i describes context.timers[i], for the plot and for the averages alike.
// Moving a row without its timer would put a wrong name on a curve.
constexpr SeriesText Series[] = {
    {"Present", "Average Present (OS): %fms (%.1f FPS)\n", "Average Present (OS): not measured yet\n"},
    {"Renderer (CPU)", "Average Renderer (CPU): %fms (%.1f FPS)\n", "Average Renderer (CPU): not measured yet\n"},
    {"Renderer (GPU)", "Average Renderer (GPU): %fms (%.1f FPS)\n", "Average Renderer (GPU): not measured yet\n"},
    {"Matching", "Average Matching (CPU): %fms (%.1f FPS)\n", "Average Matching (CPU): not measured yet\n"},
    {"Workload", "Average Workload: %fms (%.1f FPS)\n", "Average Workload: not measured yet\n"},
    {"Display List (API)", "Average Display List (API): %fms (%.1f FPS)\n",
     "Average Display List (API): not measured yet\n"},
    {"Display List (CPU)", "Average Display List (CPU): %fms (%.1f FPS)\n",
     "Average Display List (CPU): not measured yet\n"},
    {"Update Screen (API)", "Average Update Screen (API): %fms (%.1f FPS)\n",
     "Average Update Screen (API): not measured yet\n"},
    {"Update Screen (VI Changed)", "Average Update Screen (VI Changed): %fms (%.1f FPS)\n",
     "Average Update Screen (VI Changed): not measured yet\n"},
    {"Update Screen (CPU)", "Average Update Screen (CPU): %fms (%.1f FPS)\n",
     "Average Update Screen (CPU): not measured yet\n"},
};
// Checks the count, not the order, so a swapped pair still compiles.
static_assert(std::size(Series) == std::tuple_size_v<decltype(RenderTabContext::timers)>);

// Hidden until the legend shows it: the host's screen updates arrive at the
// VI's rate and would stretch the value axis.
constexpr const char* HiddenAtFirst = "Update Screen (API)";

// 1024 * 1024, so a pool of 10485760 bytes shows as 10.0 MB.
constexpr double BytesPerMegabyte = 1048576.0;

// Checkbox needs a plain bool to point at, which an atomic cannot give, so it works on a local
// copy.
void shaderSwitch(const char* label, std::atomic<bool>& value) {
    bool shown = value.load();
    ImGui::Checkbox(label, &shown);
    value.exchange(shown);
}

// GraphicsAPINames is indexed only for the three concrete APIs; Automatic or any other value gives
// Unknown instead of reaching into the array.
const char* apiName(UserConfiguration::GraphicsAPI api) {
    switch (api) {
    case UserConfiguration::GraphicsAPI::D3D12:
    case UserConfiguration::GraphicsAPI::Vulkan:
    case UserConfiguration::GraphicsAPI::Metal: return UserConfiguration::GraphicsAPINames[int(api)];
    default: return "Unknown";
    }
}

} // namespace

void inspectRenderTab(const RenderTabContext& context) {
    PlotSeries plotted[std::size(Series)];
    for (size_t i = 0; i < std::size(Series); i++) {
        // The string_view makes this a comparison of characters; two const char* would compare
        // addresses. If the label in the table changes, HiddenAtFirst must change too, or the
        // series starts out shown.
        plotted[i] = {Series[i].label, context.timers[i], std::string_view(Series[i].label) == HiddenAtFirst};
    }
    if (FrameTimePlot::draw("Frametimes", "ms", plotted)) {
        for (size_t i = 0; i < std::size(Series); i++) {
            const double average = context.timers[i]->average();
            // Guards the division below. An average of 16 ms gives 1000 / 16 = 62.5 FPS.
            if (average > 0.0) {
                ImGui::Text(Series[i].average, average, 1000.0 / average);
            } else {
                ImGui::TextUnformatted(Series[i].unmeasured);
            }
        }
        ImGui::NewLine();
        ImGui::Text("Texture Pool Used: %.1f MB\n", double(context.poolUsed) / BytesPerMegabyte);
        ImGui::Text("Texture Pool Cached: %.1f MB\n", double(context.poolCached) / BytesPerMegabyte);
        ImGui::Text("Texture Pool Limit: %1.f MB\n", double(context.poolLimit) / BytesPerMegabyte);
        // Microseconds to milliseconds: 2500 shows as 2.500000ms.
        ImGui::Text("Average Texture Stream: %fms\n", double(context.averageStreamMicroseconds) / 1000.0);
    }

    ImGui::NewLine();
    ImGui::Text("Specialized Shaders: %u", unsigned(context.specializedShaders));
    ImGui::NewLine();
    shaderSwitch("Ubershaders Only", *context.ubershadersOnly);
    shaderSwitch("Ubershaders Visible", *context.ubershadersVisible);

    ImGui::NewLine();
    ImGui::Text("Graphics API: %s", apiName(context.graphicsAPI));
    ImGui::Text("Display Refresh Rate (OS): %d\n", int(context.windowRefreshRate));
    const vondo::RenderDeviceCapabilities& capabilities = context.capabilities;
    // The swap chain's rate is shown only on devices that report display timing; the OS rate above
    // is shown regardless.
    if (capabilities.displayTiming) {
        ImGui::Text("Display Refresh Rate (RHI): %d\n", int(context.swapChainRefreshRate));
    }
    ImGui::Text("Vendor ID: 0x%08x", unsigned(context.vendor));
    ImGui::Text("Driver Version: 0x%016lx", static_cast<unsigned long>(context.driverVersion));
    ImGui::Text("Raytracing: %d", int(capabilities.raytracing));
    ImGui::Text("Raytracing State Update: %d", int(capabilities.raytracingStateUpdate));
    ImGui::Text("Sample Locations: %d", int(capabilities.sampleLocations));
    ImGui::Text("Descriptor Indexing: %d", int(capabilities.descriptorIndexing));
    ImGui::Text("Scalar Block Layout: %d", int(capabilities.scalarBlockLayout));
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(capabilities.samplerMirrorClampToEdge));
    ImGui::Text("Present Wait: %d", int(capabilities.presentWait));
    ImGui::Text("Display Timing: %d", int(capabilities.displayTiming));
    ImGui::Text("Prefer HDR: %d", int(capabilities.preferHDR));
}

} // namespace XELU
