/*
 * Packs the campaign session and the controller paks into one byte stream for a save state, and
 * restores them from it. Restoring has two stages: the prepare functions parse and check the
 * stream and build replacements, throwing on bad data, and the owner they return puts those in
 * place on commit. Live session values and paks therefore stay as they are until the whole stream
 * has been accepted. Readers must take the fields in exactly the order the capture functions write
 * them. The campaign lock and the pak lock are taken one after the other, never together.
 */
#include "jorvo/progress/storage_state.hpp"

#include <array>
#include <optional>
#include <stdexcept>

#include "campaign_runtime.hpp"
#include "jorvo/state/codec.hpp"
#include "pak_runtime.hpp"

namespace jorvo::state {

namespace {

// A different number is refused, not converted, so a change to the field order or types needs a
// new one.
constexpr std::uint32_t storage_schema = 1;
constexpr std::uint32_t session_schema = 1;
// The limit given to the reader for the nested session blob. It must stay above the largest output
// of capture_profile_session, or a fresh state could not be read back.
constexpr std::size_t max_session_size = 4096;

using campaign::Payload;
using campaign::Profile;
using pfs_runtime::detail::channel_count;
using PakSlots = std::array<std::unique_ptr<ControllerPak>, channel_count>;

} // namespace

// Holds the campaign lock throughout, so the profile and the runtime's flags come from the same
// moment.
std::vector<std::uint8_t> capture_profile_session() {
    auto& runtime = campaign::detail::runtime();
    std::lock_guard lock(runtime.mutex);
    if (!runtime.store) {
        throw std::runtime_error("Campaign profile is unavailable");
    }
    // A state is never taken while the profile file lags behind memory.
    if (!runtime.store->flush()) {
        throw std::runtime_error("Campaign profile has an unfinished write");
    }
    // A reference into the store, valid here because the lock is still held.
    const std::optional<Profile>& profile = runtime.store->profile();
    Writer writer;
    writer.u32(session_schema);
    writer.scalar(profile.has_value());
    writer.scalar(runtime.installed);
    writer.scalar(runtime.apply_pending);
    writer.scalar(campaign::detail::level_completion_pending);
    // The has_value flag written above tells the reader whether these three fields follow.
    if (profile) {
        writer.u64(profile->generation);
        writer.u64(profile->selected_bonuses);
        writer.blob(profile->payload);
    }
    return writer.bytes();
}

// Works on local copies only; the live store is changed when the returned owner commits.
std::unique_ptr<PreparedOwner> prepare_profile_session(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    if (reader.u32() != session_schema) {
        throw std::runtime_error("Invalid campaign state schema");
    }
    const bool has_profile = reader.scalar<bool>();
    const bool installed = reader.scalar<bool>();
    const bool apply_pending = reader.scalar<bool>();
    const bool latch = reader.scalar<bool>();
    std::optional<Profile> profile;
    if (has_profile) {
        Profile read;
        read.generation = reader.u64();
        read.selected_bonuses = reader.u64();
        const std::span<const std::uint8_t> bytes = reader.blob(campaign::payload_size);
        // The size must match exactly before the copy below, which fills a fixed-size array.
        // Generation 0 is not accepted for a stored profile.
        if (read.generation == 0 || bytes.size() != campaign::payload_size ||
            !campaign::validate_legacy_payload(bytes)) {
            throw std::runtime_error("Invalid campaign profile state");
        }
        std::copy(bytes.begin(), bytes.end(), read.payload.begin());
        profile = read;
    } else if (installed) {
        throw std::runtime_error("Installed campaign state has no profile");
    }
    reader.finish();

    std::optional<Payload> defaults;
    {
        auto& runtime = campaign::detail::runtime();
        std::lock_guard lock(runtime.mutex);
        if (!runtime.store) {
            throw std::runtime_error("Campaign profile is unavailable");
        }
        // Copied so that the lock can be released before the profile is adjusted below.
        defaults = runtime.fresh_payload;
    }
    // Changes only the local profile. When options were filled in, the payload no longer matches
    // its checksum, so that is computed again.
    if (profile && defaults && campaign::detail::restore_uninitialized_player_options(profile->payload, *defaults)) {
        campaign::update_legacy_checksum(profile->payload);
    }

    // The values are captured by copy, so the owner does not need the input bytes to stay alive
    // until commit.
    return make_owner_commit([profile, installed, apply_pending, latch] {
        auto& runtime = campaign::detail::runtime();
        {
            std::lock_guard lock(runtime.mutex);
            // Checked again because the lock was released after the check during preparation.
            if (runtime.store) {
                runtime.store->adopt(profile);
            }
            runtime.installed = installed;
            runtime.apply_pending = apply_pending;
        }
        campaign::detail::level_completion_pending = latch;
    });
}

std::vector<std::uint8_t> capture_storage(std::uint8_t*) {
    Writer writer;
    writer.u32(storage_schema);
    // Runs before the pak lock is taken: it locks the campaign store itself, and the two locks
    // must not overlap.
    writer.blob(capture_profile_session());
    auto& paks = pfs_runtime::detail::pak_runtime();
    std::lock_guard lock(paks.mutex);
    // Channels are written in order without a number, so a channel's place in the stream
    // identifies it. An unused one takes just a false flag.
    for (const auto& pak : paks.paks) {
        writer.scalar(pak != nullptr);
        if (pak) {
            writer.scalar(pak->loaded());
            writer.blob(pak->image());
        }
    }
    return writer.bytes();
}

std::unique_ptr<PreparedOwner> prepare_storage(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    if (reader.u32() != storage_schema) {
        throw std::runtime_error("Invalid storage state schema");
    }
    std::unique_ptr<PreparedOwner> session = prepare_profile_session(reader.blob(max_session_size));

    // Channels without a pak in the state stay null. Commit puts that null in the table, so a pak
    // opened since then is dropped and loaded afresh on next use.
    PakSlots prepared;
    {
        auto& paks = pfs_runtime::detail::pak_runtime();
        // Needed for pak_directory below; the pak table itself is not touched at this stage.
        std::lock_guard lock(paks.mutex);
        for (int channel = 0; channel < channel_count; ++channel) {
            if (!reader.scalar<bool>()) {
                continue;
            }
            ControllerPak::SessionState state;
            state.loaded = reader.scalar<bool>();
            const std::span<const std::uint8_t> image = reader.blob(pak_image_size);
            // The reader's argument is an upper limit, so a shorter image has to be refused here.
            if (image.size() != pak_image_size) {
                throw std::runtime_error("Invalid controller-pak state size");
            }
            state.image.assign(image.begin(), image.end());
            auto pak = std::make_unique<ControllerPak>(
                pfs_runtime::detail::image_path(pfs_runtime::detail::pak_directory(), channel),
                static_cast<std::uint32_t>(channel + 1));
            pak->prepare_session(state);
            prepared[static_cast<std::size_t>(channel)] = std::move(pak);
        }
    }
    reader.finish();

    // The lambda owns the nested session and the new paks, and is mutable because commit swaps the
    // old paks into `prepared`.
    return make_owner_commit([session = std::move(session), prepared = std::move(prepared)]() mutable {
        // The session takes and releases the campaign lock inside its own commit, before the pak
        // lock is taken.
        session->commit();
        auto& paks = pfs_runtime::detail::pak_runtime();
        std::lock_guard lock(paks.mutex);
        for (std::size_t channel = 0; channel < prepared.size(); ++channel) {
            // The replaced paks are destroyed with the prepared owner; their
            // changes are all on disk already.
            std::swap(prepared[channel], paks.paks[channel]);
        }
    });
}

} // namespace jorvo::state
