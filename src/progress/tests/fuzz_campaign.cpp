// Fuzz target: the campaign profile file as the saves folder holds it, also
// as its backup, read by the store, which then saves a new payload and
// bonuses: every save is written and comes back on the next start (a save
// refused or lost ends the run). Seeded by the independent tool with an
// ordinary profile and one of the largest generation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "jorvo/progress/campaign.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo/files/file_backup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace jorvo::campaign;
    const jorvo_test::TempFolder folder("fuzz-campaign");
    const std::span<const uint8_t> bytes(data, size);
    jorvo_test::write_bytes(folder / "campaign.profile", bytes);
    jorvo_test::write_bytes(jorvo::files::with_suffix(folder / "campaign.profile", ".bak"), bytes);

    Payload payload{};
    for (std::size_t i = 0; i < payload.size(); i++) {
        payload[i] = static_cast<std::uint8_t>(i * 7 + size);
    }
    Store store(folder.path());
    store.initialize(std::nullopt);
    if (!store.commit(payload) || !store.set_selected_bonuses(size)) {
        std::abort();
    }
    Store again(folder.path());
    again.initialize(std::nullopt);
    if (!again.profile() || again.profile()->selected_bonuses != size ||
        !std::equal(payload.begin() + 2, payload.end(), again.profile()->payload.begin() + 2)) {
        std::abort();
    }
    return 0;
}
