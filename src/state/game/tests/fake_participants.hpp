// Participants of a save-state transaction that write down each step they
// are asked for and refuse at one step of the test's choice. Section k of
// what they capture, and of the file they read, is k bytes of value k; a
// step given a section writes down its number ("prepare events s5"), and a
// step given the RDRAM image that goes live with it adds "next" when that is
// the prepared image (every byte prepared_fill) rather than the live one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "jorvo/state/game/save_state_transaction.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state::test {

// next() looks for this value at the first and last byte only, so a test's live RDRAM must not
// hold it at both ends.
inline constexpr std::uint8_t prepared_fill = 0xAB;

// Length and value are the same number, so a section that was swapped or cut can be told from its
// bytes: section 3 is {3, 3, 3}. This holds up to 255, where a byte ends.
inline std::vector<std::uint8_t> section_payload(std::size_t number) {
    return std::vector<std::uint8_t>(number, static_cast<std::uint8_t>(number));
}

// A decoded file whose sections are section_payload(1) to (10).
inline Image fake_image() {
    Image image;
    for (std::size_t k = 0; k < section_count; ++k) {
        // Numbers start at 1 while the index starts at 0, so no section is empty: index 0 holds
        // one byte of 1, index 9 ten bytes of 10.
        image.sections[k] = section_payload(k + 1);
    }
    return image;
}

// Lets run_transaction() be checked by the order of its calls. The steps that may refuse go
// through step(), which records the label before it throws; the noexcept ones write to calls
// directly, because a throw from them would end the program.
class FakeParticipants final : public detail::Participants {
public:
    std::vector<std::string> calls;
    std::string fail_at; // the step that throws "Fake refusal at <step>"
    // Reads the slot file for real instead of returning fake_image().
    bool read_for_real = false;
    // What write_file() answers, so a test can have a save end with a warning or without
    // durability.
    files::AtomicWriteResult write_result{true, ""};
    // The image of the last write that was not refused; write_file() sets it only after step() has
    // returned.
    Image written;

    // Static, so a test can form the expected message without having the object that threw it.
    static std::string refusal(const std::string& step) { return "Fake refusal at " + step; }

    Image read_file(const std::filesystem::path& path) override {
        step("read file");
        return read_for_real ? state::read_file(path) : fake_image();
    }
    // A refused pause still appears in calls, but without a matching resume, since HeldPauses
    // never counted it.
    void pause(detail::Pause pause, std::uint8_t*) override { step("pause " + name(pause)); }
    void resume(detail::Pause pause) noexcept override { calls.push_back("resume " + name(pause)); }
    void retire_audio_dma() override { step("retire audio DMA"); }
    // Calls body on the caller's own thread, so the order of calls is fixed and a refusal inside
    // body passes straight out through run_transaction(). When this step itself refuses, body
    // never starts and no "discard prepared" is recorded.
    void run_on_renderer(void (*body)(void*), void* data) override {
        step("run on renderer");
        body(data);
    }
    void take_thread_bindings() override { step("thread bindings"); }

    std::vector<std::uint8_t> capture_events(std::span<const std::uint8_t>) override {
        return captured("capture events", 5);
    }
    MemoryState capture_memory(std::span<const std::uint8_t>, const RootStates&) override {
        step("capture memory");
        return {section_payload(1), section_payload(2)};
    }
    std::vector<std::uint8_t> capture_overlays() override { return captured("capture overlays", 3); }
    std::vector<std::uint8_t> capture_timers() override { return captured("capture timers", 4); }
    std::vector<std::uint8_t> capture_audio() override { return captured("capture audio", 6); }
    std::vector<std::uint8_t> capture_renderer() override { return captured("capture renderer", 7); }
    const GameState& captured_game_state() override {
        step("game sidecars");
        return sidecars_;
    }
    std::vector<std::uint8_t> capture_save_media() override { return captured("capture save media", 10); }
    files::AtomicWriteResult write_file(const std::filesystem::path&, const Image& image) override {
        step("write file");
        written = image;
        return write_result;
    }

