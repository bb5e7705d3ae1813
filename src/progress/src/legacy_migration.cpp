// The game's old campaign save: a 512-byte note on a controller pak, which
// the store adopts as its first profile when no profile file exists yet.
// Discovery only reads the pak images, through private pak objects.
#include <cstdio>
#include <system_error>

#include "campaign_runtime.hpp"
#include "jorvo/progress/controller_pak.hpp"
#include "pak_runtime.hpp"

namespace jorvo::campaign::detail {

namespace {

namespace fs = std::filesystem;

// The identity under which the supported game creates its campaign note.
constexpr std::uint16_t note_company_code = JORVO_CAMPAIGN_COMPANY_CODE;
constexpr std::uint32_t note_game_code = JORVO_CAMPAIGN_GAME_CODE;

struct Candidate {
    Profile profile;
    fs::file_time_type modified;
    std::size_t port = 0;
    std::size_t entry = 0;
};

} // namespace

std::optional<Profile> discover_legacy(const fs::path& config_folder) {
    const fs::path folder = pfs_runtime::detail::pak_folder(config_folder);
    std::optional<Candidate> chosen;
    std::size_t candidates = 0;
    for (int port = 0; port < pfs_runtime::detail::channel_count; ++port) {
        const fs::path image = pfs_runtime::detail::image_path(folder, port);
        std::error_code error;
        if (!fs::is_regular_file(image, error)) {
            continue;
        }
        ControllerPak pak(image, static_cast<std::uint32_t>(port + 1));
        if (pak.load_existing_read_only() != pak_result::ok) {
            continue;
        }
        fs::file_time_type modified = fs::last_write_time(image, error);
        if (error) {
            modified = fs::file_time_type::min();
        }
        for (int entry = 0; entry < pak_max_files; ++entry) {
            PakFileState state;
            if (pak.file_state(entry, state) != pak_result::ok || state.company_code != note_company_code ||
                state.game_code != note_game_code || state.file_size != payload_size) {
                continue;
            }
            Payload payload{};
            if (pak.read_write(entry, false, 0, payload) != pak_result::ok || !validate_legacy_payload(payload)) {
                continue;
            }
            ++candidates;
            if (!chosen || modified > chosen->modified) {
                chosen = Candidate{Profile{1, 0, payload}, modified, static_cast<std::size_t>(port),
                                   static_cast<std::size_t>(entry)};
            }
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    if (candidates >= 2) {
        std::fprintf(stderr, "JORVO_PROFILE migration_candidates=%zu selected_port=%zu selected_entry=%zu\n",
                     candidates, chosen->port + 1, chosen->entry);
    }
    return chosen->profile;
}

} // namespace jorvo::campaign::detail
