// The summary file as a whole: scenario recordings and seeded random ones
// written by writeSummary, each read by a Python checker of the layout and
// compared with a Python model of the measurements (both written from the
// format, not from this code), its digest against sha256sum and the size,
// and the scope, capture-mode and failure cases.

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <limits>
#include <map>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "summary_fixtures.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/recorder_ring.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_report.hpp"
#include "xelu/profiler/summary_scopes.hpp"

namespace summary_report_cases {

using namespace xelu_summary_test;
using jorvo_test::TempFolder;
using XELU::ProfilerDetail::ContentDigest;
namespace fs = std::filesystem;

std::string python() { return JORVO_TEST_PYTHON; }
// The single quotes make the shell take the path as one word even with spaces in it, as the file
// names built from case labels have. The path itself must hold no single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The value text of a top-level member line ("  \"key\": value,").
std::string member(const std::string& text, const std::string& key) {
    // The newline and the exact two spaces of indent keep the search to top-level members, so a
    // key of the same name nested inside a value isn't matched. The value ends at the end of the
    // line, so this suits members printed on one line; a multi-line array would give just its
    // opening bracket.
    const std::string head = "\n  \"" + key + "\": ";
    const std::size_t at = text.find(head);
    // The placeholder makes a comparison with an expected value fail with a readable message
    // instead of stopping the test with an exception.
    if (at == std::string::npos) {
        return "(missing)";
    }
    const std::size_t start = at + head.size();
    std::string value = text.substr(start, text.find('\n', start) - start);
    // One comma is removed, the one that parts members. The last member of the report has none,
    // and its value is returned as it stands.
    if (!value.empty() && value.back() == ',') {
        value.pop_back();
    }
    return value;
}

// What one call of writeSummary left behind: its return value, the digest it filled in and the
// text read back from the disk, so that the checks work on the file and not on something held in
// memory.
struct Written {
    bool result = false;
    ContentDigest digest;
    std::string text;
    fs::path path;
};

Written writeOut(Recording& recording, const fs::path& path) {
    Written written;
    written.path = path;
    // The first call of buffers() turns the events into thread buffers and later calls return the
    // same ones, so the recording must be complete by now: an event added afterwards reaches no
    // buffer and so not the summary.
    written.result = XELU::writeSummary(recording.state(), recording.buffers(), path, written.digest);
    written.text = jorvo_test::read_text(path);
    return written;
}

// Whether the shared context is written yet (the observers' part of the
// profiler writes it); the checker expects its nine members when it is.
bool sharedContextWritten(const XELU::ProfilerState& state) {
    // Writes into a string and looks whether anything came out. The result decides whether the
    // layout checker is told that the member is absent.
    std::ostringstream probe;
    XELU::writeSharedContext(probe, state);
    return !probe.str().empty();
}

// The recording as journal lines and the settings the model needs.
void writeModelInput(Recording& recording, const fs::path& events, const fs::path& settings) {
    std::ofstream lines(events, std::ios::binary);
    // The events are taken from the buffers rather than from the recording's own lists, so the
    // model sees what the summary sees, the retained events. They come thread by thread, not in
    // order of time.
    for (const XELU::ThreadBuffer* buffer : recording.buffers()) {
        for (std::uint64_t i = 0; i < buffer->retainedCount; ++i) {
            XELU::writeJournalEvent(lines, recording.state(), buffer->retainedEvent(i));
        }
    }
    const XELU::ProfilerState& state = recording.state();
    // Seventeen significant digits bring a double back exactly when it is read again, so the model
    // compares with the same budget as the summary and no difference arises from rounding a value
    // such as 16.667.
    char budget[40];
    std::snprintf(budget, sizeof budget, "%.17g", state.frameBudgetMs);
    std::string text = "{\"warmup\":" + std::to_string(state.warmupFrames) +
                       ",\"cooldown\":" + std::to_string(state.cooldownFrames) + ",\"budget_ms\":" + budget +
                       ",\"gpu_frame_sample_interval\":" + std::to_string(state.gpuFrameSampleInterval) +
                       ",\"gpu_instrumentation\":" + (state.gpuInstrumentation ? "true" : "false") + ",\"metadata\":{";
    bool first = true;
    // Keys and values both go through jsonEscape because recordings put quotes, backslashes and a
    // tab into them on purpose; unescaped, the settings would not parse.
    for (const auto& [key, value] : state.metadata) {
        text += (first ? "\"" : ",\"") + XELU::jsonEscape(key) + "\":\"" + XELU::jsonEscape(value) + "\"";
        first = false;
    }
    text += "}}";
    jorvo_test::write_text(settings, text);
}

// Writes the recording's summary and holds it against the layout checker,
// the model, sha256sum and the size of the file.
void checkWhole(Recording& recording, const TempFolder& dir, const std::string& name) {
    SCOPED_TRACE(name);
    const Written written = writeOut(recording, dir / (name + ".json"));
    // A failed ASSERT leaves this function but not the test that called it, so one scenario that
    // can't be written doesn't stop the ones after it.
    ASSERT_TRUE(written.result);
    EXPECT_TRUE(written.digest.written);

    const fs::path events = dir / (name + ".events.jsonl");
    const fs::path settings = dir / (name + ".settings.json");
    // The model reads both files in another process. They are complete by then because the streams
    // that write them are closed when writeModelInput returns.
    writeModelInput(recording, events, settings);
    // Standard error is joined to the output, so a Python traceback shows up in the failed
    // comparison. The whole text must match, which means that one extra line from the checker is a
    // failure too.
    const std::string layout = jorvo_test::command_output(
        python() + " " + XELU_SUMMARY_LAYOUT + " " + quoted(written.path) +
        (sharedContextWritten(recording.state()) ? "" : " --shared-context absent") + " 2>&1");
    EXPECT_EQ(layout, "layout ok\n");
    const std::string model = jorvo_test::command_output(python() + " " + XELU_SUMMARY_MODEL + " " + quoted(settings) +
                                                         " " + quoted(events) + " " + quoted(written.path) + " 2>&1");
    // rfind with position 0 tests only whether the text begins with the prefix. What follows it
    // may differ from recording to recording, and on a mismatch the whole output is printed.
    EXPECT_EQ(model.rfind("agree: ", 0), 0u) << model;

    // sha256sum prints 64 hexadecimal digits and then the file name, so the first 64 characters
    // are the hash. An independent tool is used so that the digest isn't checked with the code
    // that made it.
    const std::string sum = jorvo_test::command_output("sha256sum " + quoted(written.path));
    EXPECT_EQ(sum.substr(0, 64), written.digest.sha256);
    EXPECT_EQ(written.digest.bytes, fs::file_size(written.path));
    EXPECT_TRUE(XELU::ProfilerDetail::verifyContent(written.path, written.digest));
}

// ---- Scenario recordings ----

// 260 presents 16.667 ms apart, their scanouts, VI ticks, frame stages,
// host ticks without pressure and a few counters.
void clean60Hz(Recording& r) {
    const std::uint64_t period = 16'667'000;
    r.add(presents(260, ns(1000), period));
    // Scanout i begins 1 ms after present i and carries the same present id and workload id, i +
    // 1, so the two can be joined. The durations cycle through 16.667, 16.668 and 16.669 ms, which
    // keeps the percentiles from being all one number without making a frame slow.
    r.add(spans("Present.ActualScanoutInterval", 260, ns(1001), period, period, Category::Pacing,
                [](Event& e, std::size_t i) {
                    e.duration_ns += (i % 3) * 1000;
                    e.argument0 = i + 1;
                    e.correlation_id = i + 1;
                }),
          1);
    r.add(spans("FrameProduction.RuntimeVIInterval", 260, ns(1000.5), period, period, Category::Cpu), 2);
    // The work of a frame lies inside its period: the preparation ends by 4.4 ms, the GPU frame by
    // 8.2 ms and the acquire by 8.4 ms of 16.667 ms. The GPU frame names its workload in
    // argument0, as the presents do.
    for (std::size_t i = 0; i < 260; ++i) {
        const std::uint64_t t = ns(1000) + i * period;
        r.add(measured(span("Renderer.Prepare", Category::Cpu, t + ns(1), ns(3 + (i % 5) * 0.1)), ns(2.5)), 1);
        r.add(span("GPU.Frame", Category::Gpu, t + ns(2), ns(5 + (i % 7) * 0.2), 0, i + 1), 3);
        r.add(span("Present.SwapChainAcquire", Category::Pacing, t + ns(8), ns(0.4)), 1);
        r.add(counter("Work.DrawCalls", 400 + i % 9, t, i + 1), 2);
    }
    // Four ticks at 1.5, 2.5, 3.5 and 4.5 s fall inside the presents, which run from 1.0 s to
    // about 5.3 s. The counters of one tick share a timestamp and a sample number.
    r.add(hostTicks(4, ns(1500), ns(1000),
                    {{"Host.SystemCPUPercent", 20},
                     {"Host.ExternalCPUPercent", 5},
                     {"Host.AvailableMemoryMiB", 8000},
                     {"Host.ProcessCPU.browser (12)", 3},
                     {"Host.ProcessMemoryMiB.browser (12)", 900}}),
          3);
    r.add(instant("Host.Context.World", ns(1000), 1, 0, 1), 2);
    // The quotes in the session id have to come out escaped, or the summary is no valid JSON.
    r.metadata("session_id", "clean \"60\" Hz").metadata("swapchain_present_mode", "fifo");
}

// Two interpolated frames per source frame at 30 Hz (target 60): batches
// with their GPU frames, some over the 33.3 ms deadline, target sets on
// presents and scanouts, synchronisation waits and blocked waits.
void interpolatingWithMisses(Recording& r) {
    const std::uint64_t period = 16'667'000;
    // One source frame lasts two presents, 33.334 ms. Workload ids run from 1 to 100 while present
    // ids run from 1 to 200, so taking one for the other would change the results.
    for (std::size_t source = 0; source < 100; ++source) {
        const std::uint64_t workload = source + 1;
        const std::uint64_t t = ns(500) + 2 * source * period;
        // Sources 7, 17 and so on up to 97 are late, ten of the hundred. Their batch takes 38 ms
        // against a source period of 33.3 ms; the others take 12 to 15 ms.
        const bool late = source % 10 == 7;
        r.add(span("Workload.InterpolationBatch", Category::Cpu, t, ns(late ? 38 : 12 + (source % 4)), workload, 2,
                   halves(30, 60)),
              1);
        r.add(span("Workload.PresentationQueueHandoff", Category::Wait, t + ns(1), ns(late ? 2 : 1), workload), 1);
        // The two GPU frames follow each other without a gap, so a late workload has 36 ms of GPU
        // time and a normal one 12 ms. Starting 2 ms into the batch, the late pair ends just as
        // its 38 ms batch does.
        r.add(gpuFrames(workload, 2, t + ns(2), ns(late ? 18 : 6)), 2);
        // The second frame of a late source is shown 9 ms after its place, so the interval before
        // it is 25.667 ms and the one after it 7.667 ms.
        for (std::size_t k = 0; k < 2; ++k) {
            const std::uint64_t frame = 2 * source + k;
            const std::uint64_t set = 100 + frame % 4;
            const std::uint64_t shown = t + k * period + (late && k == 1 ? ns(9) : 0);
            r.add(instant("Present.Submitted", shown, workload, set, frame + 1), 0);
            // The extra 100 ns for each frame number makes every scanout duration of a kind
            // distinct, at most 19.9 µs longer, so that sorting and picking the worst has no ties
            // to break.
            r.add(span("Present.ActualScanoutInterval", Category::Pacing, shown + ns(1),
                       period + (late && k == 1 ? ns(9) : 0) + frame * 100, frame + 1, workload, set),
                  3);
        }
        // Both snapshots name the same source and workload and lie 1 ms apart. The second argument
        // is packed: the first event has 2 from bit 32 up and 1 at the bottom, the second has 2
        // from bit 32 and 1 from bit 40. The shifts need the 64-bit suffix, since an int can't be
        // shifted that far.
        if (late) {
            r.add(instant("Workload.InterpolationReuseBlocked", t + ns(3), source, (2ull << 32) | 1, workload), 2);
            r.add(instant("Present.InterpolationBlocked", t + ns(4), source, (2ull << 32) | (1ull << 40), workload), 2);
        }
        r.add(instant("Workload.InterpolationDecision", t, 0b100101), 1);
        // One pair of the coverage counts is equal and the other differs by one, 40 and 39, so
        // each workload brings both a full and a partial mapping.
        r.add(instant("Workload.InterpolationCoverage", t, halves(10, 10), halves(40, 39)), 1);
    }
    r.add(instant("Present.InterpolationResolved", ns(600), 0b100111), 2);
    r.metadata("host_gpu_sampling", "linux_drm_fdinfo");
}

// Host pressure from other processes while the runtime's VI misses its
// deadlines and guest-facing work is off the CPU; background work around.
void hostPressure(Recording& r) {
    const std::uint64_t period = 16'667'000;
    // Presents 39, 79 and so on up to 279 come 12 ms late, which makes an interval of 28.667 ms
    // followed by one of 4.667 ms. The payload moves the timestamp after the event is in the list,
    // so the following presents keep their places.
    r.add(presents(300, ns(2000), period, [](Event& e, std::size_t i) {
        if (i % 40 == 39) {
            e.timestamp_ns += ns(12);
        }
    }));
    for (std::size_t i = 0; i < 300; ++i) {
        const std::uint64_t t = ns(2000) + i * period;
        // The miss lies one index before the late present. Its VI interval runs from t to t + 31
        // ms and so covers the late present at t + 28.667 ms; that overlap is what ties the two
        // together.
        const bool miss = i % 40 == 38;
        r.add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, t, miss ? ns(31) : period), 1);
        if (miss) {
            Event wake = span("FrameProduction.RuntimeVIWakeDeadlineMiss", Category::Wait, t + ns(20), ns(3));
            wake.argument0 = 1;
            r.add(wake, 1);
            // Of the 18 ms this span lasts, its thread ran for 3 ms, so it was off the CPU for 15
            // ms. The display lists below, with 3.9 ms of CPU time in 4 ms, are the contrast.
            r.add(measured(span("State.FullSync", Category::Cpu, t + ns(5), ns(18)), ns(3)), 2);
            r.add(span("Shader.Compile", Category::Compile, t, ns(25)), 3);
        }
        r.add(measured(span("Application.ProcessDisplayLists", Category::Cpu, t + ns(1), ns(4)), ns(3.9)), 2);
        r.add(span("Texture.Upload", Category::Upload, t + ns(3), ns(0.5 + (i % 3))), 3);
    }
    // Six samples a second apart cover the presents from 2 s to just under 7 s. The external load
    // climbs from 10 to 50 while available memory falls from 2000 to 1000 MiB, so the pressure
    // grows over the recording.
    for (std::size_t s = 0; s < 6; ++s) {
        const std::uint64_t t = ns(2000) + s * ns(1000);
        const double load = 10 + 8.0 * static_cast<double>(s);
        r.add(counter("Host.SystemCPUPercent", 60 + load, t, s + 1), 3);
        r.add(counter("Host.ExternalCPUPercent", load, t, s + 1), 3);
        r.add(counter("Host.ExternalGPUPercent", load / 2, t, s + 1), 3);
        r.add(counter("Host.AvailableMemoryMiB", 2000 - 200.0 * static_cast<double>(s), t, s + 1), 3);
        // Ten processes are more than the eight the summary lists, so the cut is exercised. CPU
        // load rises with p in each sample, which gives a clear ranking; processes 0, 3, 6 and 9
        // also have a GPU counter, and the others have none.
        for (int p = 0; p < 10; ++p) {
            const std::string name = "encoder-" + std::to_string(p) + " (" + std::to_string(100 + p) + ")";
            r.add(counter(("Host.ProcessCPU." + name).c_str(), load + p, t, s + 1), 3);
            if (p % 3 == 0) {
                r.add(counter(("Host.ProcessGPU." + name).c_str(), 2.0 * p, t, s + 1), 3);
            }
        }
    }
    r.metadata("host_gpu_sampling", "linux_drm_fdinfo");
}

