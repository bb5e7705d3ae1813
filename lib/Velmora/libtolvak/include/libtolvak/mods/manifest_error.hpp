#pragma once

#include <cstdint>
#include <string>

namespace tolvak::mods {

// The one table of errors of opening a mod: containers, the manifest and its
// configuration schema, duplicates and games.
enum class ModOpenError : std::uint32_t {
    Good = 0,
    ModDoesNotExist = 1,
    NotFileOrFolder = 2,
    ErrorReadingModFiles = 3,
    InvalidZipFile = 4,
    MissingModJson = 5,
    ModJsonParseFailed = 6,
    InvalidModJsonSchema = 7,
    IncorrectFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaFieldType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumVersionString = 13,
    InvalidDependencyString = 14,
    MissingRequiredField = 15,
    DuplicateModFound = 16,
    ModForDifferentGame = 17,
    InvalidDisableOptionDependency = 18,
    InvalidHiddenOptionDependency = 19,
    DuplicateEnumStrings = 20,
};

std::string error_to_string(ModOpenError error);

} // namespace tolvak::mods
