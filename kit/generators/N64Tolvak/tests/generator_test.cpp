// N64Tolvak on the demo cartridge: it runs as the module build runs it, its
// C compiles with the module's command lines, hook text and patched words
// land where the configuration puts them, translated routines compute what
// the same MIPS code computes in unicorn, the whole translated program runs
// through its event log on a model of the operating system, and bad inputs
// fail with a message.
#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ucontext.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <optional>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include <tolvak.h>

#include "demo/log.h"

namespace {

namespace fs = std::filesystem;

// The module's compile flags, in their order.
const std::vector<std::string> compile_flags = {
    "-O2",      "-DNDEBUG",        "-fno-strict-aliasing", "-fexceptions",        "-funwind-tables",
    "-msse4.1", "-frounding-math", "-ffp-contract=off",    "-fvisibility=hidden", "-fPIC"};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Spawned {
    pid_t pid = -1;
};

// Starts a program by path (no PATH search) with the given environment and
// working folder; standard output and error go to the log file.
Spawned spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const fs::path& working_folder, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    Spawned child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

int wait_for(const Spawned& child) {
    if (child.pid < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The module build's environment for the generators: an empty PATH.
int run(const std::vector<std::string>& arguments, const fs::path& log,
        const std::vector<std::string>& environment = {"PATH="}) {
    return wait_for(spawn(arguments, environment, "/", log));
}

// The host compiler finds its assembler and linker through PATH.
const std::vector<std::string> compiler_environment = {"PATH=/usr/bin:/bin"};

// A staging folder laid out as the module build lays it out, removed with
// everything in it (the generated and compiled demo) at the end.
class Staging : public jorvo_test::TempFolder {
public:
    explicit Staging(const std::string& name) : TempFolder("n64tolvak_" + name) {
        for (const char* file : {"cpu.toml", "symbols.toml"}) {
            fs::copy_file(fs::path(DEMO_KIT_DATA_DIR) / file, path() / file);
        }
        fs::copy_file(DEMO_ROM_PATH, path() / "input.z64");
    }
};

// The demo program's symbols, for the addresses of its routines.
std::map<std::string, std::uint32_t> elf_symbols(const fs::path& path) {
    const std::vector<std::uint8_t> d = read_bytes(path);
    const auto u16 = [&](std::size_t o) { return static_cast<std::uint32_t>(d[o] << 8 | d[o + 1]); };
    const auto u32 = [&](std::size_t o) { return u16(o) << 16 | u16(o + 2); };
    std::map<std::string, std::uint32_t> symbols;
    const std::uint32_t shoff = u32(0x20);
    const std::uint32_t shentsize = u16(0x2E);
    const std::uint32_t shnum = u16(0x30);
    for (std::uint32_t i = 0; i < shnum; i++) {
        const std::size_t sh = shoff + i * shentsize;
        if (u32(sh + 4) != 2) { // SHT_SYMTAB
            continue;
        }
        const std::size_t strtab = u32(shoff + u32(sh + 24) * shentsize + 16);
        for (std::uint32_t k = 0; k < u32(sh + 20) / 16; k++) {
            const std::size_t sym = u32(sh + 16) + k * 16;
            symbols[reinterpret_cast<const char*>(d.data() + strtab + u32(sym))] = u32(sym + 4);
        }
    }
    return symbols;
}

struct HookRow {
    std::string func;
    std::uint32_t before_vram;
    std::string text;
};

struct InstructionPatch {
    std::string func;
    std::uint32_t vram;
    std::uint32_t value;
};

struct LabelRow {
    std::string func;
    std::uint32_t vram;
};

struct DemoConfig {
    std::vector<HookRow> hooks;
    std::vector<InstructionPatch> patches;
    std::vector<LabelRow> labels;
};

DemoConfig demo_config() {
    const toml::table root = toml::parse_file(std::string(DEMO_KIT_DATA_DIR) + "/cpu.toml");
    DemoConfig config;
    // Rows at one instruction make one text, in the order of the rows.
    for (const toml::node& node : *root["patches"]["hook"].as_array()) {
        const toml::table& t = *node.as_table();
        HookRow row{t["func"].value_or(std::string()), t["before_vram"].value_or(0u),
                    t["text"].value_or(std::string())};
        const auto same = std::find_if(config.hooks.begin(), config.hooks.end(), [&](const HookRow& h) {
            return h.func == row.func && h.before_vram == row.before_vram;
        });
        if (same != config.hooks.end()) {
            same->text += "\n    " + row.text;
        } else {
            config.hooks.push_back(row);
        }
    }
    for (const toml::node& node : *root["patches"]["instruction"].as_array()) {
        const toml::table& t = *node.as_table();
        config.patches.push_back({t["func"].value_or(std::string()), t["vram"].value_or(0u), t["value"].value_or(0u)});
    }
    for (const toml::node& node : *root["patches"]["label"].as_array()) {
        const toml::table& t = *node.as_table();
        config.labels.push_back({t["func"].value_or(std::string()), t["vram"].value_or(0u)});
    }
    return config;
}

struct FuncEntry {
    tolvak_func_t func;
    std::uint32_t offset;
    std::uint32_t rom_size;
};

struct SectionTableEntry {
    std::uint32_t rom_addr;
    std::uint32_t ram_addr;
    std::uint32_t size;
    FuncEntry* funcs;
    std::size_t num_funcs;
    void* relocs;
    std::size_t num_relocs;
    std::size_t index;
};

// One generator run on the demo cartridge, its compiled output and the
// loaded test module, shared by the tests below.
class GeneratedDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        staging_ = new Staging("demo");
        exit_status_ = run({GENERATOR_PATH, (*staging_ / "cpu.toml").string()}, *staging_ / "generator.log");
        if (exit_status_ != 0) {
            return;
        }
        compile_all();
    }

    static void TearDownTestSuite() {
        if (module_ != nullptr) {
            dlclose(module_);
        }
        delete staging_;
    }

    static std::vector<fs::path> function_files() {
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::directory_iterator(*staging_ / "cpu")) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("funcs_") && name.ends_with(".c")) {
                files.push_back(e.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Compiles every function file with the module's C command line, four at
    // a time, then links them with the table stand-in into a test module.
    static void compile_all() {
        const std::vector<fs::path> files = function_files();
        std::vector<std::pair<Spawned, fs::path>> running;
        std::vector<std::string> objects;
        const auto finish_one = [&] {
            const auto [child, log] = running.front();
            running.erase(running.begin());
            const int status = wait_for(child);
            const std::string text = read_text(log);
            if (status != 0 || !text.empty()) {
                compile_problems_ += log.string() + " (status " + std::to_string(status) + "):\n" + text;
            }
        };
        for (std::size_t i = 0; i < files.size(); i++) {
            const std::string object = (*staging_ / ("part-" + std::to_string(i) + ".o")).string();
            std::vector<std::string> arguments = {
                HOST_CC,    "-I", KIT_INCLUDE_DIR,   "-I", (*staging_ / "cpu").string(),
                "-std=c17", "-c", files[i].string(), "-o", object};
            arguments.insert(arguments.end(), compile_flags.begin(), compile_flags.end());
            const fs::path log = *staging_ / ("part-" + std::to_string(i) + ".log");
            running.emplace_back(spawn(arguments, compiler_environment, "/", log), log);
            objects.push_back(object);
            if (running.size() == 4) {
                finish_one();
            }
        }
        while (!running.empty()) {
            finish_one();
        }
        if (!compile_problems_.empty()) {
            return;
        }
        const std::string tables = (*staging_ / "tables.o").string();
        std::vector<std::string> arguments = {HOST_CXX,
                                              "-I",
                                              TEST_SUPPORT_DIR,
                                              "-I",
                                              KIT_INCLUDE_DIR,
                                              "-I",
                                              (*staging_ / "cpu").string(),
                                              "-std=c++20",
                                              "-c",
                                              std::string(TEST_SUPPORT_DIR) + "/module_tables.cpp",
                                              "-o",
                                              tables};
        arguments.insert(arguments.end(), compile_flags.begin(), compile_flags.end());
        if (run(arguments, *staging_ / "tables.log", compiler_environment) != 0) {
            compile_problems_ += read_text(*staging_ / "tables.log");
            return;
        }
        // The host functions the model leaves out.
        const std::string absent = (*staging_ / "absent.o").string();
        arguments = {HOST_CXX,     "-I",  KIT_INCLUDE_DIR,
                     "-std=c++20", "-c",  std::string(TEST_SUPPORT_DIR) + "/absent_host_functions.cpp",
                     "-o",         absent};
        arguments.insert(arguments.end(), compile_flags.begin(), compile_flags.end());
        if (run(arguments, *staging_ / "absent.log", compiler_environment) != 0) {
            compile_problems_ += read_text(*staging_ / "absent.log");
            return;
        }
        const std::string library = (*staging_ / "test_module.so").string();
        std::vector<std::string> link = {HOST_CXX, "-shared", "-O2", "-o", library, tables, absent};
        link.insert(link.end(), objects.begin(), objects.end());
        if (run(link, *staging_ / "link.log", compiler_environment) != 0) {
            compile_problems_ += read_text(*staging_ / "link.log");
            return;
        }
        // Lazy binding: the host services the module calls are not needed by
        // the routines the tests run.
        module_ = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (module_ == nullptr) {
            compile_problems_ += dlerror();
        }
    }

    static std::vector<const SectionTableEntry*> sections() {
        using Accessor = const SectionTableEntry* (*)(std::size_t*, const int**, std::size_t*);
        const auto accessor = reinterpret_cast<Accessor>(dlsym(module_, "test_sections"));
        std::size_t count = 0;
        const int* overlays = nullptr;
        std::size_t overlay_count = 0;
        const SectionTableEntry* table = accessor(&count, &overlays, &overlay_count);
        std::vector<const SectionTableEntry*> result;
        for (std::size_t i = 0; i < count; i++) {
            result.push_back(&table[i]);
        }
        return result;
    }

    // The translated function at vram in the section with the given ROM
    // offset.
    static tolvak_func_t function_at(std::uint32_t section_rom, std::uint32_t vram) {
        for (const SectionTableEntry* s : sections()) {
            if (s->rom_addr != section_rom) {
                continue;
            }
            for (std::size_t i = 0; i < s->num_funcs; i++) {
                if (s->ram_addr + s->funcs[i].offset == vram) {
                    return s->funcs[i].func;
                }
            }
        }
        return nullptr;
    }

    static inline Staging* staging_ = nullptr;
    static inline int exit_status_ = -1;
    static inline std::string compile_problems_;
    static inline void* module_ = nullptr;
};

TEST_F(GeneratedDemo, RunsFromTheRootFolderWithAnEmptyPathAndWritesTheModuleSources) {
    ASSERT_EQ(exit_status_, 0) << read_text(*staging_ / "generator.log");
    EXPECT_TRUE(fs::is_regular_file(*staging_ / "cpu" / "funcs.h"));
    EXPECT_TRUE(fs::is_regular_file(*staging_ / "cpu" / "tolvak_overlays.inl"));
    const std::vector<fs::path> files = function_files();
    ASSERT_FALSE(files.empty());
    std::size_t functions = 0;
    for (const fs::path& file : files) {
        const std::string text = read_text(file);
        EXPECT_EQ(text.find("#include \"jorvo_tolvak.h\""), text.find("#include")) << file;
        std::size_t in_file = 0;
        for (std::size_t at = text.find("TOLVAK_FUNC void "); at != std::string::npos;
             at = text.find("TOLVAK_FUNC void ", at + 1)) {
            in_file++;
        }
        EXPECT_LE(in_file, 50u) << file;
        functions += in_file;
    }
    // Every function of the module's table and nothing else: the host's
    // services are called, not translated.
    EXPECT_EQ(functions, 1928u);
    EXPECT_EQ(files.size(), (1928u + 49) / 50);
}

TEST_F(GeneratedDemo, CompilesWithTheModuleCommandLinesWithoutWarnings) {
    ASSERT_EQ(exit_status_, 0);
    EXPECT_EQ(compile_problems_, "");
    EXPECT_NE(module_, nullptr);
}

TEST_F(GeneratedDemo, SectionTablesListTheSymbolTablesSectionsAndTheirTranslatedFunctions) {
    ASSERT_NE(module_, nullptr) << compile_problems_;
    const toml::table root = toml::parse_file(std::string(DEMO_KIT_DATA_DIR) + "/symbols.toml");
    const toml::array& expected = *root["section"].as_array();
    const std::vector<const SectionTableEntry*> table = sections();
    ASSERT_EQ(table.size(), expected.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < table.size(); i++) {
        const toml::table& s = *expected[i].as_table();
        EXPECT_EQ(table[i]->rom_addr, s["rom"].value_or(0u));
        EXPECT_EQ(table[i]->ram_addr, s["vram"].value_or(0u));
        EXPECT_EQ(table[i]->size, s["size"].value_or(0u));
        EXPECT_EQ(table[i]->index, i);
        EXPECT_EQ(table[i]->num_relocs, 0u);
        for (std::size_t k = 0; k < table[i]->num_funcs; k++) {
            EXPECT_LT(table[i]->funcs[k].offset, table[i]->size);
            EXPECT_NE(table[i]->funcs[k].func, nullptr);
        }
        total += table[i]->num_funcs;
    }
    EXPECT_EQ(total, 1928u);
}

TEST_F(GeneratedDemo, HookTextStandsBeforeTheInstructionItNames) {
    ASSERT_EQ(exit_status_, 0);
    std::string all;
    for (const fs::path& file : function_files()) {
        all += read_text(file);
    }
    const DemoConfig config = demo_config();
    ASSERT_FALSE(config.hooks.empty());
    // Between a write-back and a read-back of the registers, a goto in it
    // going through a read-back of its own, right before the comment of the
    // instruction it names.
    const auto escaped = [](const std::string& text) {
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    for (const HookRow& hook : config.hooks) {
        const std::size_t start = all.find("TOLVAK_FUNC void " + hook.func + "(");
        ASSERT_NE(start, std::string::npos) << hook.func;
        const std::size_t end = all.find(";}\n#undef", start);
        const std::string body = all.substr(start, end - start);
        const std::string text =
            std::regex_replace(escaped(hook.text), std::regex("L_([0-9A-F]{8})"), "inserted_[0-9]+_L_$1");
        char comment[32];
        std::snprintf(comment, sizeof comment, "// 0x%08X:", hook.before_vram);
        const std::regex placed("    (ctx->[rf][0-9]+ = [rf][0-9]+(_w)?; )*\n    " + text +
                                "\n    TOLVAK_LOAD_REGS\n(    if \\(0\\) \\{\n(    inserted_[0-9]+_L_[0-9A-F]{8}:; "
                                "TOLVAK_LOAD_REGS goto L_[0-9A-F]{8};\n)+    \\}\n)?    " +
                                comment);
        EXPECT_TRUE(std::regex_search(body, placed)) << hook.text << "\n" << body.substr(0, 3000);
    }
}

// The five save-state roots stand in the entry functions of the supported
// release's root threads, each once; root 0 only while a request is pending.
TEST_F(GeneratedDemo, RootHooksStandInTheEntriesOfTheRootThreads) {
    ASSERT_EQ(exit_status_, 0);
    std::string all;
    for (const fs::path& file : function_files()) {
        all += read_text(file);
    }
    const char* const entries[] = {"func_80000570", "func_8000ADB8", "func_80088FB0", "func_8000B690", "func_8000AECC"};
    for (int root = 0; root < 5; root++) {
        SCOPED_TRACE(entries[root]);
        const std::string call = "jorvo_state_root(rdram, ctx, " + std::to_string(root) + ", root_locals);";
        const std::size_t at = all.find(call);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(all.find(call, at + 1), std::string::npos) << "more than one root " << root;
        const std::size_t function = all.rfind("TOLVAK_FUNC void ", at);
        EXPECT_EQ(all.compare(function + 17, std::string(entries[root]).size() + 1, std::string(entries[root]) + "("),
                  0);
        const std::size_t line = all.rfind('\n', at);
        EXPECT_EQ(all.substr(line, at - line).find("jorvo_state_requested() != 0") != std::string::npos, root == 0);
    }
}

// The host's services and the ignored routine are called under the host's
// names and never translated.
TEST_F(GeneratedDemo, HostServicesAndIgnoredRoutinesAreCalledNotTranslated) {
    ASSERT_EQ(exit_status_, 0);
    std::string all;
    for (const fs::path& file : function_files()) {
        all += read_text(file);
    }
    for (const char* name : {"osRecvMesg_tolvak", "osCreateThread_tolvak", "osPiStartDma_tolvak",
                             "osSpTaskStartGo_tolvak", "kmcWritebackDCache"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(all.find(std::string(" ") + name + "(rdram, ctx); TOLVAK_LOAD_REGS"), std::string::npos);
        EXPECT_EQ(all.find(std::string("void ") + name + "("), std::string::npos);
    }
    EXPECT_EQ(all.find("TOLVAK_FUNC void osRecvMesg("), std::string::npos);
}

// Guest memory for both machines: the boot image and the level overlay, as
// the host loads them.
struct GuestMemory {
    static constexpr std::uint32_t size = 0x800000;
    std::vector<std::uint8_t> big_endian = std::vector<std::uint8_t>(size);

    void load(const std::vector<std::uint8_t>& rom, std::uint32_t rom_offset, std::uint32_t vram,
              std::uint32_t length) {
        std::memcpy(big_endian.data() + (vram - 0x80000000u), rom.data() + rom_offset, length);
    }
    void put_word(std::uint32_t vram, std::uint32_t value) {
        const std::uint32_t o = vram - 0x80000000u;
        big_endian[o] = static_cast<std::uint8_t>(value >> 24);
        big_endian[o + 1] = static_cast<std::uint8_t>(value >> 16);
        big_endian[o + 2] = static_cast<std::uint8_t>(value >> 8);
        big_endian[o + 3] = static_cast<std::uint8_t>(value);
    }
    // RDRAM as translated code sees it: 32-bit words in host order.
    std::vector<std::uint8_t> host_order() const {
        std::vector<std::uint8_t> host(size);
        for (std::uint32_t o = 0; o < size; o += 4) {
            std::uint32_t w;
            std::memcpy(&w, big_endian.data() + o, 4);
            w = __builtin_bswap32(w);
            std::memcpy(host.data() + o, &w, 4);
        }
        return host;
    }
};

// RDRAM as the runtime lays it out for translated code: the start of a 4 GiB
// reservation without access, so that a guest access outside RDRAM faults
// as it does in the game instead of reaching host memory.
class Reservation {
public:
    static constexpr std::uint64_t size = 0x100000000ull;
    explicit Reservation(const std::vector<std::uint8_t>& rdram) {
        void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            throw std::runtime_error("guest memory reservation failed");
        }
        base_ = static_cast<std::uint8_t*>(p);
        if (mprotect(base_, rdram.size(), PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, size);
            throw std::runtime_error("guest memory protection failed");
        }
        std::memcpy(base_, rdram.data(), rdram.size());
    }
    ~Reservation() { munmap(base_, size); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    std::uint8_t* data() const { return base_; }

private:
    std::uint8_t* base_ = nullptr;
};

struct Outcome {
    std::uint32_t v0 = 0;
    std::vector<std::uint8_t> memory; // big-endian, as the guest sees it
    std::string error;
};

constexpr std::uint32_t stack_top = 0x80700000;
constexpr std::uint32_t return_address = 0x80600000;

Outcome run_unicorn(const GuestMemory& memory, std::uint32_t vram, const std::vector<std::uint32_t>& args) {
    Outcome outcome;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc) != UC_ERR_OK) {
        outcome.error = "unicorn unavailable";
        return outcome;
    }
    uc_mem_map(uc, 0, GuestMemory::size, UC_PROT_ALL);
    uc_mem_write(uc, 0, memory.big_endian.data(), memory.big_endian.size());
    for (std::size_t i = 0; i < args.size(); i++) {
        std::uint32_t value = args[i];
        uc_reg_write(uc, UC_MIPS_REG_4 + static_cast<int>(i), &value);
    }
    std::uint32_t sp = stack_top;
    std::uint32_t ra = return_address;
    uc_reg_write(uc, UC_MIPS_REG_29, &sp);
    uc_reg_write(uc, UC_MIPS_REG_31, &ra);
    if (const uc_err err = uc_emu_start(uc, vram, return_address, 0, 10'000'000); err != UC_ERR_OK) {
        outcome.error = uc_strerror(err);
    }
    uc_reg_read(uc, UC_MIPS_REG_2, &outcome.v0);
    outcome.memory.resize(GuestMemory::size);
    uc_mem_read(uc, 0, outcome.memory.data(), outcome.memory.size());
    uc_close(uc);
    return outcome;
}

Outcome run_translated(tolvak_func_t function, const GuestMemory& memory, const std::vector<std::uint32_t>& args) {
    Outcome outcome;
    Reservation rdram(memory.host_order());
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    gpr* registers = &ctx.r0;
    for (std::size_t i = 0; i < args.size(); i++) {
        registers[4 + i] = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(args[i])));
    }
    ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(stack_top)));
    ctx.r31 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(return_address)));
    function(rdram.data(), &ctx);
    outcome.v0 = static_cast<std::uint32_t>(ctx.r2);
    outcome.memory.resize(GuestMemory::size);
    for (std::uint32_t o = 0; o < GuestMemory::size; o += 4) {
        std::uint32_t w;
        std::memcpy(&w, rdram.data() + o, 4);
        w = __builtin_bswap32(w);
        std::memcpy(outcome.memory.data() + o, &w, 4);
    }
    return outcome;
}

