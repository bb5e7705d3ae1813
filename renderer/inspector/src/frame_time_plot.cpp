/*
 * Draws profiling timers as a line plot that is one custom Dear ImGui item, with axes, a grid and
 * a clickable legend. The samples of each shown timer are put in order from oldest to newest, the
 * value axis is fitted to them, and a single mapping turns samples and ticks into screen
 * positions. Which series are hidden and the last value range outlive the frame in ImGui's state
 * storage, under keys derived from the plot's ID, so a title has to stay the same between frames
 * and differ from others in its window. Later shapes cover earlier ones, which puts the legend
 * last.
 */
#include "xelu/inspector/frame_time_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

namespace XELU {

namespace {

// One colour per series, in order; a plot with more series starts again.
constexpr ImU32 SeriesColors[] = {IM_COL32(76, 114, 176, 255),  IM_COL32(221, 132, 82, 255),
                                  IM_COL32(85, 168, 104, 255),  IM_COL32(196, 78, 82, 255),
                                  IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255),
                                  IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255),
                                  IM_COL32(204, 185, 116, 255), IM_COL32(100, 181, 205, 255)};
// Taken from the array itself, so colours can be added or removed without touching the wrap-around
// in draw.
constexpr size_t SeriesColorCount = sizeof(SeriesColors) / sizeof(SeriesColors[0]);

// Pixels between the frame, the texts and the plot area.
constexpr float Padding = 8.0f;
// Ticks the value and sample axes aim for.
constexpr double TargetTicks = 5.0;
// Default width of a plot given width 0.
constexpr float DefaultWidth = 400.0f;

// A tick spacing of 1, 2 or 5 times a power of ten near span / TargetTicks.
double tickStep(double span) {
    // A span of 33 gives a rough step of 6.6, magnitude 1 and fraction 6.6, which is rounded to a
    // step of 5. A span of 16 gives 3.2 and a step of 2, so the number of ticks only comes near
    // the target.
    const double rough = span / TargetTicks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    const double fraction = rough / magnitude;
    const double nice = (fraction < 1.5) ? 1.0 : (fraction < 3.5) ? 2.0 : (fraction < 7.5) ? 5.0 : 10.0;
    return nice * magnitude;
}

std::vector<double> ticks(double minimum, double maximum) {
    std::vector<double> values;
    const double step = tickStep(maximum - minimum);
    // A span of 0 yields a step of 0, with which the loop below would never advance. The
    // comparison is negated so that a NaN step, as from a negative span, is refused too.
    if (!(step > 0.0) || !std::isfinite(step)) {
        return values;
    }
    // Starts at the first multiple of the step that is not below the minimum: a range of 3 to 36
    // with step 5 gives 5, 10 and so on up to 35. Repeated addition gathers rounding errors, so a
    // millionth of a step is allowed beyond the maximum to keep a last tick that falls on it.
    for (double value = std::ceil(minimum / step) * step; value <= maximum + step * 1e-6; value += step) {
        // A tick at -0 prints as 0.
        values.push_back((std::fabs(value) < step * 1e-6) ? 0.0 : value);
    }
    return values;
}

std::string tickText(double value) {
    char text[32];
    // %g prints at most six significant digits, which hides the rounding errors of the repeated
    // addition: 0.30000000000000004 appears as 0.3.
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// The plot's ID seeds the hash, so equal names in two plots give different keys. Series labels
// share these keys with "#initialized", "#minimum" and "#maximum", so no label may equal one of
// those, and two series with the same label share one hidden flag.
ImGuiID storageKey(ImGuiID plot, const char* name) { return ImHashStr(name, 0, plot); }

} // namespace

std::vector<interop::float2> FrameTimePlot::points(const ProfilingTimer& timer) {
    const uint32_t size = timer.size();
    std::vector<interop::float2> result(size);
    // The timer's samples form a ring, and its index is taken as the place of the oldest one. With
    // size 4 and index 6 the oldest is 2, so places 2, 3, 0 and 1 become x = 0 to 3. An empty
    // timer is handled apart because the remainder by 0 is undefined.
    const uint32_t oldest = (size == 0) ? 0 : timer.index() % size;
    for (uint32_t i = 0; i < size; i++) {
        result[i] = {float(i), float(timer.sample((oldest + i) % size))};
    }
    return result;
}

