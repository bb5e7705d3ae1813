// The audio output's converter and its mirror of SDL's hidden state, with
// SDL itself as the oracle: a stream rebuilt from what the mirror saved
// converts every continuation exactly as the stream it was saved from.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/audio/state_stream.hpp"

namespace {

using jorvo::audio::StateStream;
using Samples = std::vector<std::int16_t>;

// A tone with some noise: every sample differs from its neighbours, so that
// a shift or a lost sample shows in the output.
Samples signal(std::size_t count, std::uint32_t seed) {
    Samples s(count);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < count; i++) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<std::int16_t>(static_cast<int>((i * 97) % 20000) - 10000 + static_cast<int>(x >> 24));
    }
    return s;
}

Samples taken(StateStream& stream) {
    Samples out;
    stream.take(out);
    return out;
}

// The stream a save state rebuilds from a saved history and staging.
std::unique_ptr<StateStream> rebuilt(std::uint32_t in, std::uint32_t out, const Samples& history,
                                     const Samples& staging) {
    auto stream = std::make_unique<StateStream>(in, out);
    stream->put(history);
    taken(*stream);
    stream->put(staging);
    return stream;
}

class Sdl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }
};

struct Rates {
    const char* label;
    std::uint32_t in;
    std::uint32_t out;
    std::uint64_t padding;
};

const Rates rate_pairs[] = {
    {"32,000 to 48,000 Hz", 32'000, 48'000, 1'024},
    {"48,000 to 44,100 Hz", 48'000, 44'100, 1'116},
    {"equal rates", 48'000, 48'000, 0},
};

// Chunks that leave the staging empty, partly and nearly full, and the
// history short, full and overrun, in turn.
const std::size_t chunk_sizes[] = {2, 500, 524, 5'000, 1'022, 2'046, 1'024, 6, 3'000, 1'114, 4, 2'232, 900};

TEST_F(Sdl, AStreamRebuiltFromItsSavedStateConvertsEveryContinuationAlike) {
    for (const Rates& r : rate_pairs) {
        SCOPED_TRACE(r.label);
        // Saved after each prefix of the chunks, the state goes on in the
        // saved stream and in the rebuilt one alike.
        for (std::size_t saved_after = 0; saved_after <= std::size(chunk_sizes); saved_after++) {
            SCOPED_TRACE("saved after " + std::to_string(saved_after) + " chunks");
            StateStream a(r.in, r.out);
            ASSERT_EQ(a.padding(), r.padding);
            for (std::size_t i = 0; i < saved_after; i++) {
                a.put(signal(chunk_sizes[i], static_cast<std::uint32_t>(i + 1)));
                taken(a);
            }
            ASSERT_LE(a.history().size(), 2 * a.padding());
            ASSERT_LT(a.staging().size(), std::max<std::uint64_t>(a.padding(), 1));

            std::unique_ptr<StateStream> b = rebuilt(r.in, r.out, a.history(), a.staging());
            EXPECT_EQ(SDL_AudioStreamAvailable(b->converter()), 0);
            EXPECT_EQ(b->history(), a.history());
            EXPECT_EQ(b->staging(), a.staging());
            for (const std::size_t next : {1'000u, 2u, 4'000u, 1'116u, 6u}) {
                const Samples more = signal(next, 1000 + static_cast<std::uint32_t>(next));
                a.put(more);
                b->put(more);
                ASSERT_EQ(taken(*b), taken(a)) << "after a continuation of " << next;
            }
            Samples end_a, end_b;
            a.finish(end_a);
            b->finish(end_b);
            EXPECT_EQ(end_b, end_a);
        }
    }
}

TEST_F(Sdl, TheMirrorFollowsTheStagingBufferAndTheResamplersHistory) {
    StateStream up(32'000, 48'000);
    ASSERT_EQ(up.padding(), 1'024u);
    const Samples first = signal(500, 1);
    const Samples second = signal(524, 2);
    up.put(first);
    EXPECT_EQ(up.staging(), first);
    EXPECT_TRUE(up.history().empty());
    up.put(second);
    Samples both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(up.staging().empty());
    EXPECT_EQ(up.history(), both);

    StateStream direct(32'000, 48'000);
    const Samples long_input = signal(5'000, 3);
    direct.put(long_input);
    EXPECT_TRUE(direct.staging().empty());
    EXPECT_EQ(direct.history(), Samples(long_input.end() - 2'048, long_input.end()));

    // An odd count feeds nothing.
    const Samples odd = signal(3, 4);
    EXPECT_THROW(
        {
            try {
                up.put(odd);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid stereo audio input extent");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(up.history(), both);
    EXPECT_TRUE(up.staging().empty());

    StateStream same(44'100, 44'100);
    same.put(long_input);
    EXPECT_TRUE(same.history().empty());
    EXPECT_TRUE(same.staging().empty());
}

TEST_F(Sdl, FinishDrainsThePendingInputAndLeavesAFreshStream) {
    // Nothing pending: exactly what the stream offers already.
    StateStream same(48'000, 48'000);
    const Samples input = signal(100, 5);
    same.put(input);
    Samples out;
    same.finish(out);
    EXPECT_EQ(out, input);

    for (const Rates& r : rate_pairs) {
        SCOPED_TRACE(r.label);
        // The drain gives the output of every input frame: the stream's
        // frames at the output rate, within a frame of rounding.
        StateStream used(r.in, r.out);
        const Samples all = signal(7'000, 6);
        used.put(all);
        Samples first_part, rest;
        used.take(first_part);
        used.finish(rest);
        const double frames = 3'500.0 * r.out / r.in;
        EXPECT_NEAR(static_cast<double>(first_part.size() + rest.size()) / 2, frames, 1.0);
        EXPECT_TRUE(used.history().empty());
        EXPECT_TRUE(used.staging().empty());

        // Afterwards a put behaves as on a fresh stream.
        StateStream fresh(r.in, r.out);
        const Samples next = signal(3'000, 7);
        used.put(next);
        fresh.put(next);
        EXPECT_EQ(taken(used), taken(fresh));
        EXPECT_EQ(used.history(), fresh.history());
        EXPECT_EQ(used.staging(), fresh.staging());
    }
}

} // namespace
