// Several threads specialise modules at once, sharing the parsed shaders
// read-only, as the shader compilation threads do.
#include <morsk/morsk.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "spirv_test_support.hpp"

namespace {

// One specialisation together with the bytes a single-threaded run gave for it. The jobs are
// complete before the first thread starts and are only read after that, so they need no lock.
struct Job {
    std::size_t shader;
    std::vector<morsk::SpecConstant> constants;
    std::vector<std::uint8_t> expected;
};

TEST(MorskConcurrency, ThreadsShareParsedShadersAndGetTheSingleThreadedResult) {
    const char* fixtures[] = {"select_if",     "switch_cases", "fold_arith", "division", "switch_after_dead_use",
                              "loop_variable", "raster_like",  "large_pixel"};
    // Declared before the shaders, so it is destroyed after them: parsed shaders point into these
    // words.
    std::vector<morsk_test::Words> modules;
    std::vector<std::unique_ptr<morsk::Shader>> shaders;
    for (const char* fixture : fixtures) {
        modules.push_back(morsk_test::loadFixture(fixture));
    }
    for (const morsk_test::Words& module : modules) {
        shaders.push_back(std::make_unique<morsk::Shader>());
        ASSERT_TRUE(shaders.back()->parse(module.data(), module.size() * 4));
    }

    std::vector<Job> jobs;
    for (std::size_t shader = 0; shader < shaders.size(); shader++) {
        for (std::uint32_t value : {0u, 1u, 2u, 3u, 13u, 0x1300u, 0xFFFFFFFFu}) {
            Job job;
            job.shader = shader;
            // Ids 0 to 4 get neighbouring values, and the unsigned sum may wrap: 0xFFFFFFFF gives
            // 0xFFFFFFFF, 0, 1, 2 and 3.
            for (std::uint32_t specId = 0; specId < 5; specId++) {
                job.constants.push_back(morsk::SpecConstant{specId, {value + specId}});
            }
            ASSERT_TRUE(morsk::Optimizer::run(*shaders[shader], job.constants.data(),
                                              static_cast<std::uint32_t>(job.constants.size()), job.expected,
                                              morsk::Options{}));
            jobs.push_back(std::move(job));
        }
    }

    constexpr int ThreadCount = 6;
    constexpr int Rounds = 20;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; t++) {
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> output; // reused, as a compilation thread does
            for (int round = 0; round < Rounds; round++) {
                for (std::size_t k = 0; k < jobs.size(); k++) {
                    // There are seven jobs per shader, so a step of 7 goes to the next shader with
                    // the same value, and each round shifts that value by one. Any seven
                    // consecutive rounds take a thread through all 56 jobs. The term with t
                    // spreads the starts: in round 0, thread 1 begins at job 5 and thread 2 at job
                    // 10.
                    const Job& job =
                        jobs[(k * 7 + static_cast<std::size_t>(t) * 5 + static_cast<std::size_t>(round)) % jobs.size()];
                    const bool succeeded = morsk::Optimizer::run(*shaders[job.shader], job.constants.data(),
                                                                 static_cast<std::uint32_t>(job.constants.size()),
                                                                 output, morsk::Options{});
                    // The whole buffer is compared, so bytes left over from the previous job would
                    // count as a mismatch too.
                    if (!succeeded || output != job.expected) {
                        mismatches++;
                    }
                }
            }
        });
    }
    // The threads hold references to the locals above, so they must end before the count is read
    // and the test returns.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
