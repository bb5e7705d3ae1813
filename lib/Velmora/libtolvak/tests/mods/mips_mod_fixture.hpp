#pragma once

// The fixture mods written in C and built for the console (fixtures/mips):
// each one's container in either code form, its symbols, and calls of its
// functions through its code handle.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "libtolvak/mods/code_handles.hpp"
#include "loading_fixture.hpp"

namespace mod_test {

inline const fs::path mips_mod_dir = JORVO_MIPS_MODS;
constexpr std::uint32_t stack_top = 0x80300000;

class MipsMods : public ModLoading, public ::testing::WithParamInterface<bool> {
protected:
    bool live() const { return GetParam(); }

    // Writes the fixture mod's container (and, offline, its library).
    void add_mips_mod(const nlohmann::json& manifest) {
        const std::string id = manifest["id"];
        add_code_container(manifest, mips_mod_dir / id / "mod_syms.bin", mips_mod_dir / id / "mod_binary.bin", live());
        if (!live()) {
            fs::copy_file(mips_mod_dir / id / "offline.so", dir / "mods" / (id + ".offline.so"));
        }
    }

    static nlohmann::json symbols(const std::string& id) {
        return nlohmann::json::parse(read_text(mips_mod_dir / id / "symbols.json"));
    }

    // The guest address of a symbol of a loaded mod.
    std::uint32_t address_of(const char* id, const std::string& symbol) {
        const nlohmann::json entry = symbols(id).at("symbols").at(symbol);
        return mod(id).section_load_addresses.at(entry.at("section").get<std::size_t>()) +
               entry.at("offset").get<std::uint32_t>();
    }

    // Runs a mod function on two arguments with a stack; its 32-bit result.
    std::int32_t call(const char* id, const std::string& name, std::int32_t a0, std::int32_t a1 = 0) {
        const nlohmann::json functions = symbols(id).at("functions");
        for (std::size_t i = 0; i < functions.size(); ++i) {
            if (functions[i] == name) {
                tolvak_context ctx{};
                ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(stack_top));
                ctx.r4 = static_cast<gpr>(a0);
                ctx.r5 = static_cast<gpr>(a1);
                std::get<tolvak_func_t>(mod(id).code_handle->get_function_handle(i))(rdram, &ctx);
                EXPECT_EQ(ctx.r29, static_cast<gpr>(static_cast<std::int32_t>(stack_top))) << name;
                return static_cast<std::int32_t>(ctx.r2);
            }
        }
        ADD_FAILURE() << "no function " << name;
        return 0;
    }
};

} // namespace mod_test