struct DifferentialCase {
    const char* label;
    std::uint32_t section_rom; // the section that holds the routine
    std::string routine;       // a symbol of the demo program, or empty to use vram
    std::uint32_t vram;
    std::vector<std::uint32_t> args;
};

TEST_F(GeneratedDemo, TranslatedRoutinesComputeWhatTheMipsCodeComputes) {
    ASSERT_NE(module_, nullptr) << compile_problems_;
    const std::vector<std::uint8_t> rom = read_bytes(DEMO_ROM_PATH);
    const std::map<std::string, std::uint32_t> symbols = elf_symbols(DEMO_ELF_PATH);
    const DemoConfig config = demo_config();

    GuestMemory memory;
    memory.load(rom, 0x1000, 0x80000400, 0x100000);
    // The level overlay in its slot (the section after main in the symbol table).
    const toml::table root = toml::parse_file(std::string(DEMO_KIT_DATA_DIR) + "/symbols.toml");
    const toml::table& level = *(*root["section"].as_array())[3].as_table();
    ASSERT_EQ(level["name"].value_or(std::string()), "ovl_17");
    const std::uint32_t level_rom = level["rom"].value_or(0u);
    memory.load(rom, level_rom, 0x80117740, level["size"].value_or(0u));
    // Inputs: words to sum and bytes to add up.
    for (std::uint32_t i = 0; i < 64; i++) {
        memory.put_word(0x80400000 + 4 * i, 0x9E3779B9u * (i + 1));
    }
    // The patched words, as the translated code has them.
    for (const InstructionPatch& patch : config.patches) {
        memory.put_word(patch.vram, patch.value);
    }
    memory.put_word(0x80300004, 0); // an empty event log
    // The last of the fillers that give main's function table its size.
    std::uint32_t last_filler = 0;
    for (const auto& [name, address] : symbols) {
        if (name.starts_with("filler_")) {
            last_filler = std::max(last_filler, address);
        }
    }

    const std::vector<DifferentialCase> cases = {
        {"rotating word sum over 37 words", 0x1060, "demo_sum_words", 0, {0x80400000, 37}},
        {"rotating word sum over no words", 0x1060, "demo_sum_words", 0, {0x80400000, 0}},
        {"byte sum with unaligned start", 0x1060, "__osSumcalc", 0, {0x80400003, 77}},
        {"event log append", 0x1060, "demo_log", 0, {'Q', 0x123456}},
        {"patched routine", 0x1060, "demo_patched_value", 0, {}},
        {"host-called routine 0x80010690", 0x1060, "", 0x80010690, {0x12345}},
        {"host-called routine 0x80070528", 0x1060, "", 0x80070528, {0x80400400}}, // a zeroed body
        {"routine named for the host", 0x1060, "jorvo_native_materials", 0, {0x80400000}},
        {"last filler function", 0x1060, "", last_filler, {}},
        {"level routine in its overlay", level_rom, "", 0x8011E95C, {7}},
        {"first overlay function", level_rom, "", 0x80117740, {}},
    };
    for (const DifferentialCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint32_t vram = c.vram;
        if (!c.routine.empty()) {
            ASSERT_TRUE(symbols.contains(c.routine));
            vram = symbols.at(c.routine);
        }
        const tolvak_func_t function = function_at(c.section_rom, vram);
        ASSERT_NE(function, nullptr) << std::hex << vram;
        const Outcome expected = run_unicorn(memory, vram, c.args);
        ASSERT_EQ(expected.error, "");
        const Outcome actual = run_translated(function, memory, c.args);
        EXPECT_EQ(actual.v0, expected.v0);
        // Everything the routine left in memory, its stack frame included.
        EXPECT_TRUE(actual.memory == expected.memory);
    }
}