// A random recording of every kind of event the summary reads.
void seeded(Recording& r, std::uint64_t seed) {
    // One build gives the same recording for the same seed. Another standard library or compiler
    // may not: the engine's numbers are fixed by the standard, but those of
    // uniform_real_distribution aren't, nor is the order in which several draws among a call's
    // arguments are made. The checks don't mind, since the model works from the events as
    // recorded.
    std::mt19937_64 random(seed);
    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    const auto below = [&random](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
    const auto real = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto chance = [&](double p) { return real(0, 1) < p; };
    XELU::ProfilerState& state = r.state();
    // Warm-up is 10 to 49 frames and cool-down 5 to 24, while the recording has at least 400
    // presents, so there are more than 300 left to measure whatever is drawn.
    state.warmupFrames = 10 + below(40);
    state.cooldownFrames = 5 + below(20);
    state.frameBudgetMs = chance(0.5) ? 16.667 : 8;
    const char* sampling[] = {"linux_drm_fdinfo", "unavailable", ""};
    // The entry is chosen by the seed and not at random, so the seeds 11, 12 and 13 used below,
    // with remainders 2, 0 and 1, cover the three entries between them. An entry with no
    // characters leaves the key out of the metadata altogether.
    if (*sampling[seed % 3] != 0) {
        r.metadata("host_gpu_sampling", sampling[seed % 3]);
    }
    r.metadata("swapchain_present_mode", chance(0.5) ? "fifo" : "mailbox");
    // The value is sometimes not a number, so the summary and the model have to agree on what to
    // make of text there.
    r.metadata("minimum_presentation_backlog", chance(0.5) ? "2" : "abc");
    r.metadata("idle_gpu_suppressed_real_work", "1500");
    r.metadata("name \"with\" \\ escapes", "tab\there");

    // Which series this recording has.
    const bool desktop = chance(0.5);
    const bool queueModel = chance(0.5);
    const bool presentWait = chance(0.5);
    const bool release = chance(0.5);
    const std::size_t threads = 4;
    const auto thread = [&] { return below(threads); };
    // Every event that goes through here lands in a random thread's buffer, often with a time
    // before that of the event ahead of it. A reader that relied on the order within a buffer, or
    // on a thread for a kind of event, would disagree with the model.
    const auto add = [&](const Event& e) { r.add(e, thread()); };

    std::uint64_t t = ns(1000) + below(1000);
    const std::size_t frames = 400 + below(300);
    // Each row is a stage and the name of its category. One name has quotes and a backslash and
    // one a two-byte UTF-8 letter, to go through the escaping. The hexadecimal escape ends before
    // the t of tape because t is no hexadecimal digit.
    const char* stages[][2] = {
        {"Renderer.Prepare", "cpu"},
        {"Renderer.QueueWait", "wait"},
        {"Present.SwapChainAcquire", "pacing"},
        {"Present.WorkloadReadyWait", "wait"},
        {"FrameProduction.WorkloadQueueWait", "wait"},
        {"Stage.\"quoted\" \\ name", "cpu"},
        {"Stage.\xC3\x89tape", "upload"},
        {"RenderWorker.Submit", "gpu"},
        {"GPU.Framebuffers", "gpu"},
        {"Renderer.UploadWait", "upload"},
    };
    const auto category = [](std::string_view name) {
        const char* names[] = {"frame", "cpu", "gpu", "wait", "pacing", "upload", "compile", "io", "counter"};
        // The position in the list is cast to the enumeration, so the names must stand in the
        // order of its enumerators. A new category has to be added at its own place here.
        for (int i = 0; i < 9; ++i) {
            if (name == names[i]) {
                return static_cast<Category>(i);
            }
        }
        return Category::Cpu;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        // About one gap in 25 is slow, 25 to 60 ms. The others stay within 7 percent of 16.667 ms,
        // about 15.5 to 17.8 ms, and a few odd nanoseconds keep the times from being round.
        const double gap = chance(0.04) ? real(25, 60) : 16.667 * real(0.93, 1.07);
        t += ns(gap) + below(997);
        const std::uint64_t workload = i + 1;
        const std::uint64_t set = i % 9 == 0 ? 0 : 100 + i % 5;
        // Present ids start at 10000 and workload ids at 1, so the two ranges never meet and a
        // join on the wrong id finds nothing. The present itself stays on thread 0.
        r.add(instant("Present.Submitted", t, workload, set, 10000 + i), 0);
        if (chance(0.66)) {
            const std::uint64_t batchFrames = 1 + below(4);
            // The batch takes 3 to 45 ms. At a source rate of 30 Hz the period is 33.3 ms and some
            // batches exceed it; at 20 Hz it is 50 ms and none does.
            add(span("Workload.InterpolationBatch", Category::Cpu, t - ns(real(2, 20)), ns(real(3, 45)), workload,
                     batchFrames, halves(chance(0.7) ? 30 : 20, 60)));
            // One batch in five or so has a GPU frame more than it says it has, so the number of
            // spans can't be relied on to equal the batch's own count.
            const std::uint64_t spans = chance(0.8) ? batchFrames : batchFrames + 1;
            for (std::uint64_t k = 0; k < spans; ++k) {
                add(span("GPU.Frame", Category::Gpu, t - ns(real(1, 10)), ns(real(2, 25)), 0, workload,
                         chance(0.5) ? set : 0));
            }
        } else {
            add(span("GPU.Frame", Category::Gpu, t - ns(real(1, 10)), ns(real(2, 20)), 0, workload));
        }
        if (chance(0.3)) {
            const char* waits[] = {"Workload.PresentationQueueHandoff", "Workload.PresentationEventQueueWait",
                                   "Workload.InterpolationReuseWait", "Renderer.PresentationQueueWait"};
            add(span(waits[below(4)], Category::Wait, t - ns(real(1, 5)), ns(real(0.5, 12)), workload));
        }
        if (chance(0.9)) {
            add(span("Present.ActualScanoutInterval", Category::Pacing, t + ns(real(0.5, 2)),
                     ns(gap * real(0.98, 1.02)), 10000 + i, workload, set));
        }
        // The durations follow the gap of the present before them within 10 percent, so the slow
        // frames show in each of these series as well.
        const auto series = [&](bool present, const char* name) {
            if (present && chance(0.9)) {
                Event e = span(name, Category::Pacing, t + ns(real(0.5, 2)), ns(gap * real(0.9, 1.1)), 10000 + i,
                               workload, set);
                // The display interval carries a small number from 0 to 2 here where the other
                // series carry the target set, so argument1 has to be read by the name of the
                // event.
                e.argument1 = std::string_view(name) == "Present.DisplayVBlankInterval" ? below(3) : set;
                add(e);
            }
        };
        series(desktop, "Present.DesktopOutputChangeInterval");
        series(queueModel, "Present.DisplayVBlankInterval");
        series(queueModel, "Present.EstimatedDisplayedFrameInterval");
        series(presentWait, "Present.PresentWaitCompletionInterval");
        series(release, "Present.SwapChainImageReleaseObservationInterval");
        // One interval in twenty lasts 26 to 40 ms, above the 25 ms deadline the summary reports
        // for 60 Hz; the rest stay between about 16.2 and 17.2 ms. It is drawn apart from the
        // present's gap, so a miss needn't fall on a slow frame.
        add(span("FrameProduction.RuntimeVIInterval", Category::Cpu, t - ns(3),
                 chance(0.05) ? ns(real(26, 40)) : ns(16.667 * real(0.97, 1.03))));
        if (chance(0.07)) {
            Event wake = span("FrameProduction.RuntimeVIWakeDeadlineMiss", Category::Wait, t - ns(2), ns(real(0.5, 4)));
            wake.argument0 = below(3);
            add(wake);
        }
        if (chance(0.25)) {
            add(instant("Present.ManualPacingResult", t + ns(1), 0, below(3'000'000)));
        }
        for (const auto& [name, kind] : stages) {
            if (chance(0.6)) {
                Event e = span(name, category(kind), t - ns(real(0, 12)), ns(real(0.1, 14)));
                if (chance(0.4)) {
                    // The CPU time is 0.2 to 1.2 times the duration, so it can exceed it: a span
                    // of 10 ms may claim 12 ms. Subtracting one from the other in unsigned numbers
                    // without a check would then give a huge off-CPU time.
                    e = measured(e, static_cast<std::uint64_t>(static_cast<double>(e.duration_ns) * real(0.2, 1.2)));
                }
                add(e);
            }
        }
        // Long spans with little CPU time of their own, up to 22 ms against at most 4 ms, give the
        // off-CPU analysis something to find near slow frames.
        if (chance(0.3)) {
            add(measured(span(chance(0.5) ? "State.FullSync" : "Application.ProcessDisplayLists", Category::Cpu,
                              t - ns(real(0, 20)), ns(real(2, 22))),
                         ns(real(0.5, 4))));
        }
        if (chance(0.1)) {
            add(span(chance(0.5) ? "FrameProduction.PresentProducerBackpressure"
                                 : "FrameProduction.WorkloadProducerBackpressure",
                     Category::Wait, t - ns(real(0, 30)), ns(real(1, 20)), chance(0.5) ? 10000 + i : workload));
        }
        if (chance(0.15)) {
            const char* background[][2] = {{"Shader.Compile", "compile"},
                                           {"Texture.Upload", "upload"},
                                           {"Pack.Read", "io"},
                                           {"Present.PresentationSlotGPUCompletion", "wait"}};
            const auto& [name, kind] = background[below(4)];
            add(span(name, category(kind), t - ns(real(0, 40)), ns(real(0.5, 30))));
        }
        for (int d = 0; d < 2; ++d) {
            // The last name is the bare prefix with nothing after it. The hashes come from just
            // four values, so draws of one shader gather over the frames, and the upper half holds
            // the face count.
            const char* draws[] = {"GPU.Draw.Legacy", "GPU.Draw.Fill", "GPU.Draw."};
            add(span(draws[below(3)], Category::Gpu, t - ns(real(0, 5)), ns(real(0.01, 2)), 0, 0,
                     halves(below(5000), 0x1A2B + below(4))));
        }
        if (chance(0.2)) {
            const char* instants[] = {"Workload.InterpolationDecision",
                                      "Present.InterpolationResolved",
                                      "Present.DiagnosticCaptureQueued",
                                      "Present.DiagnosticCaptuvaVureleted",
                                      "Host.DiagnosticCaptureContent",
                                      "State.FullSyncEarlyPresentDecision",
                                      "Present.CoalescedDuplicateWorkload",
                                      "Present.DisplayQueueUnderrun",
                                      "Present.FifoRateCalibrationObservation",
                                      "Present.FifoRateCalibrated",
                                      "Present.Enqueued",
                                      "Present.Dequeued",
                                      "Workload.InterpolationSetPublished",
                                      "Workload.InterpolationCoverage",
                                      "Workload.InterpolationDynamicVertices",
                                      "Workload.InterpolationDynamicVertexCounts",
                                      "Host.Context.World",
                                      "Host.Context.Menu"};
            // Every name gets the same shape of payload: six low bits for readers of flags, and a
            // number in the upper half for readers of packed counts. It is often meaningless for
            // the event, and the summary and the model must still read it alike.
            add(instant(instants[below(std::size(instants))], t + below(1000), below(64) | halves(below(200), 0),
                        halves(below(3), below(200)) | below(4), below(100)));
        }
        if (chance(0.3)) {
            add(instant("Present.PendingDepthChanged", t + ns(2), 0, below(4)));
        }
        if (chance(0.05)) {
            // The time lies up to 50 ms after the present, so blocked waits of different workloads
            // can overlap or come in either order. The second argument has a value of 0 to 2 from
            // bit 40 and 16 random bits at the bottom.
            add(instant("Workload.InterpolationReuseBlocked", t + below(ns(50)), i,
                        halves(below(3) << 8, below(1 << 16)), workload));
        }
        if (chance(0.05)) {
            add(instant("Present.InterpolationBlocked", t + below(ns(50)), i,
                        (below(3) << 32) | (below(3) << 40) | (below(2) << 48) | below(1 << 16), workload));
        }
        add(counter("Work.DrawCalls", static_cast<double>(below(900)), t, i));
        if (chance(0.1)) {
            add(counter(chance(0.5) ? "Queue.Depth" : "Memory.Textures", real(0, 100), t, i));
        }
    }
    // Host ticks every second over the recording.
    const std::uint64_t end = t;
    std::uint64_t sample = 1;
    // The ticks start 700 ms after the first second and stop before the last present, so no sample
    // lies beyond the recording. The sample number goes up with each tick and joins its counters.
    for (std::uint64_t at = ns(1000) + ns(700); at < end; at += ns(1000), ++sample) {
        add(counter("Host.SystemCPUPercent", real(10, 99), at, sample));
        // This counter comes up to a microsecond after the others of its tick, so matching by
        // equal timestamps would lose it; the sample number is what they share.
        add(counter("Host.ExternalCPUPercent", real(0, 50), at + below(1000), sample));
        add(counter("Host.ExternalGPUPercent", real(0, 50), at, sample));
        add(counter("Host.AvailableMemoryMiB", real(200, 4000), at, sample));
        for (int p = 0; p < 10; ++p) {
            const std::string identity = "proc-" + std::to_string(p) + " (" + std::to_string(40 + p) + ")";
            // Not every process has each counter: 3 has GPU and memory but no CPU, 1 has CPU and
            // memory but no GPU, and 7 has memory alone. A process must be built from whichever of
            // them exist.
            if (p % 4 != 3) {
                add(counter(("Host.ProcessCPU." + identity).c_str(), real(0, 40), at, sample));
            }
            if (p % 3 == 0) {
                add(counter(("Host.ProcessGPU." + identity).c_str(), real(0, 40), at, sample));
            }
            add(counter(("Host.ProcessMemoryMiB." + identity).c_str(), real(10, 900), at, sample));
        }
        // The prefix with no identity after it. The summary and the model have to treat it the
        // same way.
        add(counter("Host.ProcessCPU.", 5, at, sample));
    }
}

TEST(SummaryFile, ScenariosAgainstTheLayoutAndTheModel) {
    const TempFolder dir{"xelu_summary_file"};
    {
        Recording r(120, 30);
        clean60Hz(r);
        checkWhole(r, dir, "clean");
    }
    {
        Recording r(10, 5);
        interpolatingWithMisses(r);
        checkWhole(r, dir, "interpolating");
    }
    {
        Recording r(20, 10);
        hostPressure(r);
        checkWhole(r, dir, "pressure");
    }
    {
        Recording r(120, 30);
        clean60Hz(r);
        // The same recording as the clean one with a lost event noted, so the layout and the
        // measurements are checked in the state where the verdict is withheld as well.
        r.state().droppedEvents = 1;
        checkWhole(r, dir, "dropped");
    }
    {
        // A passive run: every event in one buffer, as the ring kept them.
        Recording source(120, 30);
        clean60Hz(source);
        Recording r(120, 30);
        // The ring has room for far more than the 1841 events written to it, so nothing is
        // overwritten and the ring and the one buffer hold the same events in the same order.
        r.state().passiveRing = std::make_unique<XELU::RecorderStorage::Ring>(65'536);
        for (const auto& thread : source.threads()) {
            r.add(thread, 0);
            for (const Event& event : thread) {
                r.state().passiveRing->write(event);
            }
        }
        // The metadata belongs to the state and not to the events, so it doesn't come over with
        // the threads and is copied on its own.
        r.state().metadata = source.state().metadata;
        checkWhole(r, dir, "passive");
    }
    {
        Recording r(120, 30);
        // With no event there is no thread and the list of buffers is empty. The summary must
        // still be a complete file, and the model gets an empty list of events.
        checkWhole(r, dir, "empty");
    }
    for (const std::uint64_t seed : {11u, 12u, 13u}) {
        Recording r;
        seeded(r, seed);
        checkWhole(r, dir, "seeded" + std::to_string(seed));
    }
}

// ---- Members in their forms ----

// The lines of a multi-line array member.
std::size_t elementLines(const std::string& text, const std::string& key) {
    const std::size_t start = text.find("\n  \"" + key + "\": [\n");
    const std::size_t end = text.find("\n  ],\n", start);
    // Both ends are tested here, after the searches: when the start isn't found, the second search
    // begins at npos and finds nothing either.
    if (start == std::string::npos || end == std::string::npos) {
        return 0;
    }
    const std::string inner = text.substr(start, end - start);
    // The cut begins with the newline before the key and has the one after the bracket, then one
    // between elements, so n elements give n + 1 newlines and the result is n. The empty form also
    // gives 1, which is why the test of an empty array compares its text instead.
    return static_cast<std::size_t>(std::count(inner.begin(), inner.end(), '\n')) - 1;
}

TEST(SummaryFile, MemberForms) {
    const TempFolder dir{"xelu_summary_members"};
    // record lays out the events and expect looks at the finished text. The budget is separate
    // because the recording takes it when it is constructed, before record runs.
    struct Case {
        const char* label;
        double budgetMs;
        std::function<void(Recording&)> record;
        std::function<void(const std::string&)> expect;
    };
    const auto steady = [](Recording& r) { r.add(presents(41, ns(100), 16'667'000)); };
    const std::vector<Case> cases = {
        {"25 slow frames print as 20, the count says 25", 1,
         [](Recording& r) {
             std::vector<double> gaps(40, 10);
             // 65 gaps of 10 ms and 25 of 20 ms leave 10 ms as the typical one. All 90 are above
             // the 1 ms budget, so a count of 25 shows that the limit for a slow frame isn't taken
             // from the budget alone.
             for (int i = 0; i < 25; ++i) {
                 gaps.insert(gaps.end(), {20, 10});
             }
             r.add(presentsWithGaps(ns(100), gaps));
         },
         [](const std::string& text) {
             EXPECT_EQ(elementLines(text, "slow_frames"), 20u);
             EXPECT_NE(member(text, "stutter_analysis").find("\"count\": 25, \"causes\": {"), std::string::npos);
         }},
        {"no slow frame: count 0, no causes, an empty multi-line array", 16.667, steady,
         [](const std::string& text) {
             // The forty gaps are all 16.667 ms, and 1.1 times that is 18.3337, printed as 18.334,
             // so none reaches the threshold.
             EXPECT_EQ(member(text, "stutter_analysis"), R"({"threshold_ms": 18.334, "count": 0, "causes": {}})");
             EXPECT_NE(text.find("\n  \"slow_frames\": [\n\n  ],\n"), std::string::npos);
             EXPECT_EQ(member(text, "primary_stage_p95_ms"), "0.000");
             EXPECT_TRUE(text.ends_with("removes the cause.\"\n}\n"));
         }},
        {"a shader hash of low bits 0x1A2B", 16.667,
         [](Recording& r) { r.add(span("GPU.Draw.Legacy", Category::Gpu, ns(1), ns(1), 0, 0, halves(7, 0x1A2B))); },
         [](const std::string& text) {
             // The low half of argument1 prints as eight hexadecimal digits with leading zeros,
             // and the 7 in the high half as the number of faces.
             EXPECT_NE(
                 member(text, "gpu_draw_hotspots").find(R"("shader_hash_low32":"00001A2B","samples":1,"faces":7)"),
                 std::string::npos);
         }},
        {"slow scanouts with and without an interpolation batch", 1,
         [](Recording& r) {
             // Forty scanouts of 10 ms set the usual interval, so the two of 30 and 31 ms stand
             // out. Only the second has a batch, under workload 78, and of that workload's GPU
             // frames only the 4 ms one has its target set 9; the 2 ms frame of set 8 must not be
             // added.
             r.add(spans("Present.ActualScanoutInterval", 40, ns(100), ns(10), ns(10)));
             r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(600), ns(30), 5, 77, 0));
             r.add(span("Present.ActualScanoutInterval", Category::Pacing, ns(700), ns(31), 6, 78, 9));
             r.add(span("Workload.InterpolationBatch", Category::Cpu, ns(650), ns(40), 78, 2, halves(30, 60)));
             r.add(span("GPU.Frame", Category::Gpu, ns(660), ns(4), 0, 78, 9));
             r.add(span("GPU.Frame", Category::Gpu, ns(665), ns(2), 0, 78, 8));
         },
         [](const std::string& text) {
             // The batch of 40 ms exceeds the 33.333 ms of a 30 Hz source, hence the miss. The
             // comma at the end requires another entry after this one, although its scanout was
             // recorded last.
             EXPECT_NE(text.find(R"({"present_id":6,"workload_id":78,"target_set_id":9,"interval_ms":31.000,)"
                                 R"("interpolation_batch_ms":40.000,"source_deadline_ms":33.333,)"
                                 R"("batch_deadline_miss":true,"gpu_workload_ms":4.000},)"),
                       std::string::npos);
             EXPECT_NE(text.find(R"({"present_id":5,"workload_id":77,"target_set_id":0,"interval_ms":30.000,)"
                                 R"("interpolation_batch_ms":0.000,"source_deadline_ms":0.000,)"
                                 R"("batch_deadline_miss":false,"gpu_workload_ms":0.000})"),
                       std::string::npos);
         }},
        {"an interpolation decision 0x21", 16.667,
         [](Recording& r) { r.add(instant("Workload.InterpolationDecision", ns(1), 0x21)); },
         [](const std::string& text) {
             // 0x21 has bits 0 and 5 set, so exactly two of the flags count one and the others
             // stay at zero.
             EXPECT_EQ(member(text, "interpolation_decisions"),
                       R"({"count":1,"frame_matching":1,"paused":0,"rate_eligible":0,"target_available":0,)"
                       R"("presentation_superseded":0,"generated":1,"environment_disabled":0})");
         }},
        {"nothing recorded: coverage, observed output, VI intervals, blocked waits", 8, [](Recording&) {},
         [](const std::string& text) {
             // With no vertices seen, the dynamic vertex ratio is 1, nothing having been left out,
             // while the mapped ratios are 0. Neither may come from a division by zero.
             EXPECT_EQ(member(text, "interpolation_coverage"),
                       R"({"available":false,"samples":0,"view_projection_gap":false,"dynamic_vertex_gap":false,)"
                       R"("view_projections":{"mapped":0,"total":0,"ratio":0.000},)"
                       R"("transforms":{"mapped":0,"total":0,"ratio":0.000},)"
                       R"("dynamic_vertices":{"samples":0,"changed_transforms":0,"interpolated_transforms":0,)"
                       R"("skipped_transforms":0,"count_mismatch_transforms":0,"changed_vertices":0,)"
                       R"("interpolated_vertices":0,"skipped_vertices":0,"coverage_ratio":1.000}})");
             EXPECT_EQ(
                 member(text, "observed_output_intervals"),
                 R"({"source":"presentation_submission", "count": 0, "p50_ms": 0.000, "p95_ms": 0.000, )"
                 R"("p99_ms": 0.000, "max_ms": 0.000, "effective_hz":0.000, "configured_rate_error_percent":0.000})");
             EXPECT_EQ(member(text, "runtime_vi_intervals"),
                       R"({"count":0, "nominal_hz":60, "deadline_ms":25.000, "p50_ms":0.000, "p95_ms":0.000, )"
                       R"("p99_ms":0.000, "max_ms":0.000, "deadline_miss_count":0})");
             EXPECT_EQ(
                 member(text, "blocked_wait_snapshots"),
                 R"({"workload_reuse_count":0,"present_interpolation_count":0,"simultaneous_cycle_detected":false,)"
                 R"("impossible_present_target_detected":false,"closest_separation_ms":0.000,"workload":null,)"
                 R"("present":null,"impossible_present":null})");
             EXPECT_EQ(member(text, "cadence_detection").find(R"({"available":false,)"), 0u);
             EXPECT_EQ(member(text, "budget_ms"), "8.000");
         }},
        {"a 60 Hz regime: intervals 19 and 14 are one irregular interval and one long/short pair", 16.667,
         [](Recording& r) {
             r.add(batches(3, ns(1), ns(1), ns(1), 2, 30, 60, 1));
             // The presents at 100, 119 and 133 ms belong to workloads 1 to 3 of the batches
             // above. The percentiles interpolate between 14 and 19: the p95 is 14 + 0.95 * 5 =
             // 18.75, the p99 is 18.95 and the p50 is 16.5.
             r.add(presentsWithGaps(ns(100), {19, 14}));
         },
         [](const std::string& text) {
             EXPECT_NE(member(text, "presentation_regimes")
                           .find(R"("expected_interval_ms":16.667,"p50_ms":16.500,"p95_ms":18.750,"p99_ms":18.950,)"
                                 R"("max_ms":19.000,"irregular_submission_intervals":1,"long_short_pairs":1})"),
                       std::string::npos);
         }},
        {"ten external processes: the first eight listed", 16.667,
         [](Recording& r) {
             for (int p = 0; p < 10; ++p) {
                 r.add(counter(("Host.ProcessCPU.p" + std::to_string(p)).c_str(), p, ns(1000), 1));
             }
         },
         [](const std::string& text) {
             const std::string resources = member(text, "host_resources");
             // The search is cut off at the next list, which holds identities too and would spoil
             // the count.
             const std::size_t from = resources.find("\"top_external_processes\"");
             const std::string top = resources.substr(from, resources.find("\"correlated_external_processes\"") - from);
             std::size_t listed = 0;
             for (std::size_t at = top.find("\"identity\""); at != std::string::npos;
                  at = top.find("\"identity\"", at + 1)) {
                 ++listed;
             }
             // The loads are 0 to 9, so the eight highest are p9 down to p2: p2 is the last one in
             // and p1 the first one out.
             EXPECT_EQ(listed, 8u);
             EXPECT_NE(top.find("\"identity\":\"p2\""), std::string::npos);
             EXPECT_EQ(top.find("\"identity\":\"p1\""), std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Recording r(0, 0, c.budgetMs);
        c.record(r);
        // The cases share one path. That works because the text is read back before the next case
        // writes its own.
        const Written written = writeOut(r, dir / "summary.json");
        ASSERT_TRUE(written.result);
        c.expect(written.text);
    }
}

// ---- The whole-recording stages ----

// A table shaped like the recorder's: slots of a header and eight shards.
struct FakeShard {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> sum{0};
    std::atomic<std::uint64_t> maximum{0};
    // Starts at the largest value so that the first observation lowers it. A shard without
    // observations keeps it, and a merge by minimum passes over such a shard by itself.
    std::atomic<std::uint64_t> minimum{std::numeric_limits<std::uint64_t>::max()};
    std::array<std::atomic<std::uint64_t>, 64> histogram{};
};
struct FakeSlot {
    struct {
        std::atomic<std::uint8_t> ready{0};
        char name[80]{};
        std::uint8_t category = 0;
    } header;
    std::array<FakeShard, 8> shards;

    void use(const char* name, Category category) {
        // The copy isn't bounded, so a name must be shorter than the 80 characters of the field.
        // The ready mark is set last, after the name and the category it vouches for.
        std::strcpy(header.name, name);
        header.category = static_cast<std::uint8_t>(category);
        header.ready = 1;
    }
    // One observation of `ns` in a shard.
    void observe(std::size_t shard, std::uint64_t ns) {
        FakeShard& s = shards[shard];
        ++s.count;
        s.sum += ns;
        s.minimum = std::min<std::uint64_t>(s.minimum, ns);
        s.maximum = std::max<std::uint64_t>(s.maximum, ns);
        // The bucket is the position of the highest set bit, the whole part of the base 2
        // logarithm: 3 goes to bucket 1, 7 to 2, 10 to 3 and 20 to 4. 0 and 1 share bucket 0, and
        // the test also keeps 0 from __builtin_clzll, which is undefined for it.
        ++s.histogram[ns <= 1 ? 0 : 63 - __builtin_clzll(ns)];
    }
};
struct FakeTable {
    std::array<FakeSlot, 6> table;
    const std::array<FakeSlot, 6>& slots() const { return table; }
};

// The histogram text with the counts given by bucket.
std::string histogram(std::map<int, int> counts) {
    // The map is taken by value because reading a bucket that isn't in it inserts a zero, which is
    // just the count wanted for it.
    std::string text;
    for (int b = 0; b < 64; ++b) {
        text += (b == 0 ? "" : ",") + std::to_string(counts[b]);
    }
    return "[" + text + "]";
}

TEST(SummaryFile, WholeSessionStagesMergeShardsAndSlots) {
    FakeTable table;
    table.table[0].use("Renderer.Frame", Category::Cpu);
    table.table[0].observe(0, 3);
    table.table[0].observe(0, 7);
    table.table[0].observe(3, 20);
    table.table[1].use("GPU.Frame", Category::Gpu);
    table.table[1].observe(0, 2);
    // The sum is set straight to 5 below the largest value while the count and the extremes stay
    // those of the one observation. With the next line's 10 it would wrap to 4; the expected text
    // has the largest value instead, with the overflow marked.
    table.table[1].shards[0].sum = std::numeric_limits<std::uint64_t>::max() - 5;
    table.table[1].observe(1, 10);                       // the totals add past 64 bits
    table.table[2].use("Renderer.Idle", Category::Cpu);  // in use, never called
    table.table[3].observe(0, 9);                        // not ready
    // Same name and category as slot 0, so they merge into one entry: 3 + 7 + 20 + 5 = 35 in four
    // calls, with 7 and 5 both in bucket 2. The slot after it has the same name with another
    // category and stays an entry of its own.
    table.table[4].use("Renderer.Frame", Category::Cpu); // a second slot of one stage
    table.table[4].observe(5, 5);
    table.table[5].use("Renderer.Frame", Category::Wait);
    table.table[5].observe(7, 1);

    std::ostringstream out;
    XELU::writeWholeSessionScopes(out, 3, XELU::mergeWholeSessionTable(table));
    // The entries come sorted by name and not in the order of the slots. The idle stage and the
    // slot that isn't ready are left out. The storage figure isn't the size of this table of six
    // slots, so it doesn't depend on the table passed in.
    EXPECT_EQ(out.str(),
              R"({"basis":"all_enabled_scope_calls_before_filtering_inclusive","rejected_updates":3,)"
              R"("storage_bytes":4849728,"shards_per_stage":8,"stages":[)"
              R"({"name":"GPU.Frame","category":"gpu","count":2,"total_ns":18446744073709551615,"min_ns":2,)"
              R"("max_ns":10,"arithmetic_overflow":true,"log2_ns_histogram":)" +
                  histogram({{1, 1}, {3, 1}}) +
                  R"(},{"name":"Renderer.Frame","category":"cpu","count":4,"total_ns":35,"min_ns":3,"max_ns":20,)"
                  R"("arithmetic_overflow":false,"log2_ns_histogram":)" +
                  histogram({{1, 1}, {2, 2}, {4, 1}}) +
                  R"(},{"name":"Renderer.Frame","category":"wait","count":1,"total_ns":1,"min_ns":1,"max_ns":1,)"
                  R"("arithmetic_overflow":false,"log2_ns_histogram":)" +
                  histogram({{0, 1}}) + "}]}");
}

// ---- Scope, capture mode and failures ----

// A recording with a known verdict: a cpu stage over half of one slow frame.
void cpuBound(Recording& r) {
    // Of the 40 gaps the one at index 35 is 20 ms, from 450 to 470 ms. The stage runs from 451 to
    // 461 ms, which is 10 of the 20 ms and inside the slow frame.
    std::vector<double> gaps(35, 10);
    gaps.push_back(20);
    gaps.resize(40, 10);
    r.add(presentsWithGaps(ns(100), gaps));
    r.add(span("Renderer.Prepare", Category::Cpu, ns(100) + 35 * ns(10) + ns(1), ns(10)));
}

TEST(SummaryFile, ScopeDiagnosisAndCaptureMode) {
    const TempFolder dir{"xelu_summary_scope"};
    struct Case {
        const char* label;
        std::function<void(XELU::ProfilerState&, Recording&)> prepare;
        const char* captureMode;
        const char* scope;
        const char* diagnosis;
        const char* confidence;
    };
    const auto ringOf = [](XELU::ProfilerState& state, std::uint64_t submitted) {
        // The ring gets events of its own, apart from those in the buffers; what matters to these
        // cases is how many it accepted against its eight places.
        state.passiveRing = std::make_unique<XELU::RecorderStorage::Ring>(8);
        for (std::uint64_t i = 0; i < submitted; ++i) {
            state.passiveRing->write(instant("Present.Enqueued", i + 1));
        }
    };
    const std::vector<Case> cases = {
        {"detailed, complete", [](XELU::ProfilerState&, Recording&) {}, "detailed", "ALL_RECORDED_EVENTS", "CPU_BOUND",
         "high"},
        {"detailed, one dropped event", [](XELU::ProfilerState& s, Recording&) { s.droppedEvents = 1; }, "detailed",
         "RETAINED_EVENT_PREFIX_ONLY", "INCOMPLETE_SUMMARY_USE_DURABLE_JOURNAL", "partial"},
        {"low overhead, one invalid event",
         [](XELU::ProfilerState& s, Recording&) {
             s.lowOverhead = true;
             s.rejectedEvents = 1;
         },
         "low_overhead", "RETAINED_EVENT_PREFIX_ONLY", "INCOMPLETE_SUMMARY_USE_DURABLE_JOURNAL", "partial"},
        {"detailed, streamed-only events",
         [](XELU::ProfilerState&, Recording& r) { r.buffers()[0]->streamedCount = 3; }, "detailed",
         "RETAINED_EVENT_PREFIX_ONLY", "INCOMPLETE_SUMMARY_USE_DURABLE_JOURNAL", "partial"},
        {"passive, the ring kept all it accepted", [&](XELU::ProfilerState& s, Recording&) { ringOf(s, 8); }, "passive",
         "ALL_RECORDED_EVENTS", "CPU_BOUND", "high"},
        {"passive, the ring accepted more than it kept",
         [&](XELU::ProfilerState& s, Recording& r) {
             // The buffers hold 41 presents and one span, 42 events. The ring is then given 43,
             // one more than the buffers hold, and so the events at hand can't be the whole run.
             std::uint64_t retained = 0;
             for (const XELU::ThreadBuffer* buffer : r.buffers()) {
                 retained += buffer->retainedCount;
             }
             ringOf(s, retained + 1);
         },
         "passive", "ROLLING_EVENT_WINDOW", "PARTIAL_ROLLING_WINDOW", "partial"},
        {"sparse gpu",
         [&](XELU::ProfilerState& s, Recording&) {
             // With a ring alone the mode prints as passive; the GPU instrumentation turned on
             // beside it is what changes the name.
             ringOf(s, 1);
             s.gpuInstrumentation = true;
         },
         "sparse_gpu", "ALL_RECORDED_EVENTS", "CPU_BOUND", "high"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Recording r;
        // The events must be in place before prepare runs, since some of the cases call buffers()
        // and that fixes their content. A change they make to a buffer lasts, because the summary
        // is given the same buffer objects.
        cpuBound(r);
        c.prepare(r.state(), r);
        const Written written = writeOut(r, dir / (std::string(c.label) + ".json"));
        ASSERT_TRUE(written.result);
        EXPECT_EQ(member(written.text, "capture_mode"), "\"" + std::string(c.captureMode) + "\"");
        EXPECT_EQ(member(written.text, "analysis_scope"), "\"" + std::string(c.scope) + "\"");
        EXPECT_EQ(member(written.text, "diagnosis"), "\"" + std::string(c.diagnosis) + "\"");
        EXPECT_EQ(member(written.text, "confidence"), "\"" + std::string(c.confidence) + "\"");
        // The verdict itself and its stage are printed whatever the scope.
        EXPECT_EQ(member(written.text, "retained_prefix_diagnosis"), "\"CPU_BOUND\"");
        // The verdict is computed on what was retained even where the diagnosis above withholds
        // it, so the stage and its 10 ms are the same in each case.
        EXPECT_EQ(member(written.text, "primary_stage"), "\"Renderer.Prepare\"");
        EXPECT_EQ(member(written.text, "primary_stage_p95_ms"), "10.000");
    }
}

TEST(SummaryFile, AnOutputThatCannotBeCreatedLeavesTheDigest) {
    const TempFolder dir{"xelu_summary_unopened"};
    // A plain file stands where the path needs a folder, so opening fails whoever runs the test. A
    // folder without write permission wouldn't stop a privileged user.
    jorvo_test::write_text(dir / "file", "a file, not a folder");
    Recording r;
    cpuBound(r);
    // Values that no summary would produce, so a digest that was reset or partly filled shows.
    ContentDigest digest{7, "untouched", true};
    EXPECT_FALSE(XELU::writeSummary(r.state(), r.buffers(), dir / "file" / "summary.json", digest));
    EXPECT_EQ(digest.bytes, 7u);
    EXPECT_EQ(digest.sha256, "untouched");
    EXPECT_TRUE(digest.written);
}

// A write that fails part way: the file may take `limit` bytes. The digest
// is that of the bytes the file's buffer accepted, a prefix of the whole
// report, and says not written; the file holds the first `limit` bytes.
TEST(SummaryFile, AWriteFailingPartWayReportsTheBytesTaken) {
    const TempFolder dir{"xelu_summary_fsize"};
    // Used for the whole report here and again in the child, so the two reports are the same byte
    // for byte and the partial one can be compared with a prefix of the full one.
    const auto record = [](Recording& r) {
        cpuBound(r);
        for (int i = 0; i < 3000; ++i) { // a long "counters" member
            r.add(counter(("Counter.Series" + std::to_string(i)).c_str(), i, ns(1)));
        }
    };
    Recording whole;
    record(whole);
    const Written full = writeOut(whole, dir / "whole.json");
    ASSERT_TRUE(full.result);
    constexpr std::size_t limit = 40'000;
    // The report must be far longer than the limit, so that the failure comes in the middle of
    // writing and not with the last bytes.
    ASSERT_GT(full.text.size(), 200'000u);

    const fs::path partial = dir / "partial.json";
    const fs::path report = dir / "digest.txt";
    // Output waiting in stdio buffers would be copied into the child by the fork and could be
    // printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit on file size applies to a whole process, so it is set in a child and the test's
    // own files stay unaffected.
    if (child == 0) {
        // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error instead, and that is the case under test.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        Recording r;
        record(r);
        ContentDigest digest;
        const bool result = XELU::writeSummary(r.state(), r.buffers(), partial, digest);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // That has to happen before _exit, which runs no destructors and so also keeps the child
        // from cleaning up or reporting as if it were the test.
        std::ofstream(report) << result << ' ' << digest.written << ' ' << digest.bytes << ' ' << digest.sha256;
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // Both start as the opposite of what is expected, so if the child's report can't be opened
    // they stay true and the checks fail.
    bool result = true;
    bool written = true;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::ifstream(report) >> result >> written >> bytes >> sha256;
    EXPECT_FALSE(result);
    EXPECT_FALSE(written);
    // The count is of bytes accepted by the buffer, so it may be above what reached the file, but
    // it must stay below the full length or the failure wasn't part way.
    ASSERT_GE(bytes, limit);
    ASSERT_LT(bytes, full.text.size());
    jorvo_test::write_text(dir / "prefix", full.text.substr(0, bytes));
    EXPECT_EQ(jorvo_test::command_output("sha256sum " + quoted(dir / "prefix")).substr(0, 64), sha256);
    // The system takes the part of a write that still fits, so the file ends exactly at the limit,
    // while the digest above covers the longer prefix.
    EXPECT_EQ(jorvo_test::read_text(partial), full.text.substr(0, limit));
}

} // namespace summary_report_cases
