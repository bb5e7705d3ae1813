// The database file's JSON form in both directions.
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "xelu/textures/file_system.hpp"
#include "xelu/textures/replacement_database.hpp"

namespace XELU {

using json = nlohmann::json;

const std::vector<std::string> ReplacementKnownExtensions = {".dds", ".png"};

namespace {

// Both directions cast between a name's position and the enumeration's value, so the order here
// must match the enumerators: "stall" is position 2 and becomes value 2. The first name also
// serves as the fallback.
const char* const OperationNames[] = {"preload", "stream", "stall", "auto"};
const char* const ShiftNames[] = {"none", "half", "auto"};
const char* const AutoPathNames[] = {"xelu", "rice"};

// The first equal string gives the value; anything else is the first one.
template <typename Enumeration, size_t Count>
Enumeration enumerationFromJson(const json& j, const char* const (&names)[Count]) {
    // A JSON value of another type compares unequal to every name, so 5 or "Stream" with a capital
    // falls through to value 0 without an error. For an operation that is "preload", not the
    // default a reader uses for an absent key.
    for (size_t i = 0; i < Count; i++) {
        if (j == names[i]) {
            return Enumeration(i);
        }
    }
    return Enumeration(0);
}

// A value beyond the table is written as the first name, so the index cannot run past the array.
template <typename Enumeration, size_t Count>
void enumerationToJson(json& j, Enumeration value, const char* const (&names)[Count]) {
    const size_t index = size_t(value);
    j = names[(index < Count) ? index : 0];
}

// A keyed look-up: the library's own error on a value that is no object.
const json* findMember(const json& j, const char* key) {
    // The library's find returns end for a non-object, so without this test an array or a number
    // would read as an object with all its keys absent.
    if (!j.is_object()) {
        throw json::type_error::create(304, std::string("cannot use at() with ") + j.type_name(), &j);
    }
    const auto found = j.find(key);
    // The pointer leads into j and lasts as long as j does. A key present with the value null
    // gives a non-null pointer, so the caller's conversion decides whether null is accepted.
    return (found != j.end()) ? &*found : nullptr;
}

// A number for an unsigned 32-bit field. A value that does not fit (negative,
// beyond 32 bits, with a fraction, not finite) is refused rather than cut down.
uint32_t readUnsigned32(const json& j, const char* key) {
    constexpr uint64_t Largest = std::numeric_limits<uint32_t>::max();
    bool fits = false;
    uint32_t value = 0;
    // Booleans are accepted as numbers: true reads as 1 and false as 0.
    if (j.is_boolean()) {
        return j.get<bool>() ? 1 : 0;
    } else if (j.is_number_unsigned()) {
        // Tested before the signed case because is_number_integer is also true for unsigned
        // values; a number above the signed 64-bit range would otherwise be read as negative.
        const uint64_t number = j.get<uint64_t>();
        fits = number <= Largest;
        value = uint32_t(number);
    } else if (j.is_number_integer()) {
        const int64_t number = j.get<int64_t>();
        // The sign is tested first, so the cast to unsigned compares a value that is not negative.
        fits = (number >= 0) && (uint64_t(number) <= Largest);
        value = uint32_t(number);
    } else if (j.is_number_float()) {
        const double number = j.get<double>();
        // 3.0 is accepted and 3.5 refused; NaN fails the first comparison. The conversion waits
        // for this result because casting an out-of-range double to an integer is undefined.
        fits = (number >= 0.0) && (number <= double(Largest)) && (std::floor(number) == number);
        value = fits ? uint32_t(number) : 0;
    } else {
        throw json::type_error::create(302, std::string("type must be number, but is ") + j.type_name(), &j);
    }
    if (!fits) {
        throw json::type_error::create(
            302, std::string("\"") + key + "\" must be a whole number from 0 to 4294967295, not " + j.dump(), &j);
    }
    return value;
}

} // namespace

void from_json(const json& j, ReplacementOperation& value) {
    value = enumerationFromJson<ReplacementOperation>(j, OperationNames);
}

void from_json(const json& j, ReplacementShift& value) { value = enumerationFromJson<ReplacementShift>(j, ShiftNames); }

void from_json(const json& j, ReplacementAutoPath& value) {
    value = enumerationFromJson<ReplacementAutoPath>(j, AutoPathNames);
}

// Each absent key gets its own default. An absent version counts as 1, which also affects the
// shift chosen below.
void from_json(const json& j, ReplacementConfiguration& value) {
    const json* version = findMember(j, "configurationVersion");
    value.configurationVersion = version ? readUnsigned32(*version, "configurationVersion") : 1;
    const bool currentVersion = (version != nullptr) && (value.configurationVersion > 2);

    const json* autoPath = findMember(j, "autoPath");
    value.autoPath = autoPath ? autoPath->get<ReplacementAutoPath>() : ReplacementAutoPath::Xelu;
    const json* defaultOperation = findMember(j, "defaultOperation");
    value.defaultOperation =
        defaultOperation ? defaultOperation->get<ReplacementOperation>() : ReplacementOperation::Stream;
    const json* defaultShift = findMember(j, "defaultShift");
    if (defaultShift) {
        value.defaultShift = defaultShift->get<ReplacementShift>();
    } else {
        // The default depends on the file's version: a version 3 file without the key gets Half,
        // while version 2, version 1 or no version gets None.
        value.defaultShift = currentVersion ? ReplacementShift::Half : ReplacementShift::None;
    }
    const json* hashVersion = findMember(j, "hashVersion");
    value.hashVersion = hashVersion ? readUnsigned32(*hashVersion, "hashVersion") : 1;
}

// Both keys are accepted. "xeluv1" is read first and "xelu" overwrites it, so "xelu" wins when
// both are present; to_json writes the value back under "xelu".
void from_json(const json& j, ReplacementHashes& value) {
    const json* older = findMember(j, "xeluv1");
    value.xelu = older ? older->get<std::string>() : std::string();
    if (const json* xelu = findMember(j, "xelu")) {
        value.xelu = xelu->get<std::string>();
    }
    const json* rice = findMember(j, "rice");
    value.rice = rice ? rice->get<std::string>() : std::string();
}

// Absent operation and shift become Auto, the values that to_json leaves out, so an entry survives
// a save and a load unchanged. Every key is optional, but a present one of the wrong type, such as
// a number for the path, throws.
void from_json(const json& j, ReplacementTexture& value) {
    const json* preserve = findMember(j, "preserveOriginalAlpha");
    value.preserveOriginalAlpha = preserve ? preserve->get<bool>() : false;
    const json* path = findMember(j, "path");
    value.path = path ? path->get<std::string>() : std::string();
    const json* hashes = findMember(j, "hashes");
    value.hashes = hashes ? hashes->get<ReplacementHashes>() : ReplacementHashes();
    const json* operation = findMember(j, "operation");
    value.operation = operation ? operation->get<ReplacementOperation>() : ReplacementOperation::Auto;
    const json* shift = findMember(j, "shift");
    value.shift = shift ? shift->get<ReplacementShift>() : ReplacementShift::Auto;
}

void from_json(const json& j, ReplacementOperationFilter& value) {
    const json* wildcard = findMember(j, "wildcard");
    // Backslashes are turned into forward slashes on reading, so the pattern is held in one form
    // whichever separator the file used.
    value.wildcard = FileSystem::toForwardSlashes(wildcard ? wildcard->get<std::string>() : std::string());
    const json* operation = findMember(j, "operation");
    value.operation = operation ? operation->get<ReplacementOperation>() : ReplacementOperation::Stream;
}

void from_json(const json& j, ReplacementShiftFilter& value) {
    const json* wildcard = findMember(j, "wildcard");
    value.wildcard = FileSystem::toForwardSlashes(wildcard ? wildcard->get<std::string>() : std::string());
    const json* shift = findMember(j, "shift");
    value.shift = shift ? shift->get<ReplacementShift>() : ReplacementShift::Half;
}

// An absent list stays empty, and an absent configuration takes the structure's own initial values
// instead of the fallbacks in its reader. One element that cannot be read throws and fails the
// whole database.
void from_json(const json& j, ReplacementDatabase& value) {
    // Everything is read before anything is replaced: a failure leaves no
    // partial result behind.
    ReplacementDatabase read;
    const json* configuration = findMember(j, "configuration");
    read.configuration = configuration ? configuration->get<ReplacementConfiguration>() : ReplacementConfiguration();
    if (const json* textures = findMember(j, "textures")) {
        read.textures = textures->get<std::vector<ReplacementTexture>>();
    }
    if (const json* filters = findMember(j, "operationFilters")) {
        read.operationFilters = filters->get<std::vector<ReplacementOperationFilter>>();
    }
    if (const json* filters = findMember(j, "shiftFilters")) {
        read.shiftFilters = filters->get<std::vector<ReplacementShiftFilter>>();
    }
    if (const json* extraFiles = findMember(j, "extraFiles")) {
        read.extraFiles = extraFiles->get<std::vector<std::string>>();
    }
    // Run on the finished lists while they are still in the local object, so an exception here
    // also leaves value as it was.
    read.buildHashMaps();
    // In memory a database is always of the current version.
    read.configuration.configurationVersion = 3;
    // The version was overwritten only after the configuration reader had used the file's own
    // number to pick the default shift; earlier it would have turned an old file's None into Half.
    value = std::move(read);
}

void to_json(json& j, const ReplacementOperation& value) { enumerationToJson(j, value, OperationNames); }

void to_json(json& j, const ReplacementShift& value) { enumerationToJson(j, value, ShiftNames); }

void to_json(json& j, const ReplacementAutoPath& value) { enumerationToJson(j, value, AutoPathNames); }

void to_json(json& j, const ReplacementConfiguration& value) {
    // The library's default object type sorts its keys, so the order of these assignments does not
    // show in the file.
    j = json::object();
    j["autoPath"] = value.autoPath;
    j["defaultOperation"] = value.defaultOperation;
    j["defaultShift"] = value.defaultShift;
    j["hashVersion"] = value.hashVersion;
    // Written as 3 whatever the field holds. The shift is written out explicitly, so an old file
    // that defaulted to None is saved as "none" and reads back as None under the newer version.
    j["configurationVersion"] = 3u;
}

void to_json(json& j, const ReplacementHashes& value) {
    j = json::object();
    j["xelu"] = value.xelu;
    j["rice"] = value.rice;
}

// Operation, shift and alpha flag are written only when they differ from what the reader assumes
// for an absent key. Path and hashes are written even when empty.
void to_json(json& j, const ReplacementTexture& value) {
    j = json::object();
    j["path"] = value.path;
    j["hashes"] = value.hashes;
    if (value.operation != ReplacementOperation::Auto) {
        j["operation"] = value.operation;
    }
    if (value.shift != ReplacementShift::Auto) {
        j["shift"] = value.shift;
    }
    if (value.preserveOriginalAlpha) {
        j["preserveOriginalAlpha"] = true;
    }
}

void to_json(json& j, const ReplacementOperationFilter& value) {
    j = json::object();
    j["wildcard"] = value.wildcard;
    j["operation"] = value.operation;
}

void to_json(json& j, const ReplacementShiftFilter& value) {
    j = json::object();
    j["wildcard"] = value.wildcard;
    j["shift"] = value.shift;
}

void to_json(json& j, const ReplacementDatabase& value) {
    j = json::object();
    j["configuration"] = value.configuration;
    // Made an array before the loop so that an empty list is written as []; without it the key
    // would be absent after a save of no textures.
    j["textures"] = json::array();
    for (const ReplacementTexture& texture : value.textures) {
        j["textures"].push_back(texture);
    }
    j["operationFilters"] = json::array();
    for (const ReplacementOperationFilter& filter : value.operationFilters) {
        j["operationFilters"].push_back(filter);
    }
    j["shiftFilters"] = json::array();
    for (const ReplacementShiftFilter& filter : value.shiftFilters) {
        j["shiftFilters"].push_back(filter);
    }
    // A vector of strings converts directly, and an empty one also gives [].
    j["extraFiles"] = value.extraFiles;
}

} // namespace XELU