TEST_F(GeneratedDemo, PatchedWordAndHookChangeWhatTheRoutinesDo) {
    ASSERT_NE(module_, nullptr) << compile_problems_;
    const std::map<std::string, std::uint32_t> symbols = elf_symbols(DEMO_ELF_PATH);
    const std::vector<std::uint8_t> rom = read_bytes(DEMO_ROM_PATH);
    GuestMemory memory;
    memory.load(rom, 0x1000, 0x80000400, 0x100000);
    const std::uint32_t words[] = {5, 6, 7, 0xFFFFFFFF, 8, 9, 0};
    for (std::uint32_t i = 0; i < std::size(words); i++) {
        memory.put_word(0x80400000 + 4 * i, words[i]);
    }

    const std::uint32_t patched = symbols.at("demo_patched_value");
    EXPECT_EQ(run_unicorn(memory, patched, {}).v0, 0x11u) << "the ROM holds the original word";
    EXPECT_EQ(run_translated(function_at(0x1060, patched), memory, {}).v0, 0x22u);

    // The inserted test leaves the loop through the exit label at the
    // all-ones word.
    const std::uint32_t count = symbols.at("demo_count_words");
    EXPECT_EQ(run_unicorn(memory, count, {0x80400000}).v0, 6u);
    EXPECT_EQ(run_translated(function_at(0x1060, count), memory, {0x80400000}).v0, 3u);

    // The inserted test goes to the label the configuration places where no
    // branch goes, past the doubling, only for a0 = 7.
    const std::uint32_t sum = symbols.at("demo_labelled_sum");
    for (const auto& [a0, a1, mips, translated] : {std::tuple{7u, 1u, 16u, 8u}, std::tuple{2u, 1u, 6u, 6u}}) {
        SCOPED_TRACE(a0);
        EXPECT_EQ(run_unicorn(memory, sum, {a0, a1}).v0, mips);
        EXPECT_EQ(run_translated(function_at(0x1060, sum), memory, {a0, a1}).v0, translated);
    }
}

