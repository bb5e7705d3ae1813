// The report helpers and the content digests.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo/files/exclusive_file.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/content_digest.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_records.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo_test::TempFolder;
using XELU::Event;
using XELU::PerformanceCategory;
using XELU::RecordLimitedOutput;
using XELU::ProfilerDetail::ContentDigest;
using XELU::ProfilerDetail::HashingOutput;
using XELU::ProfilerDetail::Sha256;
using xelu_profiler_test::Environment;

// Checks the report and digest code against independent oracles: Python's json and numpy, the
// sha256sum tool, and expected texts written out by hand. Most cases put a std::ostream over the
// output under test, which in turn writes to an in-memory or deliberately refusing target, so both
// what passed and how the stream failed can be seen. The digest cases write a file through the
// hashing output, then compare or verify the digest against that file, sometimes after changing
// one of them. Scratch files live in temporary folders, and the verify observer is shared state
// that has to be reset after use.
std::string python(const std::string& script, const std::string& arguments = "") {
    const TempFolder dir{"xelu_profiler_python"};
    jorvo_test::write_text(dir / "script.py", script);
    return jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + (dir / "script.py").string() + "' " +
                                      arguments + " 2>&1");
}

// The tool prints 64 hex digits and then the file name, so the cut keeps the digest alone. The
// path goes into single quotes and must not contain one itself.
std::string sha256sum(const fs::path& file) {
    return jorvo_test::command_output("sha256sum '" + file.string() + "'").substr(0, 64);
}

// A target that accepts `limit` bytes, then refuses every further one.
class RefusingTarget : public std::streambuf {
public:
    // No put area is ever set, so every single character reaches overflow and every block reaches
    // xsputn. That makes the limit exact for both ways of writing.
    explicit RefusingTarget(std::size_t limit) : limit_(limit) {}
    std::string taken;

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        // The taken text never grows past the limit, so the subtraction cannot wrap. With a limit
        // of 5, "abc" is taken whole and "defgh" then yields 2, a short count that the caller has
        // to notice.
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(count), limit_ - taken.size());
        taken.append(data, take);
        return static_cast<std::streamsize>(take);
    }
    int_type overflow(int_type c) override {
        if (taken.size() == limit_) {
            return traits_type::eof();
        }
        taken.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t limit_;
};

TEST(ProfilerRecordLimitedOutput, PassesWholeRecordsWithinItsBudget) {
    std::stringbuf target;
    // The budget counts the line feeds: 4 bytes for the first record and 6 for the second use up
    // exactly 10, which must still succeed.
    RecordLimitedOutput limited(&target, 10);
    std::ostream out(&limited);
    out << "abc\n";
    out << "defgh\n";
    EXPECT_TRUE(out.good());
    EXPECT_EQ(limited.remaining(), 0u);
    out << "i\n";
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(target.str(), "abc\ndefgh\n");
    // A stream in the bad state would refuse the character itself. Clearing the state lets the
    // write reach the limited output, so the failure below comes from there.
    out.clear();
    out.put('j');
    EXPECT_TRUE(out.bad()) << "a single character beyond the budget fails too";
    EXPECT_EQ(target.str().size(), 10u);
}