// Returns true only when the plot was drawn, and false when the window skips its items or the plot
// is clipped. A series may have a null timer: it then has no line but keeps its legend entry.
bool FrameTimePlot::draw(const char* title, const char* valueLabel, std::span<const PlotSeries> series, float width,
                         float height) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return false;
    }

    const ImGuiID id = window->GetID(title);
    // A size of 0 takes the default, while a negative one is measured back from the end of the
    // available space.
    const ImVec2 size = ImGui::CalcItemSize(ImVec2(width, height), DefaultWidth, DefaultHeight);
    const ImRect frame(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
    // Reserves the space before the clipping test, so that a plot scrolled out of view still takes
    // its place and the window's scroll range does not change.
    ImGui::ItemSize(frame);
    // Never where keyboard navigation rests (Dear ImGui clips no item it
    // rests on): the plot would then be drawn however far outside the window.
    if (!ImGui::ItemAdd(frame, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus)) {
        return false;
    }

    // Clicks on the plot are its own (the legend's), not a drag of the window.
    bool hovered = false;
    bool held = false;
    // The result is kept until the legend is laid out at the end, where the mouse position decides
    // which entry was meant.
    const bool pressed = ImGui::ButtonBehavior(frame, id, &hovered, &held);

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID initializedKey = storageKey(id, "#initialized");
    const ImGuiID minimumKey = storageKey(id, "#minimum");
    const ImGuiID maximumKey = storageKey(id, "#maximum");
    // Runs once per plot ID. From then on the stored flags count, so a later change of
    // hiddenAtFirst has no effect. A series that joins afterwards has no stored flag, which reads
    // as false, so it is shown.
    if (!storage->GetBool(initializedKey)) {
        for (const PlotSeries& entry : series) {
            storage->SetBool(storageKey(id, entry.label), entry.hiddenAtFirst);
        }
        storage->SetFloat(minimumKey, InitialMinimum);
        storage->SetFloat(maximumKey, InitialMaximum);
        storage->SetBool(initializedKey, true);
    }

    // The value range fits the shown series; without any it stays.
    double minimum = INFINITY;
    // The range starts inverted, so a single ordinary sample makes minimum <= maximum true. If it
    // stays inverted, no shown series had a sample, which is what the test after the loop looks
    // for.
    double maximum = -INFINITY;
    uint32_t sampleCount = 0;
    std::vector<std::vector<interop::float2>> seriesPoints(series.size());
    for (size_t i = 0; i < series.size(); i++) {
        if (series[i].timer == nullptr) {
            continue;
        }
        // Counted before the hidden test, so hiding the longest series does not rescale the sample
        // axis.
        sampleCount = std::max(sampleCount, series[i].timer->size());
        if (storage->GetBool(storageKey(id, series[i].label))) {
            continue;
        }
        seriesPoints[i] = points(*series[i].timer);
        for (const interop::float2& point : seriesPoints[i]) {
            minimum = std::min(minimum, double(point.y));
            maximum = std::max(maximum, double(point.y));
        }
    }
    if (minimum <= maximum) {
        // A flat line would make toScreen divide by 0. Widening by half a unit each way puts it in
        // the middle: a constant 16 gives the range 15.5 to 16.5.
        if (minimum == maximum) {
            minimum -= 0.5;
            maximum += 0.5;
        }
        storage->SetFloat(minimumKey, float(minimum));
        storage->SetFloat(maximumKey, float(maximum));
    } else {
        minimum = storage->GetFloat(minimumKey);
        maximum = storage->GetFloat(maximumKey);
    }
    // The x of the newest sample, for example 119 for 120 samples. With fewer than two samples it
    // is 1, because toScreen divides by it.
    const double last = (sampleCount > 1) ? double(sampleCount - 1) : 1.0;

    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const std::vector<double> valueTicks = ticks(minimum, maximum);
    const std::vector<double> sampleTicks = ticks(0.0, last);
    // The left margin must fit the widest tick text, so the ticks have to be known before the plot
    // area can be laid out.
    float labelWidth = ImGui::CalcTextSize(valueLabel).x;
    for (double value : valueTicks) {
        labelWidth = std::max(labelWidth, ImGui::CalcTextSize(tickText(value).c_str()).x);
    }
    const ImRect area(
        ImVec2(frame.Min.x + Padding + labelWidth + Padding, frame.Min.y + Padding + lineHeight + Padding),
        ImVec2(frame.Max.x - Padding, frame.Max.y - Padding - lineHeight - Padding));
    // Screen y grows downwards, so values are subtracted from the bottom edge. With a range of 0
    // to 20 and an area 200 pixels high, the value 5 lies 50 pixels above the bottom.
    const auto toScreen = [&](double x, double y) {
        return ImVec2(float(area.Min.x + (x / last) * area.GetWidth()),
                      float(area.Max.y - (y - minimum) / (maximum - minimum) * area.GetHeight()));
    };

    ImDrawList* draw = window->DrawList;
    const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 gridColor = ImGui::GetColorU32(ImGuiCol_Border);
    draw->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
    // The last argument leaves out anything from "##" on, as FindRenderedTextEnd does below. Such
    // a suffix still counts for the plot's ID, so two plots can show the same title.
    const ImVec2 titleSize = ImGui::CalcTextSize(title, nullptr, true);
    draw->AddText(ImVec2(frame.GetCenter().x - titleSize.x * 0.5f, frame.Min.y + Padding), textColor, title,
                  ImGui::FindRenderedTextEnd(title));
    draw->AddText(ImVec2(frame.Min.x + Padding, frame.Min.y + Padding), textColor, valueLabel);
    draw->AddRectFilled(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));

    for (double value : valueTicks) {
        const float y = toScreen(0.0, value).y;
        draw->AddLine(ImVec2(area.Min.x, y), ImVec2(area.Max.x, y), gridColor);
        const std::string text = tickText(value);
        const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
        draw->AddText(ImVec2(area.Min.x - Padding - textSize.x, y - textSize.y * 0.5f), textColor, text.c_str());
    }
    for (double value : sampleTicks) {
        const float x = toScreen(value, minimum).x;
        draw->AddLine(ImVec2(x, area.Min.y), ImVec2(x, area.Max.y), gridColor);
        const std::string text = tickText(value);
        const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
        draw->AddText(ImVec2(x - textSize.x * 0.5f, area.Max.y + Padding), textColor, text.c_str());
    }

    // The lines, clipped to the area.
    draw->PushClipRect(area.Min, area.Max, true);
    std::vector<ImVec2> screen;
    for (size_t i = 0; i < series.size(); i++) {
        // A line needs two points. Hidden series and those without a timer end here as well,
        // because their point lists were left empty.
        if (seriesPoints[i].size() < 2) {
            continue;
        }
        screen.clear();
        for (const interop::float2& point : seriesPoints[i]) {
            screen.push_back(toScreen(point.x, point.y));
        }
        // The colour follows the position in the full list, so hiding one series does not recolour
        // the others, and the legend finds the same colour with the same index.
        draw->AddPolyline(screen.data(), int(screen.size()), SeriesColors[i % SeriesColorCount], ImDrawFlags_None,
                          1.0f);
    }
    draw->PopClipRect();
    draw->AddRect(area.Min, area.Max, gridColor);

    // The legend in the area's upper left corner: a swatch and the label per
    // series; a click on an entry hides or shows its series.
    const float swatch = lineHeight - 4.0f;
    float legendWidth = 0.0f;
    for (const PlotSeries& entry : series) {
        legendWidth = std::max(legendWidth, ImGui::CalcTextSize(entry.label).x);
    }
    legendWidth += swatch + style.ItemInnerSpacing.x + 2.0f * style.FramePadding.x;
    const ImVec2 legendMin(area.Min.x + Padding, area.Min.y + Padding);
    // Has a row for every series, hidden ones included, since the row is also the place to click
    // to bring a series back.
    const ImVec2 legendMax(legendMin.x + legendWidth,
                           legendMin.y + lineHeight * float(series.size()) + 2.0f * style.FramePadding.y);
    draw->AddRectFilled(legendMin, legendMax, ImGui::GetColorU32(ImGuiCol_PopupBg));
    draw->AddRect(legendMin, legendMax, gridColor);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (size_t i = 0; i < series.size(); i++) {
        const ImGuiID hiddenKey = storageKey(id, series[i].label);
        const ImRect entry(ImVec2(legendMin.x, legendMin.y + style.FramePadding.y + lineHeight * float(i)),
                           ImVec2(legendMax.x, legendMin.y + style.FramePadding.y + lineHeight * float(i + 1)));
        // The lines above were already drawn with the old flag, so they follow the click in the
        // next frame, while the swatch and label below change at once.
        if (pressed && entry.Contains(mouse)) {
            storage->SetBool(hiddenKey, !storage->GetBool(hiddenKey));
        }
        const bool hidden = storage->GetBool(hiddenKey);
        const ImVec2 swatchMin(entry.Min.x + style.FramePadding.x, entry.Min.y + 2.0f);
        const ImVec2 swatchMax(swatchMin.x + swatch, swatchMin.y + swatch);
        const ImU32 color = SeriesColors[i % SeriesColorCount];
        if (hidden) {
            draw->AddRect(swatchMin, swatchMax, color);
        } else {
            draw->AddRectFilled(swatchMin, swatchMax, color);
        }
        draw->AddText(ImVec2(swatchMax.x + style.ItemInnerSpacing.x, entry.Min.y),
                      ImGui::GetColorU32(hidden ? ImGuiCol_TextDisabled : ImGuiCol_Text), series[i].label);
    }
    return true;
}

} // namespace XELU