// The whole translated program on a model of the operating system: the
// module's host services are this program's own functions (the test module
// binds to them when it is loaded), guest threads are coroutines, one runs at
// a time, the ready list is ordered by priority with a newly readied thread
// ahead of others of its priority.

namespace os_model {

struct Thread {
    tolvak_context ctx{};
    std::int32_t id = 0;
    tolvak_func_t entry = nullptr;
    std::int32_t priority = 0;
    ucontext_t context{};
    std::vector<std::uint8_t> stack;
    bool finished = false;
};

struct Queue {
    std::uint32_t capacity = 0;
    std::deque<std::uint32_t> messages;
    std::deque<Thread*> waiting;
};

struct State {
    std::uint8_t* rdram = nullptr;
    const std::vector<std::uint8_t>* rom = nullptr;
    std::function<tolvak_func_t(std::uint32_t)> lookup;
    std::map<std::uint32_t, Thread> threads;
    std::deque<Thread*> ready;
    Thread* current = nullptr;
    ucontext_t host{};
    std::map<std::uint32_t, Queue> queues;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> events;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> timer;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> retrace;
    std::vector<std::uint32_t> audio_output;
    std::uint32_t level_overlay = 0;
    int idle_steps = 0;
    std::string error;
    // The loop runs until it has submitted this frame.
    std::uint32_t last_frame = 0;
    // The number of each graphics task's frame, from the frame record.
    std::vector<std::uint32_t> frames;
    // The save-state roots: what jorvo_state_requested answers, and what
    // each arrival at a root does (root index, the arriving thread's id, its
    // context and the hook's four locals).
    bool state_requested = false;
    std::function<void(std::uint32_t, std::int32_t, tolvak_context*, std::uint64_t*)> root;
};

State* state = nullptr;

std::uint32_t& word(std::uint32_t address) {
    return *reinterpret_cast<std::uint32_t*>(state->rdram + (address & TOLVAK_PHYSICAL_ADDRESS_MASK));
}
std::uint32_t arg(tolvak_context* ctx, int n) {
    return n < 4 ? static_cast<std::uint32_t>((&ctx->r4)[n]) : word(static_cast<std::uint32_t>(ctx->r29) + 4 * n);
}
void result(tolvak_context* ctx, std::int32_t value) { ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(value)); }