TEST(ProfilerRecordLimitedOutput, RecordsPassOnlyWhole) {
    std::stringbuf target;
    {
        // The inner scope destroys the limited output before the last check, so that check also
        // covers what its destructor does with a record still held back.
        RecordLimitedOutput limited(&target, 1000, 2048);
        std::ostream out(&limited);
        // Pieces of one record, by blocks and by single characters.
        out << "one ";
        out.put('r');
        out << "ecord\ntwo ";
        // The line feed inside the block releases the first record only; "two " stays behind until
        // its own line feed arrives as a single character.
        EXPECT_EQ(target.str(), "one record\n");
        out.put('\n');
        EXPECT_EQ(target.str(), "one record\ntwo \n");
        out << "no final line feed";
        // Flushing must not push out the unfinished record, and holding it back does not count as
        // an error.
        out.flush();
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(target.str(), "one record\ntwo \n") << "the unfinished record never reaches the target";
}

TEST(ProfilerRecordLimitedOutput, ARecordMayHoldOneMebibyte) {
    for (const std::size_t size : {std::size_t{1'048'576}, std::size_t{1'048'577}}) {
        SCOPED_TRACE(size);
        // The size includes the line feed: 1,048,575 letters plus one make the largest record
        // allowed, and one letter more is too many.
        const std::string record = std::string(size - 1, 'r') + '\n';
        std::stringbuf target;
        // The budget is well above both sizes, so only the limit on a single record can cause the
        // refusal. The refused record leaves nothing in the target, not even a first part.
        RecordLimitedOutput limited(&target, 4'000'000);
        std::ostream out(&limited);
        out << record;
        EXPECT_EQ(out.good(), size == 1'048'576);
        EXPECT_EQ(target.str().size(), size == 1'048'576 ? size : 0u);
    }
}

TEST(ProfilerRecordLimitedOutput, ATargetThatTakesLessFailsTheStream) {
    // The first record uses 4 of the 6 bytes, so only 2 of the next 5 fit and the short count must
    // turn the stream bad.
    RefusingTarget target(6);
    RecordLimitedOutput limited(&target, 100);
    std::ostream out(&limited);
    out << "abc\n";
    EXPECT_TRUE(out.good());
    out << "defg\n";
    EXPECT_TRUE(out.bad());
    // Only the record that passed whole is charged: 100 less 4 is 96, although the target also
    // took 2 bytes of the failed one.
    EXPECT_EQ(limited.remaining(), 96u);
}

TEST(ProfilerJsonEscape, EveryByteReadsBackThroughPython) {
    EXPECT_EQ(XELU::jsonEscape("\x01"), "\\u0001");
    EXPECT_EQ(XELU::jsonEscape("\x1F"), "\\u001f");
    EXPECT_EQ(XELU::jsonEscape("\t"), "\\t");
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "a".
    EXPECT_EQ(XELU::jsonEscape(std::string("a\0b", 3)), "a\\u0000b");
    std::string array = "[";
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        const std::string escaped = XELU::jsonEscape(text);
        // Bytes from 0x7F up must pass unchanged. For those below, Python decides: its parser
        // rejects raw control characters, quotes or backslashes that were left unescaped, and the
        // comparison catches wrong escapes.
        if (byte >= 0x7F) {
            EXPECT_EQ(escaped, text) << byte;
        }
        array += (byte == 0 ? "\"" : ",\"") + escaped + "\"";
    }
    array += "]";
    const TempFolder dir{"xelu_profiler_escape"};
    jorvo_test::write_text(dir / "array.json", array);
    // The bytes as Latin-1 text, so that each of the 256 is one character.
    EXPECT_EQ(python(R"(import json, sys
values = json.loads(open(sys.argv[1], 'rb').read().decode('latin-1'))
print(len(values), all(values[i] == chr(i) for i in range(256)))
)",
                     "'" + (dir / "array.json").string() + "'"),
              "256 True\n");
}

