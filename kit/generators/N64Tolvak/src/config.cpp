/*
 * Reads the generator's two TOML inputs, its configuration and the symbol table, into plain
 * structures. Both readers make the path absolute, parse the file and then fetch values through
 * small helpers that check presence, type and range. Problems found on the way are thrown as
 * InputError with the file's path in the message. The helpers hand out pointers and references
 * into the parsed tree, so the root table has to outlive their use; the results hold their own
 * values.
 */
#include "config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

namespace N64Tolvak::cli {

namespace {

namespace fs = std::filesystem;

// Converts the parser's exception to InputError, so callers handle one error type for bad syntax
// and bad content alike.
toml::table parse_file(const fs::path& path) {
    try {
        return toml::parse_file(path.string());
    } catch (const toml::parse_error& error) {
        throw InputError(
            fmt::format("{}: {} (line {})", path.string(), error.description(), error.source().begin.line));
    }
}

const toml::table& table_at(const toml::table& parent, std::string_view key, const fs::path& file) {
    // Null both for an absent key and for a value that is not a table, so the two cases share one
    // message.
    const toml::table* table = parent[key].as_table();
    if (table == nullptr) {
        throw InputError(fmt::format("{}: missing table [{}]", file.string(), key));
    }
    return *table;
}

// Both bounds are inclusive. A value of an unsuitable type, such as a string, is reported as
// missing.
std::int64_t integer_at(const toml::table& table, std::string_view key, const fs::path& file, std::int64_t low,
                        std::int64_t high) {
    const auto value = table[key].value<std::int64_t>();
    if (!value) {
        throw InputError(fmt::format("{}: missing integer {}", file.string(), key));
    }
    if (*value < low || *value > high) {
        throw InputError(fmt::format("{}: {} = {} is out of range", file.string(), key, *value));
    }
    return *value;
}

std::uint32_t word_at(const toml::table& table, std::string_view key, const fs::path& file) {
    // TOML integers are signed 64-bit, so the range is checked before narrowing: 0x80000400
    // passes, while -1 is refused instead of wrapping to 0xFFFFFFFF.
    return static_cast<std::uint32_t>(integer_at(table, key, file, 0, 0xFFFFFFFF));
}

std::string string_at(const toml::table& table, std::string_view key, const fs::path& file) {
    const auto value = table[key].value<std::string>();
    if (!value) {
        throw InputError(fmt::format("{}: missing string {}", file.string(), key));
    }
    return *value;
}

fs::path path_at(const toml::table& table, std::string_view key, const fs::path& file) {
    const fs::path value = string_at(table, key, file);
    // Relative paths count from the folder of the TOML file, not the working directory:
    // "rom/a.bin" in /work/game.toml becomes /work/rom/a.bin.
    return value.is_absolute() ? value : file.parent_path() / value;
}

// The tables of an array of tables; a missing key is an empty list.
std::vector<const toml::table*> tables_at(const toml::table& parent, std::string_view key, const fs::path& file) {
    std::vector<const toml::table*> tables;
    const toml::node_view<const toml::node> node = parent[key];
    if (!node) {
        return tables;
    }
    const toml::array* array = node.as_array();
    // A key that is present with the wrong shape is an error, unlike an absent one. This catches a
    // table written with single brackets, [patches.hook], where [[patches.hook]] is needed.
    if (array == nullptr) {
        throw InputError(fmt::format("{}: {} must be an array of tables", file.string(), key));
    }
    for (const toml::node& element : *array) {
        const toml::table* table = element.as_table();
        if (table == nullptr) {
            throw InputError(fmt::format("{}: {} must be an array of tables", file.string(), key));
        }
        tables.push_back(table);
    }
    return tables;
}

} // namespace

// Requires the [input] table with all its keys; [patches] and the lists under it are optional.
GeneratorConfig read_generator_config(const fs::path& path) {
    // path_at joins relative entries to this file's folder, so an absolute path here makes its
    // results absolute too.
    const fs::path file = fs::absolute(path);
    const toml::table root = parse_file(file);
    GeneratorConfig config;

    const toml::table& input = table_at(root, "input", file);
    config.entrypoint = word_at(input, "entrypoint", file);
    config.output_func_path = path_at(input, "output_func_path", file);
    config.rom_file_path = path_at(input, "rom_file_path", file);
    config.symbols_file_path = path_at(input, "symbols_file_path", file);
    // The lower bound of 1 rules out a count of zero or less before the cast to an unsigned size.
    config.functions_per_output_file =
        static_cast<std::size_t>(integer_at(input, "functions_per_output_file", file, 1, 1'000'000));
    config.tolvak_include = string_at(input, "tolvak_include", file);
    // A TOML string can contain a line break, through an escape or triple quotes, so parsing alone
    // does not ensure a single line.
    if (config.tolvak_include.find('\n') != std::string::npos) {
        throw InputError(fmt::format("{}: tolvak_include must be one line", file.string()));
    }

    const toml::table* patches = root["patches"].as_table();
    // Without a patches table, the ignored names, hooks, instruction patches and labels are left
    // as the default configuration has them.
    if (patches == nullptr) {
        return config;
    }
    if (const toml::node_view<const toml::node> ignored = (*patches)["ignored"]; ignored) {
        const toml::array* names = ignored.as_array();
        if (names == nullptr) {
            throw InputError(fmt::format("{}: patches.ignored must be a list of names", file.string()));
        }
        for (const toml::node& name : *names) {
            // A single element that is not a string rejects the whole file rather than being
            // skipped.
            const auto text = name.value<std::string>();
            if (!text) {
                throw InputError(fmt::format("{}: patches.ignored must be a list of names", file.string()));
            }
            config.ignored.push_back(*text);
        }
    }
    for (const toml::table* row : tables_at(*patches, "hook", file)) {
        // Braced initialisers are evaluated left to right, so a row lacking several keys is
        // reported for the first of them, here func. Rows keep their order in the file.
        config.hooks.push_back(
            HookRow{string_at(*row, "func", file), word_at(*row, "before_vram", file), string_at(*row, "text", file)});
    }
    for (const toml::table* row : tables_at(*patches, "instruction", file)) {
        config.instruction_patches.push_back(
            InstructionPatch{string_at(*row, "func", file), word_at(*row, "vram", file), word_at(*row, "value", file)});
    }
    for (const toml::table* row : tables_at(*patches, "label", file)) {
        config.labels.push_back(LabelRow{string_at(*row, "func", file), word_at(*row, "vram", file)});
    }
    return config;
}

std::vector<SymbolSection> read_symbol_table(const fs::path& path) {
    const fs::path file = fs::absolute(path);
    const toml::table root = parse_file(file);
    std::vector<SymbolSection> sections;
    for (const toml::table* table : tables_at(root, "section", file)) {
        SymbolSection section;
        section.name = string_at(*table, "name", file);
        section.rom = word_at(*table, "rom", file);
        section.vram = word_at(*table, "vram", file);
        section.size = word_at(*table, "size", file);
        // Unlike the optional lists read through tables_at, this key must be present; an empty
        // array is accepted and gives a section without functions.
        const toml::array* functions = (*table)["functions"].as_array();
        if (functions == nullptr) {
            throw InputError(fmt::format("{}: section {} has no function list", file.string(), section.name));
        }
        for (const toml::node& element : *functions) {
            const toml::table* function = element.as_table();
            if (function == nullptr) {
                throw InputError(
                    fmt::format("{}: the functions of section {} must be tables", file.string(), section.name));
            }
            section.functions.push_back(SymbolFunction{string_at(*function, "name", file),
                                                       word_at(*function, "vram", file),
                                                       word_at(*function, "size", file)});
        }
        sections.push_back(std::move(section));
    }
    // tables_at returns an empty list for a missing key, so this check covers both a file without
    // sections and an empty section array.
    if (sections.empty()) {
        throw InputError(fmt::format("{}: no [[section]] tables", file.string()));
    }
    return sections;
}

} // namespace N64Tolvak::cli