void make_ready(Thread* thread) {
    auto it = state->ready.begin();
    while (it != state->ready.end() && (*it)->priority > thread->priority) {
        ++it;
    }
    state->ready.insert(it, thread);
}

// Hands the processor to the first ready thread; back here when the caller
// is dispatched again.
void switch_away() {
    if (state->ready.empty()) {
        state->error = "no thread is ready";
        swapcontext(&state->current->context, &state->host);
        return;
    }
    Thread* self = state->current;
    Thread* next = state->ready.front();
    state->ready.pop_front();
    state->current = next;
    swapcontext(&self->context, &next->context);
}

void preempt_if_outranked() {
    if (state->current != nullptr && !state->ready.empty() &&
        state->ready.front()->priority > state->current->priority) {
        make_ready(state->current);
        switch_away();
    }
}

void post(std::uint32_t queue, std::uint32_t message, bool jam) {
    Queue& q = state->queues[queue];
    if (q.messages.size() >= q.capacity) {
        return;
    }
    if (jam) {
        q.messages.push_front(message);
    } else {
        q.messages.push_back(message);
    }
    if (!q.waiting.empty()) {
        make_ready(q.waiting.front());
        q.waiting.pop_front();
    }
}

void post_event(std::uint32_t event) {
    if (const auto it = state->events.find(event); it != state->events.end()) {
        post(it->second.first, it->second.second, false);
    }
}

void thread_start(int low, int high) {
    auto* thread = reinterpret_cast<Thread*>((static_cast<std::uintptr_t>(static_cast<unsigned>(high)) << 32) |
                                             static_cast<unsigned>(low));
    thread->entry(state->rdram, &thread->ctx);
    thread->finished = true;
    switch_away();
}

} // namespace os_model