    PreparedMemory prepare_memory(const MemoryState& saved, std::span<const std::uint8_t>,
                                  const RootStates& roots) override {
        step("prepare memory" + given(saved.rdram) + given(saved.threads));
        // Full size, because restore_body() throws on any other.
        PreparedMemory prepared{std::vector<std::uint8_t>(tolvak::rdram_size, prepared_fill), roots};
        // A mark that stage_restore_roots() looks for: it shows that the transaction staged the
        // roots that came out of prepare_memory() and not those it was called with.
        prepared.roots[0].gpr[23] = 0x5EED;
        return prepared;
    }
    void prepare_events(std::span<const std::uint8_t> section, std::span<const std::uint8_t> rdram) override {
        step("prepare events" + given(section) + next(rdram));
    }
    void prepare_overlays(std::span<const std::uint8_t> section) override { step("prepare overlays" + given(section)); }
    void prepare_timers(std::span<const std::uint8_t> section, std::span<const std::uint8_t> rdram) override {
        step("prepare timers" + given(section) + next(rdram));
    }
    void prepare_audio(std::span<const std::uint8_t> section) override { step("prepare audio" + given(section)); }
    void prepare_save_media(std::span<const std::uint8_t> section) override {
        step("prepare save media" + given(section));
    }
    void stage_restore_roots(const RootStates& roots) override {
        step(std::string("stage roots") + (roots[0].gpr[23] == 0x5EED ? " prepared" : ""));
    }
    void stage_restore_game(std::uint8_t*, const GameState& game) override {
        step("stage game" + given(game.enhancements) + given(game.modernization));
    }
    void prepare_renderer(const std::vector<std::uint8_t>& section) override {
        step("prepare renderer" + given(section));
    }

    void commit_overlays() noexcept override { calls.push_back("commit overlays"); }
    void commit_messages() noexcept override { calls.push_back("commit messages"); }
    void commit_video() noexcept override { calls.push_back("commit video"); }
    void commit_save_media() noexcept override { calls.push_back("commit save media"); }
    void commit_audio() noexcept override { calls.push_back("commit audio"); }
    void commit_timers() noexcept override { calls.push_back("commit timers"); }
    void commit_renderer() noexcept override { calls.push_back("commit renderer"); }
    void discard_prepared() noexcept override { calls.push_back("discard prepared"); }

private:
    static std::string name(detail::Pause pause) {
        switch (pause) {
        case detail::Pause::video: return "video";
        case detail::Pause::timers: return "timers";
        case detail::Pause::audio: return "audio";
        case detail::Pause::save_media: return "save media";
        }
        return "?";
    }
    // Reads the number from the first byte and checks it against the length. Seven bytes of 7 give
    // " s7"; the same section cut to three bytes gives " s7(3 bytes)". An empty section is
    // answered first, since front() needs an element.
    static std::string given(std::span<const std::uint8_t> section) {
        if (section.empty()) {
            return " (empty)";
        }
        std::string text = " s" + std::to_string(section.front());
        if (section.size() != section.front()) {
            text += "(" + std::to_string(section.size()) + " bytes)";
        }
        return text;
    }
    static std::string next(std::span<const std::uint8_t> rdram) {
        // The size is compared first, so front() and back() are not reached on an empty span.
        return rdram.size() == tolvak::rdram_size && rdram.front() == prepared_fill && rdram.back() == prepared_fill
                   ? " next"
                   : "";
    }
    // Refuses at the step fail_at names, whatever the step was given.
    void step(const std::string& label) {
        calls.push_back(label);
        // fail_at must match the start of the label and end at a space or at the label's end.
        // "prepare events" thus refuses "prepare events s5 next", "prepare eve" refuses nothing,
        // and plain "prepare" refuses the first prepare step reached. An empty fail_at lets all
        // steps through.
        if (!fail_at.empty() && label.rfind(fail_at, 0) == 0 &&
            (label.size() == fail_at.size() || label[fail_at.size()] == ' ')) {
            throw std::runtime_error(refusal(fail_at));
        }
    }
    std::vector<std::uint8_t> captured(const char* label, std::size_t section) {
        step(label);
        return section_payload(section);
    }

    // Kept as a member because captured_game_state() returns a reference, which has to stay valid
    // after the call.
    GameState sidecars_{section_payload(8), section_payload(9)};
};

} // namespace jorvo::state::test
