// Mod code handles on native libraries, the native libraries a manifest
// lists, and the patching of host functions that mods replace.
#include <N64Tolvak/context.hpp>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "libtolvak/game.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/mods/code_handles.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/overlays.hpp"
#include "native_fixtures.hpp"

namespace {

using namespace mod_test;
namespace mods = tolvak::mods;
using mods::CodeModLoadError;

// The offline fixture's functions as a symbol file describes them: thirteen
// without a name, then the named ones, in two sections.
N64Tolvak::Context offline_context() {
    // The order of the pushes fixes each function's index: the unnamed ones take 0 to 12 and the
    // named ones follow from 13, in the order of the list. Section 0 is left for a test to fill
    // with call sites.
    N64Tolvak::Context context;
    context.sections.resize(2);
    for (int i = 0; i < 13; ++i) {
        context.functions.push_back(N64Tolvak::Function{});
    }
    for (const char* name :
         {"mod_imports", "mod_section", "mod_raise", "mod_callback", "mod_replacement", "mod_call_game"}) {
        N64Tolvak::Function function;
        function.name = name;
        context.functions.push_back(function);
    }
    return context;
}
// Positions in offline_context: 13 plus the place in its list of names. Index 17, mod_replacement,
// has no constant here. Adding or moving a name there means changing these too.
constexpr std::size_t fn_imports = 13, fn_section = 14, fn_raise = 15, fn_callback = 16, fn_call_game = 18;

// Runs one function of the handle on a zeroed context, with a0 set, and returns the context so
// that v0 can be read from r2. Guest memory is null, so it suits only functions that do not touch
// it. std::get throws if the handle gives something other than a native function.
tolvak_context call(mods::ModCodeHandle& handle, std::size_t index, gpr a0 = 0) {
    tolvak_context ctx{};
    ctx.r4 = a0;
    std::get<tolvak_func_t>(handle.get_function_handle(index))(nullptr, &ctx);
    return ctx;
}

void host_import(std::uint8_t*, tolvak_context* ctx) { ctx->r2 = 0x5EED; }
void game_function(std::uint8_t*, tolvak_context* ctx) { ctx->r2 = 0x6A3E; }

// Events are registered with the runtime, not with a handle, so they outlast the handles local to
// a test body. The reset keeps a callback from one test's library out of the next test.
class CodeHandles : public ::testing::Test {
protected:
    void TearDown() override { mods::reset_events(); }
    jorvo_test::TempFolder temp{"jorvo_code_handles"};
    fs::path dir = fs::canonical(temp.path());
};

TEST_F(CodeHandles, LibraryHandlesBindWhatTheLibraryHas) {
    struct Case {
        const char* name;
        const char* library;
        // Whether the handle is good and which version it reports are separate answers: a library
        // of version 2, or one without a version, is still good here, and validate_api_version is
        // what turns it down. A missing section_addresses or function makes the handle bad.
        bool good;
        std::uint32_t version;
    };
    const Case cases[] = {
        {"complete", "offline_mod", true, 1},
        {"without section_addresses", "offline_mod_no_section_addresses", false, 1},
        {"without mod_func_12", "offline_mod_no_func_12", false, 1},
        {"version 2", "offline_mod_version_2", true, 2},
        {"without a version", "offline_mod_no_version", true, mods::no_api_version},
    };
    const N64Tolvak::Context context = offline_context();
    for (const Case& c : cases) {
        const fs::path library = build_library(dir / (std::string(c.name) + ".so"), c.library);
        mods::DynamicLibraryCodeHandle handle{library, context, mods::runtime_code_inputs()};
        EXPECT_EQ(handle.good(), c.good) << c.name;
        // A handle can be bad although its library opened, as when mod_func_12 is missing, and the
        // version is still checked then. It is not asked of a library that did not open.
        if (handle.library->good()) {
            EXPECT_EQ(handle.get_api_version(), c.version) << c.name;
        }
    }
    // A missing file is reported through good(), not by an exception from the constructor.
    mods::DynamicLibraryCodeHandle missing{dir / "missing.so", context, mods::runtime_code_inputs()};
    EXPECT_FALSE(missing.good());
}

TEST_F(CodeHandles, ALibraryHandleRunsTheModsCodeOnTheHostsServices) {
    const fs::path library = build_library(dir / "x.offline.so", "offline_mod");
    N64Tolvak::Context context = offline_context();
    // One call site into the game: section 0, offset 0x40.
    N64Tolvak::Reloc call_site;
    call_site.type = N64Tolvak::R_MIPS_26;
    // Marks the target as lying in the game, not in the mod, so populate_reference_symbols has to
    // find it by section and offset among the registered game sections.
    call_site.is_reference = true;
    call_site.target_section = 0;
    call_site.target_section_offset = 0x40;
    context.sections[0].relocs = {call_site};
    mods::ModCodeHandleInputs inputs = mods::runtime_code_inputs();
    // Shifts the mod's own event numbers into the runtime's: its event 0 becomes event 3.
    inputs.base_event_index = 3;
    mods::DynamicLibraryCodeHandle handle{library, context, inputs};
    ASSERT_TRUE(handle.good());

    EXPECT_EQ(call(handle, 12).r2, 12u) << "an unnamed function is found as mod_func_12";
    EXPECT_EQ(handle.get_base_event_index(), 3u);
    // The import slot has to be filled before fn_imports runs, since the library calls through it.
    handle.set_imported_function(0, &host_import);
    EXPECT_EQ(call(handle, fn_imports).r2, 0x5EEDu);
    // As a signed 32-bit value 0x81000440 is negative, so widening it to a 64-bit register fills
    // the upper half with ones, which is what the next check expects.
    handle.set_local_section_address(1, static_cast<std::int32_t>(0x81000440u));
    EXPECT_EQ(call(handle, fn_section).r2, 0xFFFFFFFF81000440ull);

    // The event goes through the host's trigger at the mod's base index.
    mods::setup_events(4);
    // Index 3 is the base index plus the mod's event 0, and the last of the four set up above. A
    // wrong base would miss this callback.
    mods::register_event_callback(3, 0, handle.get_function_handle(fn_callback));
    // The counter is a variable inside the library, read through its symbol, so it shows directly
    // how often the callback ran.
    auto* count = static_cast<int*>(handle.library->get_symbol("callback_count"));
    // Unlike the calls made through call(), raising the event needs real guest memory, because the
    // callback stores a word at 0x81000000.
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    tolvak_context ctx{};
    std::get<tolvak_func_t>(handle.get_function_handle(fn_raise))(memory.rdram(), &ctx);
    EXPECT_EQ(*count, 1);
    EXPECT_EQ(ctx.r2, 9u) << "the callback's a0 did not come back";
    EXPECT_EQ(tolvak::read_u32(memory.rdram(), 0x81000000u), 7u) << "the callback saw the raiser's a0";

    // No game section: the call site's function is not there.
    std::string error_param;
    EXPECT_EQ(handle.populate_reference_symbols(context, error_param), CodeModLoadError::InvalidReferenceSymbol);
    EXPECT_EQ(error_param, "section: 0 func offset: 0x40");

    // A game with that function.
    FuncEntry funcs[] = {{&game_function, 0x40, 0x20}};
    SectionTableEntry sections[] = {{0x1000, 0x80000400, 0x100, funcs, 1, nullptr, 0, 0}};
    int overlays[] = {0};
    tolvak::overlays::register_overlays({sections, 1, 1}, {overlays, 1});
    tolvak::overlays::init_overlays();
    // The failed attempt left its text in error_param, and the next check wants to print only what
    // the second attempt says.
    error_param.clear();
    EXPECT_EQ(handle.populate_reference_symbols(context, error_param), CodeModLoadError::Good) << error_param;
    EXPECT_EQ(call(handle, fn_call_game).r2, 0x6A3Eu);
    // The tables registered above are local arrays. Registering empty ones drops the runtime's
    // view of them before they go out of scope.
    tolvak::overlays::register_overlays({nullptr, 0, 0}, {nullptr, 0});
}

TEST_F(CodeHandles, ApiVersions) {
    struct Case {
        std::uint32_t version;
        CodeModLoadError result;
        const char* detail;
    };
    // Version 1 alone is accepted. Other numbers, 0 as well as 2, come back as the detail text,
    // while a library without a version gets an error of its own with an empty detail.
    for (const Case& c : {Case{1, CodeModLoadError::Good, ""}, Case{2, CodeModLoadError::UnsupportedApiVersion, "2"},
                          Case{0, CodeModLoadError::UnsupportedApiVersion, "0"},
                          Case{mods::no_api_version, CodeModLoadError::NoSpecifiedApiVersion, ""}}) {
        std::string error_param;
        EXPECT_EQ(mods::validate_api_version(c.version, error_param), c.result) << c.version;
        EXPECT_EQ(error_param, c.detail) << c.version;
    }
}

// Lays out a mods folder with libraries beside the mod folder m, one inside it, and links leading
// in and out, so that each rule on where a library may lie has a file to try. It uses a ModContext
// of its own, not the process-wide manager.
class NativeLibraries : public CodeHandles {
protected:
    void SetUp() override {
        tolvak::register_config_path(dir);
        context.register_game("test_game");
        mods_dir = dir / "mods";
        fs::create_directories(mods_dir);
        for (const char* name : {"alpha", "beta", "old", "next"}) {
            build_library(mods_dir / (std::string(name) + ".so"), std::string("native_") + name);
        }
        // Inside a mod folder only: never looked for there.
        fs::create_directories(mods_dir / "m");
        fs::copy_file(mods_dir / "alpha.so", mods_dir / "m" / "inside.so");
        // Links beside the mod: one to a library outside the mods folder,
        // one to a library in it.
        fs::create_directories(dir / "outside");
        build_library(dir / "outside" / "stray.so", "native_alpha");
        fs::create_symlink(dir / "outside" / "stray.so", mods_dir / "stray.so");
        // A relative link target is resolved from the link's own folder, so this one ends at
        // alpha.so in mods_dir and stays within it.
        fs::create_symlink("alpha.so", mods_dir / "linked.so");
    }