extern "C" {

using namespace os_model;

void osCreateThread_tolvak(uint8_t*, tolvak_context* ctx) {
    Thread& t = state->threads[arg(ctx, 0)];
    t.id = static_cast<std::int32_t>(arg(ctx, 1));
    t.entry = state->lookup(arg(ctx, 2));
    t.priority = static_cast<std::int32_t>(arg(ctx, 5));
    t.ctx.f_odd = &t.ctx.f0.u32h;
    t.ctx.r4 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(arg(ctx, 3))));
    t.ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(arg(ctx, 4) - 16)));
    t.stack.resize(256 * 1024);
    getcontext(&t.context);
    t.context.uc_stack.ss_sp = t.stack.data();
    t.context.uc_stack.ss_size = t.stack.size();
    t.context.uc_link = nullptr;
    const auto pointer = reinterpret_cast<std::uintptr_t>(&t);
    makecontext(&t.context, reinterpret_cast<void (*)()>(&thread_start), 2, static_cast<int>(pointer & 0xFFFFFFFFu),
                static_cast<int>(pointer >> 32));
}
void osStartThread_tolvak(uint8_t*, tolvak_context* ctx) {
    make_ready(&state->threads[arg(ctx, 0)]);
    preempt_if_outranked();
}
void osSetThreadPri_tolvak(uint8_t*, tolvak_context* ctx) {
    Thread* t = arg(ctx, 0) == 0 ? state->current : &state->threads[arg(ctx, 0)];
    t->priority = static_cast<std::int32_t>(arg(ctx, 1));
    preempt_if_outranked();
}
void osGetThreadPri_tolvak(uint8_t*, tolvak_context* ctx) {
    result(ctx, (arg(ctx, 0) == 0 ? state->current : &state->threads[arg(ctx, 0)])->priority);
}
void osCreateMesgQueue_tolvak(uint8_t*, tolvak_context* ctx) { state->queues[arg(ctx, 0)].capacity = arg(ctx, 2); }
void osSendMesg_tolvak(uint8_t*, tolvak_context* ctx) {
    post(arg(ctx, 0), arg(ctx, 1), false);
    result(ctx, 0);
    preempt_if_outranked();
}
void osJamMesg_tolvak(uint8_t*, tolvak_context* ctx) {
    post(arg(ctx, 0), arg(ctx, 1), true);
    result(ctx, 0);
    preempt_if_outranked();
}
void osRecvMesg_tolvak(uint8_t*, tolvak_context* ctx) {
    Queue& q = state->queues[arg(ctx, 0)];
    while (q.messages.empty()) {
        if (arg(ctx, 2) == 0) {
            result(ctx, -1);
            return;
        }
        q.waiting.push_back(state->current);
        switch_away();
    }
    if (arg(ctx, 1) != 0) {
        word(arg(ctx, 1)) = q.messages.front();
    }
    q.messages.pop_front();
    result(ctx, 0);
}
void osSetEventMesg_tolvak(uint8_t*, tolvak_context* ctx) { state->events[arg(ctx, 0)] = {arg(ctx, 1), arg(ctx, 2)}; }
void osSetTimer_tolvak(uint8_t*, tolvak_context* ctx) {
    state->timer = std::make_pair(arg(ctx, 6), arg(ctx, 7));
    result(ctx, 0);
}
void osViSetEvent_tolvak(uint8_t*, tolvak_context* ctx) { state->retrace = std::make_pair(arg(ctx, 0), arg(ctx, 1)); }
void osPiStartDma_tolvak(uint8_t*, tolvak_context* ctx) {
    const std::uint32_t rom_offset = arg(ctx, 3) & 0x0FFFFFFF;
    const std::uint32_t ram = arg(ctx, 4);
    for (std::uint32_t i = 0; i < arg(ctx, 5); i++) {
        state->rdram[((ram & TOLVAK_PHYSICAL_ADDRESS_MASK) + i) ^ 3] = (*state->rom)[rom_offset + i];
    }
    post(arg(ctx, 6), 0, false);
    result(ctx, 0);
}
void osSpTaskStartGo_tolvak(uint8_t*, tolvak_context* ctx) {
    const std::uint32_t task = arg(ctx, 0);
    if (word(task) == 2) {
        const std::uint32_t output = word(task + 0x28);
        for (std::uint32_t i = 0; i < 16; i++) {
            word(output + 4 * i) = 0x01010101u * (i + 1);
            state->audio_output.push_back(word(output + 4 * i));
        }
        post_event(4);
    } else {
        state->frames.push_back(word(DEMO_FRAME_RECORD));
        post_event(4);
        post_event(9);
    }
}
void jorvo_register_overlay(uint8_t*, tolvak_context* ctx) { state->level_overlay = arg(ctx, 1); }
tolvak_func_t get_function(int32_t vram) { return state->lookup(static_cast<std::uint32_t>(vram)); }
uint32_t jorvo_state_requested() { return state->state_requested ? 1 : 0; }
void jorvo_state_root(uint8_t*, tolvak_context* ctx, uint32_t root, uint64_t* locals) {
    if (state->root) {
        state->root(root, state->current->id, ctx, locals);
    }
}
void pause_self(uint8_t*) {
    for (;;) {
        const bool done =
            word(DEMO_LOG_ADDRESS) == DEMO_DONE && (state->frames.empty() || state->frames.back() >= state->last_frame);
        if (done || ++state->idle_steps > 1000) {
            if (!done) {
                state->error = "the program stopped making progress";
            }
            swapcontext(&state->current->context, &state->host);
        }
        // Time passes: the timer expires first, then retraces arrive.
        if (state->timer) {
            post(state->timer->first, state->timer->second, false);
            state->timer.reset();
        } else if (state->retrace) {
            post(state->retrace->first, state->retrace->second, false);
        }
        preempt_if_outranked();
    }
}
#define NOTHING_TO_DO(name)                                                                                            \
    void name(uint8_t*, tolvak_context* ctx) { result(ctx, 0); }
NOTHING_TO_DO(osYieldThread_tolvak)
NOTHING_TO_DO(osGetTime_tolvak)
NOTHING_TO_DO(osGetCount_tolvak)
NOTHING_TO_DO(osCreatePiManager_tolvak)
NOTHING_TO_DO(osCreateViManager_tolvak)
NOTHING_TO_DO(osViBlack_tolvak)
NOTHING_TO_DO(osViSwapBuffer_tolvak)
NOTHING_TO_DO(osViSetMode_tolvak)
NOTHING_TO_DO(osWritebackDCache_tolvak)
NOTHING_TO_DO(osWritebackDCacheAll_tolvak)
NOTHING_TO_DO(osInvalDCache_tolvak)
NOTHING_TO_DO(osSpTaskLoad_tolvak)
NOTHING_TO_DO(osGetMemSize_tolvak)
NOTHING_TO_DO(osAiSetFrequency_tolvak)
NOTHING_TO_DO(osAiSetNextBuffer_tolvak)
NOTHING_TO_DO(osEepromProbe_tolvak)
NOTHING_TO_DO(osEepromWrite_tolvak)
// No controller answers: the pads the program reads stay zero.
NOTHING_TO_DO(osContInit_tolvak)
NOTHING_TO_DO(osContStartReadData_tolvak)
NOTHING_TO_DO(osContGetReadData_tolvak)
NOTHING_TO_DO(osPfsInitPak_tolvak)
NOTHING_TO_DO(osPfsInit_tolvak)
NOTHING_TO_DO(osPfsRepairId_tolvak)
NOTHING_TO_DO(osPfsFindFile_tolvak)
NOTHING_TO_DO(osPfsAllocateFile_tolvak)
NOTHING_TO_DO(osPfsDeleteFile_tolvak)
NOTHING_TO_DO(osPfsReadWriteFile_tolvak)
NOTHING_TO_DO(osPfsFileState_tolvak)
NOTHING_TO_DO(osPfsNumFiles_tolvak)
NOTHING_TO_DO(osPfsFreeBlocks_tolvak)
NOTHING_TO_DO(kmcWritebackDCache)
#undef NOTHING_TO_DO

} // extern "C"

// Runs the translated program on the model from the boot routine until the
// idle thread finds the DONE marker and the loop has submitted the model's
// last frame. Returns the model's error text, empty when fine.
std::string run_translated_program(os_model::State& model, const std::vector<const SectionTableEntry*>& table,
                                   std::uint8_t* rdram) {
    // Base code at its link addresses; the level overlay's functions once
    // the program has named the level it loads.
    std::map<std::uint32_t, tolvak_func_t> base;
    for (const SectionTableEntry* s : table) {
        for (std::size_t i = 0; s->ram_addr != 0x80117740 && i < s->num_funcs; i++) {
            base[s->ram_addr + s->funcs[i].offset] = s->funcs[i].func;
        }
    }
    model.rdram = rdram;
    model.lookup = [&](std::uint32_t vram) -> tolvak_func_t {
        if (const auto it = base.find(vram); it != base.end()) {
            return it->second;
        }
        for (const SectionTableEntry* s : table) {
            if (s->rom_addr != model.level_overlay) {
                continue;
            }
            for (std::size_t i = 0; i < s->num_funcs; i++) {
                if (s->ram_addr + s->funcs[i].offset == vram) {
                    return s->funcs[i].func;
                }
            }
        }
        ADD_FAILURE() << "no function at " << std::hex << vram;
        return nullptr;
    };
    os_model::state = &model;

    // The boot routine runs on the starting thread; then the threads run.
    tolvak_context boot{};
    boot.f_odd = &boot.f0.u32h;
    boot.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(0x80700000u)));
    const tolvak_func_t entry = model.lookup(0x80000400);
    if (entry == nullptr) {
        os_model::state = nullptr;
        return "no entry routine";
    }
    entry(rdram, &boot);
    if (model.ready.empty()) {
        os_model::state = nullptr;
        return "the boot routine started no thread";
    }
    model.current = model.ready.front();
    model.ready.pop_front();
    swapcontext(&model.host, &model.current->context);
    os_model::state = nullptr;
    return model.error;
}