TEST(ProfilerPercentile, AgreesWithNumpysLinearPercentile) {
    // The series cover sorted, unsorted, single, empty, repeated and negative values, so the
    // function may not rely on its caller to sort.
    const std::vector<std::vector<double>> series = {{1, 2, 3, 4}, {4, 1, 3, 2}, {7.5}, {}, {3, 3, 1, 10, -2, 8.25}};
    const double fractions[] = {0, 0.05, 0.5, 0.95, 0.99, 1};
    std::string script = "import numpy\nfor s, f in [";
    for (const auto& values : series) {
        for (const double fraction : fractions) {
            script += "([";
            for (const double v : values) {
                // std::to_string writes six decimals, which is enough for the values and fractions
                // used here. A value needing more digits would reach numpy rounded and the
                // comparison would drift.
                script += std::to_string(v) + ",";
            }
            script += "]," + std::to_string(fraction) + "),";
        }
    }
    // numpy has no percentile for an empty series, so the script prints 0.0 there, the result
    // expected of the function as well.
    script += "]:\n    print(repr(float(numpy.percentile(s, f * 100, method='linear'))) if s else '0.0')\n";
    std::istringstream oracle(python(script));
    // The script prints one line per pair, so these loops must run in the same order as those that
    // built it. Error output is merged into the same text; a traceback or a missing line makes
    // std::stod throw instead of passing unnoticed.
    for (const auto& values : series) {
        for (const double fraction : fractions) {
            std::string line;
            std::getline(oracle, line);
            EXPECT_NEAR(XELU::percentile(values, fraction), std::stod(line), 1e-12)
                << values.size() << " values at " << fraction;
        }
    }
    EXPECT_EQ(XELU::percentile({1, 2, 3, 4}, 0.5), 2.5);
    // The rank is the fraction times the count less one: 0.95 * 3 = 2.85, so the result lies 0.85
    // of the way from 3 to 4, at 3.85.
    EXPECT_NEAR(XELU::percentile({1, 2, 3, 4}, 0.95), 3.85, 1e-12);
}

TEST(ProfilerReportHelpers, TraceIntegers) {
    for (const std::uint64_t value :
         {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1234005}, std::uint64_t{18446744073709551615u}}) {
        // The leading "x" shows that the digits are appended and what was there before is kept.
        // The values include zero, inner zeros and the largest 64-bit number.
        std::string out = "x";
        XELU::appendTraceInteger(out, value);
        EXPECT_EQ(out, "x" + std::to_string(value));
    }
}