    // Makes a mod with no settings or code whose root is mods/m. Libraries are looked for beside
    // that root, not in it. Each call gives a new handle, so exports loaded for one case cannot
    // count as duplicates in the next.
    mods::ModHandle handle() {
        mods::ModManifest manifest;
        manifest.mod_root_path = mods_dir / "m";
        manifest.mod_id = "m";
        return mods::ModHandle{context, std::move(manifest), tolvak::config::Config{}, {}, {}, {}};
    }

    mods::ModContext context;
    fs::path mods_dir;
};

TEST_F(NativeLibraries, LoadingTable) {
    struct Case {
        std::vector<mods::NativeLibraryManifest> libraries;
        CodeModLoadError result;
        std::string detail;
    };
    // The detail names what failed: the library file for one that cannot be loaded or has no
    // version, file and version for an unsupported one, library and export for a missing export,
    // and the export alone for a duplicate. A name with folders in it is refused even when it
    // leads to a real library, as ../mods/alpha does.
    const Case cases[] = {
        {{{"alpha", {"alpha_one", "alpha_two"}}}, CodeModLoadError::Good, ""},
        {{{"gone", {}}}, CodeModLoadError::FailedToLoadLibrary, "gone.so"},
        {{{"inside", {}}}, CodeModLoadError::FailedToLoadLibrary, "inside.so"},
        {{{"m/inside", {}}}, CodeModLoadError::FailedToLoadLibrary, "m/inside.so"},
        {{{"../mods/alpha", {}}}, CodeModLoadError::FailedToLoadLibrary, "../mods/alpha.so"},
        {{{"stray", {"alpha_one"}}}, CodeModLoadError::FailedToLoadLibrary, "stray.so"},
        {{{"linked", {"alpha_one"}}}, CodeModLoadError::Good, ""},
        {{{"old", {"old_one"}}}, CodeModLoadError::NoSpecifiedApiVersion, "old.so"},
        {{{"next", {"next_one"}}}, CodeModLoadError::UnsupportedApiVersion, "next.so:2"},
        {{{"alpha", {"alpha_one", "alpha_three"}}}, CodeModLoadError::FailedToFindNativeExport, "alpha:alpha_three"},
        {{{"alpha", {"alpha_one", "alpha_one"}}}, CodeModLoadError::DuplicateExport, "alpha_one"},
        // Two libraries keep both their exports; a name given twice across
        // them is a duplicate.
        {{{"alpha", {"alpha_one"}}, {"beta", {"beta_two"}}}, CodeModLoadError::Good, ""},
        {{{"alpha", {"alpha_one"}}, {"alpha", {"alpha_one"}}}, CodeModLoadError::DuplicateExport, "alpha_one"},
    };
    for (const Case& c : cases) {
        mods::ModHandle mod = handle();
        CodeModLoadError result = CodeModLoadError::Good;
        std::string error_param;
        for (const mods::NativeLibraryManifest& library : c.libraries) {
            result = mod.load_native_library(library, error_param);
            // Stops at the first failure, so a later library cannot overwrite the result and
            // detail being checked.
            if (result != CodeModLoadError::Good) {
                break;
            }
        }
        const std::string name = c.libraries.front().name + " (" + std::to_string(c.libraries.size()) + ")";
        EXPECT_EQ(result, c.result) << name;
        EXPECT_EQ(error_param, c.detail) << name;
        if (result == CodeModLoadError::Good) {
            std::size_t exports = 0;
            for (const mods::NativeLibraryManifest& library : c.libraries) {
                for (const std::string& export_name : library.exports) {
                    mods::GenericFunction func{nullptr};
                    ASSERT_TRUE(mod.get_export_function(export_name, func)) << export_name;
                    tolvak_context ctx{};
                    std::get<tolvak_func_t>(func)(nullptr, &ctx);
                    // An export whose name ends in "one" gives 1 and the others give 2, so a name
                    // bound to the wrong function is caught: beta_two has to give 2.
                    EXPECT_EQ(ctx.r2, export_name.ends_with("one") ? 1u : 2u) << export_name;
                    ++exports;
                }
            }
            // For alpha and beta together the count is 2, so loading the second library must not
            // have dropped the first one's export.
            EXPECT_EQ(mod.native_library_exports.size(), exports) << name;
        }
    }
}

// Patching.

// The protection of the page that holds an address, as the kernel lists it
// ("r-xp" and the like).
std::string page_permissions(const void* address) {
    // Each line begins with an address range and four permission letters. The file is read anew on
    // each call, so the answer reflects the protection at that moment.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0, end = 0;
        // Four letters and the terminating zero, matching the %4s below.
        char perms[5] = {};
        // The end address belongs to the next range, hence the strict comparison: with pages side
        // by side, the first byte of the second page must not be found in the first.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && at >= start && at < end) {
            return perms;
        }
    }
    return "unmapped";
}