// The boot image in RDRAM and a model of the operating system, for a run of
// the translated program.
struct ProgramRun {
    std::vector<std::uint8_t> rom = read_bytes(DEMO_ROM_PATH);
    Reservation rdram{boot_image(rom)};
    os_model::State model;

    static std::vector<std::uint8_t> boot_image(const std::vector<std::uint8_t>& rom) {
        GuestMemory memory;
        memory.load(rom, 0x1000, 0x80000400, 0x100000);
        return memory.host_order();
    }
    std::string run(const std::vector<const SectionTableEntry*>& table) {
        model.rom = &rom;
        return run_translated_program(model, table, rdram.data());
    }
};

TEST_F(GeneratedDemo, TranslatedProgramLogsTheDocumentedOrder) {
    ASSERT_NE(module_, nullptr) << compile_problems_;
    ProgramRun program;
    const os_model::State& model = program.model;
    ASSERT_EQ(program.run(sections()), "");
    const Reservation& rdram = program.rdram;

    const auto read = [&](std::uint32_t address) {
        return *reinterpret_cast<std::uint32_t*>(rdram.data() + (address & TOLVAK_PHYSICAL_ADDRESS_MASK));
    };
    ASSERT_EQ(read(DEMO_LOG_ADDRESS), DEMO_DONE);
    std::vector<std::uint32_t> log;
    for (std::uint32_t i = 0; i < read(DEMO_LOG_ADDRESS + 4); i++) {
        log.push_back(read(DEMO_LOG_ADDRESS + 8 + 4 * i));
    }
    std::uint32_t audio = 0;
    for (std::uint32_t w : model.audio_output) {
        audio = ((audio << 1) | (audio >> 31)) ^ w;
    }
    const std::vector<std::uint32_t> expected = {DEMO_EXPECTED_EVENTS(audio)};
    EXPECT_EQ(log, expected);
}

// The save-state roots in the translated loops: each root is reached on the
// thread of the supported release's root table; the hook writes the
// registers to the context before it calls the root and reads them back
// after, and hands the root the function's four locals and takes them back.
// A root that rewrites the register holding the scene loop's frame number
// (as a restore does) makes the loop go on from the number it wrote.
TEST_F(GeneratedDemo, RootHooksHandTheRootTheRegistersAndTakeBackWhatItWrites) {
    ASSERT_NE(module_, nullptr) << compile_problems_;
    ProgramRun program;
    os_model::State& model = program.model;
    model.last_frame = 41;
    model.state_requested = true;

    const std::int32_t root_ids[] = {2, 8, 0, 6, 7};
    std::map<std::uint32_t, int> arrivals;
    std::vector<std::uint32_t> frames_at_root;
    const std::uint64_t written[4] = {0x1111222233334444ull, 0x5555666677778888ull, 0x9999AAAABBBBCCCCull, 1};
    bool locals_came_back = false;
    model.root = [&](std::uint32_t root, std::int32_t id, tolvak_context* ctx, std::uint64_t* locals) {
        ASSERT_LT(root, 5u);
        EXPECT_EQ(id, root_ids[root]) << "root " << root;
        EXPECT_LE(locals[3], 1u) << "c1cs of root " << root;
        arrivals[root]++;
        if (root != 0) {
            return;
        }
        // s0 holds the number of the frame the loop draws next.
        frames_at_root.push_back(static_cast<std::uint32_t>(ctx->r16));
        if (arrivals[0] == 3) {
            ctx->r16 = 40;
            std::copy(std::begin(written), std::end(written), locals);
        } else if (arrivals[0] == 4) {
            locals_came_back = std::equal(std::begin(written), std::end(written), locals);
        }
    };
    ASSERT_EQ(program.run(sections()), "");

    // The loop stops waiting for the retrace after frame 41, past its root.
    EXPECT_EQ(frames_at_root, (std::vector<std::uint32_t>{1, 2, 3, 41, 42}));
    EXPECT_EQ(model.frames, (std::vector<std::uint32_t>{0, 1, 2, 40, 41}));
    EXPECT_TRUE(locals_came_back);
    // Each worker reached its root once before its first message and once
    // after each of the four frames' messages.
    for (std::uint32_t root = 1; root < 5; root++) {
        EXPECT_EQ(arrivals[root], 5) << "root " << root;
    }
}