TEST(ProfilerReportHelpers, OmittedDrawEvents) {
    const TempFolder dir{"xelu_profiler_omitted"};
    // Near misses sit beside the real draw names: no final dot, a letter or a hyphen in its place,
    // and an unrelated event.
    const char* names[] = {"GPU.Draw.Legacy", "GPU.Draw.", "GPU.Draw", "GPU.DrawX", "GPU.Draw-X", "Renderer.Frame"};
    std::vector<Event> events;
    for (const char* name : names) {
        events.push_back(xelu_profiler_test::event(name));
    }
    XELU::ThreadBuffer buffer(1, "Thread", events);
    // Three copies in a second buffer show that the count runs over all buffers and over events,
    // not distinct names. The prefix "GPU.Draw." matches two events in the first buffer and three
    // here, which gives the 5 expected below.
    XELU::ThreadBuffer twice(2, "Thread", std::vector<Event>(3, events[0]));
    const std::vector<XELU::ThreadBuffer*> buffers{&buffer, &twice};
    struct Case {
        const char* label;
        Environment environment;
        std::uint64_t omitted;
    };
    const Case cases[] = {
        {"detailed", {{"XELU_PROFILE_MODE", "detailed"}, {"XELU_PROFILE_MAX_EVENTS", "1000"}}, 5},
        {"detailed keeping draw events",
         {{"XELU_PROFILE_MODE", "detailed"},
          {"XELU_PROFILE_MAX_EVENTS", "1000"},
          {"XELU_PROFILE_KEEP_DRAW_EVENTS", "1"}},
         0},
        {"passive", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case is const, so a copy receives the output path; each case gets its own folder,
        // named by its label.
        Environment environment = c.environment;
        environment["XELU_PROFILE_OUTPUT"] = (dir / c.label).string();
        const auto state = xelu_profiler_test::startState(environment);
        ASSERT_TRUE(state->configured);
        EXPECT_EQ(XELU::omittedTraceEvents(*state, buffers), c.omitted);
    }
}

std::string interpolation(const Event* event) {
    std::ostringstream out;
    XELU::writeInterpolationEvent(out, event);
    return out.str();
}

TEST(ProfilerReportHelpers, InterpolationEventDescription) {
    EXPECT_EQ(interpolation(nullptr), "null");
    Event e = xelu_profiler_test::event("Workload.Interpolation");
    e.correlation_id = 77;
    e.argument0 = 5;
    // Bit 49 alone must turn on "generated" and leave every counter and other flag at zero.
    e.argument1 = std::uint64_t{1} << 49;
    EXPECT_EQ(interpolation(&e), "{\"workload_id\":77,\"set_id\":5,\"presented\":0,\"available\":0,\"claimed\":0,"
                                 "\"queued\":0,\"count\":0,\"target_index\":0,\"skipped\":false,\"generated\":true,"
                                 "\"producer_complete\":false,\"consumer_complete\":false}");
    // The low six bytes hold 1 to 6, lowest byte first, and come out as the six counters from
    // "presented" to "target_index". Above them 0xD sets bits 48, 50 and 51 and leaves 49 clear,
    // so "generated" is the one false flag. Bit 63 is set as well and must not show in the text.
    e.argument1 = 0x000D'0605'0403'0201u | (std::uint64_t{1} << 63);
    EXPECT_EQ(interpolation(&e), "{\"workload_id\":77,\"set_id\":5,\"presented\":1,\"available\":2,\"claimed\":3,"
                                 "\"queued\":4,\"count\":5,\"target_index\":6,\"skipped\":true,\"generated\":false,"
                                 "\"producer_complete\":true,\"consumer_complete\":true}");
}

TEST(ProfilerReportHelpers, CompletionRecordFragments) {
    struct Case {
        XELU::PhaseTiming phase;
        const char* text;
    };
    // The numbers are wall start and end, then CPU start and end: 350 - 100 gives 250 and 90 - 50
    // gives 40. The CPU time is expected as null when its start is 0 and when its end lies before
    // its start, while the wall time is still written.
    const Case cases[] = {
        {{"drain_and_snapshot", 100, 350, 0, 90},
         R"({"name":"drain_and_snapshot","wall_ns":250,"caller_cpu_ns":null})"},
        {{"publish_and_size", 100, 350, 50, 40}, R"({"name":"publish_and_size","wall_ns":250,"caller_cpu_ns":null})"},
        {{"publish_and_size", 100, 350, 50, 90}, R"({"name":"publish_and_size","wall_ns":250,"caller_cpu_ns":40})"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        XELU::writePhaseTiming(out, c.phase);
        EXPECT_EQ(out.str(), c.text);
    }
    std::ostringstream out;
    XELU::writeOutputDigest(out, "trace", {12, std::string(64, 'a'), true});
    // The helper writes a bare key and object without separators, so the caller supplies the
    // comma. A default digest still yields a complete object, marked as not written.
    out << ',';
    XELU::writeOutputDigest(out, "journal", {});
    EXPECT_EQ(out.str(), "\"trace\":{\"bytes\":12,\"sha256\":\"" + std::string(64, 'a') +
                             "\",\"written\":true},\"journal\":{\"bytes\":0,\"sha256\":\"\",\"written\":false}");
}

TEST(ProfilerSummaryRecords, LookupsAndOrderings) {
    std::vector<XELU::Statistics> statistics = {
        {"Present.Wait", PerformanceCategory::Cpu, {1, 2, 3, 100}, 106},
        {"Present.Wait", PerformanceCategory::Wait, {5, 5, 5, 5}, 20},
        {"GPU.Frame", PerformanceCategory::Gpu, {9, 9, 9, 9}, 36},
    };
    // Name and category together form the key, since "Present.Wait" occurs under two categories.
    // The result points into the vector, so it holds only while the vector is not resized.
    EXPECT_EQ(XELU::findStatistics(statistics, PerformanceCategory::Wait, "Present.Wait"), &statistics[1]);
    EXPECT_EQ(XELU::findStatistics(statistics, PerformanceCategory::Gpu, "Present.Wait"), nullptr);
    EXPECT_EQ(XELU::findStatistics(statistics, PerformanceCategory::Cpu, "Present.Wai"), nullptr);
    // p95: 85.45, 5, 9; peaks: 100, 5, 9.
    std::vector<XELU::Statistics> byP95 = statistics;
    // Largest first. For the samples 1, 2, 3, 100 the rank is 2.85, so the value is 3 + 0.85 * 97
    // = 85.45. A copy is sorted because the checks below still index the original order.
    std::sort(byP95.begin(), byP95.end(), XELU::StatisticsByP95{});
    EXPECT_EQ(byP95[0].category, PerformanceCategory::Cpu);
    EXPECT_EQ(byP95[1].name, "GPU.Frame");
    EXPECT_EQ(byP95[2].category, PerformanceCategory::Wait);
    EXPECT_TRUE(XELU::StatisticsByPeak{}(statistics[0], statistics[2]));
    EXPECT_FALSE(XELU::StatisticsByPeak{}(statistics[1], statistics[2]));

    std::vector<XELU::ThreadExecutionStatistics> threads = {
        {"A", {10, 10}, {10, 10}, {0, 0}},
        {"B", {10, 10}, {2, 2}, {8, 8}},
    };
    std::vector<const XELU::ThreadExecutionStatistics*> ranked = {&threads[0], &threads[1]};
    // Both threads have the same first samples, so only the others can separate them: B has 8 in
    // its last series where A has 0. Pointers are sorted and the records themselves stay in place.
    std::sort(ranked.begin(), ranked.end(), XELU::ThreadExecutionByP95{});
    EXPECT_EQ(ranked[0]->name, "B") << "ranked by off-CPU time";

    const XELU::NameSet names = {"FrameProduction.RuntimeVI", "Present.Wait"};
    EXPECT_TRUE(XELU::hasNamePrefix(names, "FrameProduction."));
    // An empty prefix matches any name but still needs one to match, so the empty set further down
    // gives false.
    EXPECT_TRUE(XELU::hasNamePrefix(names, ""));
    EXPECT_TRUE(XELU::hasNamePrefix(names, "Present.Wait"));
    EXPECT_FALSE(XELU::hasNamePrefix(names, "Present.Waits"));
    EXPECT_FALSE(XELU::hasNamePrefix({}, ""));
    const XELU::SamplesByName samples = {{"a", {1, 2}}};
    EXPECT_EQ(XELU::samplesNamed(samples, "a"), (std::vector<double>{1, 2}));
    EXPECT_TRUE(XELU::samplesNamed(samples, "b").empty());
}

// Writes `text` to a file through a hashing output, as the report writers do.
ContentDigest writeDigested(const fs::path& path, const std::string& text) {
    jorvo::files::ExclusiveFile file(path);
    // The file, the hashing output and the stream each point to the one before. They are declared
    // in this order so that they are destroyed in reverse and none outlives its target.
    HashingOutput hashing(&file);
    std::ostream out(&hashing);
    out << text;
    // Flushing comes before the state is read, so that a late write failure still counts.
    out.flush();
    const bool streamed = out.good();
    // Closing is a separate step and not part of the condition below, so the file is closed even
    // after a failed write. Either failure clears the written flag.
    const bool closed = file.close();
    return {hashing.bytes(), hashing.hash().hex(), streamed && closed};
}

TEST(ProfilerContentDigest, AgreesWithSha256sum) {
    const TempFolder dir{"xelu_profiler_digest"};
    std::string long_text;
    // The loop is bounded by the length of the text, not by the counter, so the text ends just
    // past 300,000 bytes.
    for (int i = 0; long_text.size() < 300'000; ++i) {
        long_text += "line " + std::to_string(i) + "\n";
    }
    const std::pair<const char*, std::string> cases[] = {{"abc", "abc"}, {"empty", ""}, {"long", long_text}};
    for (const auto& [label, text] : cases) {
        SCOPED_TRACE(label);
        const fs::path path = dir / label;
        const ContentDigest digest = writeDigested(path, text);
        EXPECT_TRUE(digest.written);
        EXPECT_EQ(digest.bytes, text.size());
        EXPECT_EQ(digest.sha256, sha256sum(path));
        EXPECT_TRUE(XELU::ProfilerDetail::verifyContent(path, digest));
    }
    // The published digest of "abc" checks the hash without relying on the external tool.
    EXPECT_EQ(writeDigested(dir / "abc2", "abc").sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ProfilerContentDigest, EverySplitOfWritesGivesOneDigest) {
    const std::string text = "The quick brown fox jumps over the lazy dog, twice: the quick brown fox jumps!";
    Sha256 whole;
    whole.update(text.data(), text.size());
    const std::string expected = whole.hex();
    // Twelve characters split every way: 2^11 cut patterns, each piece
    // written as a block or character by character, starting either way.
    const std::string shortText = text.substr(0, 12);
    Sha256 shortWhole;
    shortWhole.update(shortText.data(), shortText.size());
    // Twelve characters have eleven gaps, one bit each. For example, cuts = 5 sets bits 0 and 2,
    // which cuts "The quick br" into "T", "he" and " quick br".
    for (unsigned cuts = 0; cuts < (1u << 11); ++cuts) {
        for (int startWithBlock = 0; startWithBlock < 2; ++startWithBlock) {
            std::stringbuf target;
            HashingOutput hashing(&target);
            std::ostream out(&hashing);
            bool block = startWithBlock != 0;
            std::size_t pieceStart = 0;
            for (std::size_t i = 1; i <= shortText.size(); ++i) {
                // A set bit i - 1 ends a piece after i characters, and the end of the text always
                // closes the last one. Pieces then alternate between block and character writes,
                // so every hand-over between the two paths occurs.
                if (i == shortText.size() || ((cuts >> (i - 1)) & 1) != 0) {
                    if (block) {
                        out.write(shortText.data() + pieceStart, static_cast<std::streamsize>(i - pieceStart));
                    } else {
                        for (std::size_t k = pieceStart; k < i; ++k) {
                            out.put(shortText[k]);
                        }
                    }
                    block = !block;
                    pieceStart = i;
                }
            }
            // Nothing is flushed first: the hash and the target must both be up to date after
            // every write.
            ASSERT_EQ(hashing.hash().hex(), shortWhole.hex()) << cuts;
            ASSERT_EQ(target.str(), shortText);
        }
    }
    // The long text, across block boundaries, in random pieces.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::stringbuf target;
        HashingOutput hashing(&target);
        std::ostream out(&hashing);
        std::size_t at = 0;
        while (at < text.size()) {
            // A piece has 1 to 70 bytes, cut to what is left; it is never empty, so the loop
            // always moves on.
            const std::size_t piece = std::min<std::size_t>(random() % 70 + 1, text.size() - at);
            if (random() % 2 == 0) {
                out.write(text.data() + at, static_cast<std::streamsize>(piece));
            } else {
                for (std::size_t k = 0; k < piece; ++k) {
                    out.put(text[at + k]);
                }
            }
            at += piece;
        }
        ASSERT_EQ(hashing.hash().hex(), expected);
        ASSERT_EQ(hashing.bytes(), text.size());
    }
}

TEST(ProfilerContentDigest, ATargetThatRefusesBytesHashesOnlyWhatItTook) {
    for (const bool blocks : {true, false}) {
        SCOPED_TRACE(blocks ? "blocks" : "characters");
        RefusingTarget target(5);
        HashingOutput hashing(&target);
        std::ostream out(&hashing);
        if (blocks) {
            // The second block is taken only in part, 2 of its 5 bytes. The hash must follow the
            // count the target returned, not the count offered.
            out << "abc"
                << "defgh";
        } else {
            for (const char c : std::string("abcdefgh")) {
                // The sixth character is refused and turns the stream bad; the stream itself then
                // drops the last two.
                out.put(c);
            }
        }
        EXPECT_TRUE(out.bad());
        EXPECT_EQ(target.taken, "abcde");
        Sha256 taken;
        taken.update("abcde", 5);
        EXPECT_EQ(hashing.hash().hex(), taken.hex());
        EXPECT_EQ(hashing.bytes(), 5u);
    }
}

TEST(ProfilerContentDigest, HexLeavesTheRunningHashAlone) {
    Sha256 hash;
    EXPECT_EQ(hash.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash.hex(), hash.hex());
    std::string fed;
    for (int i = 0; i < 100; ++i) {
        const std::string piece = "piece " + std::to_string(i) + ";";
        hash.update(piece.data(), piece.size());
        fed += piece;
        // The hash is read in the middle of the run, so it has to be finished on a copy of the
        // state. Finishing it in place would spoil each later update, which the comparison with a
        // one-shot digest of everything fed so far would show.
        const std::string first = hash.hex();
        ASSERT_EQ(first, hash.hex());
        ASSERT_EQ(first, jorvo::Sha256::digest({reinterpret_cast<const std::uint8_t*>(fed.data()), fed.size()}));
    }
    EXPECT_EQ(hash.length(), fed.size());
}

// Rewrites the file's first byte with the same value and moves its
// modification time on, after the first piece was read.
void touchAfterFirstPiece(const fs::path& path, std::uint64_t read) {
    // The observer acts at a single point, after 65,536 bytes. Repeating the change at later
    // pieces would add nothing.
    if (read != 65'536) {
        return;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char first = 0;
    file.get(first);
    // A file stream needs a seek between reading and writing, and this one also goes back to the
    // byte just read.
    file.seekp(0);
    file.put(first);
    // Closing writes out the buffer, which sets the modification time, so it has to come before
    // the time is moved. Five seconds stay visible even where file times are coarse.
    file.close();
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
}

TEST(ProfilerContentDigest, VerificationRefusesEveryChange) {
    const TempFolder dir{"xelu_profiler_verify"};
    // 200,000 bytes take more than one piece of 65,536, so a change made after the first piece
    // falls in the middle of the reading.
    const std::string text(200'000, 'v');
    struct Case {
        const char* label;
        // Each change receives both the path and the digest, so a case can alter the file, the
        // expectation or, through the observer, the reading itself.
        std::function<void(const fs::path&, ContentDigest&)> change;
        bool verified;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&, ContentDigest&) {}, true},
        {"one byte longer", [](const fs::path& p, ContentDigest&) { std::ofstream(p, std::ios::app) << 'x'; }, false},
        {"same size changed in place",
         [](const fs::path& p, ContentDigest&) {
             // The old time is put back at the end, so neither size nor time gives the change away
             // and only the content can. Offset 100,000 lies beyond the first piece, so reading
             // must go on past it.
             const auto time = fs::last_write_time(p);
             std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(100'000);
             file.put('w');
             file.close();
             fs::last_write_time(p, time);
         },
         false},
        {"written flag false", [](const fs::path&, ContentDigest& d) { d.written = false; }, false},
        {"missing file", [](const fs::path& p, ContentDigest&) { fs::remove(p); }, false},
        {"another digest", [](const fs::path&, ContentDigest& d) { d.sha256[0] = d.sha256[0] == '0' ? '1' : '0'; },
         false},
        {"a shorter digest text", [](const fs::path&, ContentDigest& d) { d.sha256.pop_back(); }, false},
        {"changed while read",
         [](const fs::path&, ContentDigest&) { XELU::ProfilerDetail::setVerifyPieceObserver(&touchAfterFirstPiece); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / "report.json";
        // Each case begins with a new file, whatever the one before appended, changed or removed.
        fs::remove(path);
        ContentDigest digest = writeDigested(path, text);
        c.change(path, digest);
        EXPECT_EQ(XELU::ProfilerDetail::verifyContent(path, digest), c.verified);
        // The observer outlives the case that set it. Without this reset it would also run in
        // later verifications and could make an unchanged file fail.
        XELU::ProfilerDetail::setVerifyPieceObserver(nullptr);
    }
    // A file without content is valid: zero bytes together with a set written flag must verify.
    const fs::path empty = dir / "empty.json";
    const ContentDigest emptyDigest = writeDigested(empty, "");
    EXPECT_EQ(emptyDigest.bytes, 0u);
    EXPECT_TRUE(XELU::ProfilerDetail::verifyContent(empty, emptyDigest));
}

} // namespace