// Returns a copy, so what was read before an unpatch can still be compared after it. The default
// of 16 is the number of bytes the tests save and restore.
std::vector<std::uint8_t> first_bytes(const void* address, std::size_t count = 16) {
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    return {bytes, bytes + count};
}

// Builds the bytes patch_func is expected to write: two fixed ones, the eight of the replacement's
// address from the lowest up, and two more fixed ones, 12 in all. An address ending in 0x1234
// gives 0x34 and then 0x12 after the first two.
std::vector<std::uint8_t> jump_to(const void* replacement) {
    std::vector<std::uint8_t> bytes = {0x48, 0xB8};
    const auto address = reinterpret_cast<std::uint64_t>(replacement);
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xE0);
    return bytes;
}

// Adds a0 to its mark, so the result shows both that the replacement ran and that it received the
// caller's context: with r4 at 4 it leaves 0xAB04.
void replacement(std::uint8_t*, tolvak_context* ctx) { ctx->r2 = 0xAB00 + ctx->r4; }

TEST_F(CodeHandles, PatchingAGameFunctionOfASharedObject) {
    const fs::path library = build_library(dir / "game.so", "game_code");
    void* handle = ::dlopen(library.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    auto* target = reinterpret_cast<tolvak_func_t>(::dlsym(handle, "game_add_one"));
    ASSERT_NE(target, nullptr);
    tolvak_context ctx{};
    ctx.r4 = 4;
    target(nullptr, &ctx);
    // Establishes what the untouched function does, 4 plus 1, so that the later results can be put
    // down to the patch and its removal.
    ASSERT_EQ(ctx.r2, 5u);

    const std::string permissions = page_permissions(reinterpret_cast<void*>(target));
    mods::PatchData saved;
    // patch_func is not handed this buffer, so the bytes must be copied before it runs.
    // unpatch_func puts back exactly what is saved here.
    std::memcpy(saved.replaced_bytes.data(), reinterpret_cast<void*>(target), 16);
    ASSERT_TRUE(mods::patch_func(target, &replacement));
    const std::vector<std::uint8_t> patched = first_bytes(reinterpret_cast<void*>(target));
    EXPECT_EQ(std::vector<std::uint8_t>(patched.begin(), patched.begin() + 12),
              jump_to(reinterpret_cast<void*>(&replacement)));
    // The jump takes 12 of the 16 saved bytes, and the four behind it must stay as they were.
    EXPECT_EQ(std::vector<std::uint8_t>(patched.begin() + 12, patched.end()),
              std::vector<std::uint8_t>(saved.replaced_bytes.begin() + 12, saved.replaced_bytes.end()));
    // Code pages are normally not writable, so patching has to change the protection for a while.
    // It must end as it began.
    EXPECT_EQ(page_permissions(reinterpret_cast<void*>(target)), permissions);
    target(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0xAB04u) << "callers reach the replacement";

    ASSERT_TRUE(mods::unpatch_func(reinterpret_cast<void*>(target), saved));
    EXPECT_EQ(first_bytes(reinterpret_cast<void*>(target)),
              std::vector<std::uint8_t>(saved.replaced_bytes.begin(), saved.replaced_bytes.end()));
    EXPECT_EQ(page_permissions(reinterpret_cast<void*>(target)), permissions);
    target(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 5u);
    ::dlclose(handle);
}

// A function whose 16 bytes cross into a page of another protection: both
// pages are written, and each keeps its own protection.
TEST_F(CodeHandles, PatchingAcrossAPageBoundary) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* block = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(block);
    // The fill comes before the mprotect calls, which take away the right to write.
    std::memset(bytes, 0xCC, 2 * page);
    // Six bytes lie in the first page, so the 12-byte jump splits six and six, and the 16 restored
    // bytes split six and ten. The address is only patched and read here, not called.
    std::uint8_t* function = bytes + page - 6;
    ASSERT_EQ(::mprotect(bytes, page, PROT_READ | PROT_EXEC), 0);
    ASSERT_EQ(::mprotect(bytes + page, page, PROT_READ), 0);
    const std::string first = page_permissions(bytes);
    const std::string second = page_permissions(bytes + page);
    // If both pages showed the same protection, the checks below could not notice one page being
    // given the other's.
    ASSERT_NE(first, second);

    mods::PatchData saved;
    std::memcpy(saved.replaced_bytes.data(), function, 16);
    ASSERT_TRUE(mods::patch_func(reinterpret_cast<tolvak_func_t>(function), &replacement));
    EXPECT_EQ(first_bytes(function, 12), jump_to(reinterpret_cast<void*>(&replacement)));
    EXPECT_EQ(page_permissions(bytes), first);
    EXPECT_EQ(page_permissions(bytes + page), second);
    ASSERT_TRUE(mods::unpatch_func(function, saved));
    EXPECT_EQ(first_bytes(function), std::vector<std::uint8_t>(16, 0xCC));
    EXPECT_EQ(page_permissions(bytes), first);
    EXPECT_EQ(page_permissions(bytes + page), second);
    ::munmap(block, 2 * page);

    // A page that is not mapped cannot be patched, and nothing is written.
    void* gone = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Mapping a page and then unmapping it yields a page-aligned address at which nothing is
    // mapped. mmap reports failure with MAP_FAILED, not with null.
    ASSERT_NE(gone, MAP_FAILED);
    ::munmap(gone, page);
    // The failure has to come back as false, not as a fault from writing to the address.
    EXPECT_FALSE(mods::patch_func(reinterpret_cast<tolvak_func_t>(gone), &replacement));
}

} // namespace