// Functions whose names are no C identifiers or would meet a name of the
// language, the C library, the generated code or the kit's headers: the
// generated files, the module's function list and C++ code including the C
// library's and the module's headers all agree on the new names.
TEST(N64TolvakNames, NamesThatCannotStandAreReplacedEverywhereAlike) {
    const Staging staging("names");
    std::string symbols = read_text(staging / "symbols.toml");
    const toml::table root = toml::parse_file((staging / "symbols.toml").string());
    const toml::array& main_functions = *(*root["section"].as_array())[1].as_table()->get_as<toml::array>("functions");
    struct Renamed {
        std::string from;
        std::uint32_t vram;
        std::string to; // the symbol table's new name
        std::string expected;
    };
    const char* const new_names[] = {"memcpy", "deflateStateCheck.part.0", "class", "r4", "1abc", "tolvak_sym_x",
                                     "gpr",    "osRecvMesg_tolvak"};
    // Functions from the 200th on that no hook of the configuration names.
    const std::string config = read_text(staging / "cpu.toml");
    std::vector<Renamed> renamed;
    for (std::size_t i = 0, index = 200; i < std::size(new_names); index++) {
        ASSERT_LT(index, main_functions.size());
        const toml::table& f = *main_functions[index].as_table();
        const std::string name = f["name"].value_or(std::string());
        if (config.find(name) != std::string::npos) {
            continue;
        }
        Renamed r{name, f["vram"].value_or(0u), new_names[i++], ""};
        std::string shown = r.to;
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; },
            '_');
        char vram[16];
        std::snprintf(vram, sizeof vram, "_%08X", r.vram);
        r.expected = "tolvak_sym_" + shown + vram;
        const std::size_t at = symbols.find("name = \"" + r.from + "\"");
        ASSERT_NE(at, std::string::npos) << r.from;
        symbols.replace(at, r.from.size() + 9, "name = \"" + r.to + "\"");
        renamed.push_back(r);
    }
    std::ofstream(staging / "symbols.toml", std::ios::trunc) << symbols;

    ASSERT_EQ(run({GENERATOR_PATH, (staging / "cpu.toml").string()}, staging / "generator.log"), 0)
        << read_text(staging / "generator.log");
    ASSERT_EQ(
        run({PYTHON, std::string(KIT_GLUE_DIR) + "/module_functions.py", "--symbols",
             (staging / "symbols.toml").string(), "--generator-config", (staging / "cpu.toml").string(),
             "--host-functions", KIT_HOST_FUNCTIONS, "--identity", std::string(64, 'a'), "--reserved-names",
             std::string(KIT_GLUE_DIR) + "/reserved_names.txt", "--kit-include", KIT_INCLUDE_DIR, "--module-template",
             std::string(KIT_GLUE_DIR) + "/module.cpp.in", "--out-dir", (staging / "glue").string()},
            staging / "glue.log", compiler_environment),
        0)
        << read_text(staging / "glue.log");

    // The translated functions of the generated files, and the list.
    std::set<std::string> defined;
    std::vector<fs::path> with_renamed;
    const std::regex definition("TOLVAK_FUNC void ([A-Za-z0-9_]+)\\(");
    for (const fs::directory_entry& e : fs::directory_iterator(staging / "cpu")) {
        if (!e.path().filename().string().starts_with("funcs_")) {
            continue;
        }
        const std::string text = read_text(e.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it) {
            defined.insert((*it)[1]);
        }
        if (text.find("tolvak_sym_") != std::string::npos) {
            with_renamed.push_back(e.path());
        }
    }
    std::set<std::string> listed;
    std::istringstream list(read_text(staging / "glue" / "module_functions.txt"));
    for (std::string line; std::getline(list, line);) {
        listed.insert(line);
    }
    EXPECT_EQ(defined, listed);
    for (const Renamed& r : renamed) {
        EXPECT_TRUE(listed.contains(r.expected)) << r.to << " -> " << r.expected;
        EXPECT_FALSE(listed.contains(r.to)) << r.to;
    }

    // The files that hold them compile as C, and the function declarations
    // next to the C library's and the module's headers as C++.
    ASSERT_FALSE(with_renamed.empty());
    for (const fs::path& file : with_renamed) {
        std::vector<std::string> arguments = {HOST_CC,    "-I", KIT_INCLUDE_DIR, "-I", (staging / "cpu").string(),
                                              "-std=c17", "-c", file.string(),   "-o", (staging / "part.o").string()};
        arguments.insert(arguments.end(), compile_flags.begin(), compile_flags.end());
        EXPECT_EQ(run(arguments, staging / "part.log", compiler_environment), 0) << read_text(staging / "part.log");
        EXPECT_EQ(read_text(staging / "part.log"), "");
    }
    std::ofstream(staging / "glue.cpp") << "#include <cmath>\n#include <cstdlib>\n#include <cstring>\n"
                                           "#include \"jorvo_tolvak.h\"\n#include \"funcs.h\"\n";
    std::vector<std::string> arguments = {HOST_CXX,
                                          "-I",
                                          KIT_INCLUDE_DIR,
                                          "-I",
                                          (staging / "cpu").string(),
                                          "-std=c++20",
                                          "-c",
                                          (staging / "glue.cpp").string(),
                                          "-o",
                                          (staging / "glue.o").string()};
    arguments.insert(arguments.end(), compile_flags.begin(), compile_flags.end());
    EXPECT_EQ(run(arguments, staging / "glue_cpp.log", compiler_environment), 0) << read_text(staging / "glue_cpp.log");
}

struct FailureCase {
    const char* label;
    std::string from; // text of the demo configuration to replace
    std::string to;
    std::string message;
};

TEST(N64TolvakInputs, BadInputsFailWithAMessage) {
    const Staging staging("inputs");
    const std::string config = read_text(staging / "cpu.toml");
    const DemoConfig demo = demo_config();
    char before[16];
    std::snprintf(before, sizeof before, "0x%08X", demo.hooks[0].before_vram);
    char patch_vram[16];
    std::snprintf(patch_vram, sizeof patch_vram, "0x%08X", demo.patches[0].vram);
    // The first label row, and the delay slot of the word count's loop
    // branch (two words after its hook).
    ASSERT_FALSE(demo.labels.empty());
    char label[96];
    std::snprintf(label, sizeof label, "func = \"%s\"\nvram = 0x%08X", demo.labels[0].func.c_str(),
                  demo.labels[0].vram);
    const auto count = std::find_if(demo.hooks.begin(), demo.hooks.end(),
                                    [](const HookRow& h) { return h.text.find("== -1") != std::string::npos; });
    ASSERT_NE(count, demo.hooks.end());
    char delay_slot[96];
    std::snprintf(delay_slot, sizeof delay_slot, "func = \"%s\"\nvram = 0x%08X", count->func.c_str(),
                  count->before_vram + 8);
    char outside[96];
    std::snprintf(outside, sizeof outside, "func = \"%s\"\nvram = 0x80000400", demo.labels[0].func.c_str());
    const std::vector<FailureCase> cases = {
        {"hook in an unknown function", "func = \"" + demo.hooks[0].func + "\"", "func = \"func_DEADBEEF\"",
         "names an unknown function func_DEADBEEF"},
        {"hook outside its function", std::string("before_vram = ") + before, "before_vram = 0x80000000",
         "lies outside"},
        {"patch outside its function", std::string("vram = ") + patch_vram, "vram = 0x80000404",
         "an instruction patch at 0x80000404 lies outside"},
        {"label outside its function", label, outside, "a label at 0x80000400 lies outside"},
        {"label in a delay slot", label, delay_slot, "stands in a delay slot of " + count->func},
        {"missing input table", "[input]", "[inputs]", "missing table [input]"},
        {"missing ROM", "rom_file_path = \"input.z64\"", "rom_file_path = \"absent.z64\"", "cannot open the ROM"},
        {"not TOML", "[patches]", "[patches", "bad.toml: Error while parsing"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = config;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        std::ofstream(staging / "bad.toml", std::ios::trunc) << text;
        const int status = run({GENERATOR_PATH, (staging / "bad.toml").string()}, staging / "bad.log");
        EXPECT_EQ(status, 1);
        EXPECT_NE(read_text(staging / "bad.log").find(c.message), std::string::npos) << read_text(staging / "bad.log");
        EXPECT_FALSE(fs::exists(staging / "cpu" / "funcs.h"));
    }
    EXPECT_EQ(run({GENERATOR_PATH}, staging / "usage.log"), 1);
    EXPECT_NE(read_text(staging / "usage.log").find("Usage"), std::string::npos);

    // A function that reaches past its section.
    std::string symbols = read_text(staging / "symbols.toml");
    const std::size_t at = symbols.find("size = 0x2C");
    ASSERT_NE(at, std::string::npos);
    symbols.replace(at, 11, "size = 0x2000");
    std::ofstream(staging / "symbols.toml", std::ios::trunc) << symbols;
    EXPECT_EQ(run({GENERATOR_PATH, (staging / "cpu.toml").string()}, staging / "symbols.log"), 1);
    EXPECT_NE(read_text(staging / "symbols.log").find("does not fit section entry"), std::string::npos);
}

} // namespace
