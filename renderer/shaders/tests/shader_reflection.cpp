/*
 * Writes a shader module's words to a temporary file, runs a command-line SPIR-V tool on it
 * through the shell, and turns the answer into plain values for the tests. Reflection parses the
 * tool's JSON and sorts the resources so that expectations can be written in a fixed order;
 * validation passes the tool's text on. Both build the file object first and keep it alive while
 * the command runs, since its destruction removes the file.
 */
#include "shader_reflection.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jorvo_test/temp_folder.hpp"

namespace XELU::testing {

namespace {

// A file holding the module's words, removed with the object.
class ModuleFile {
public:
    explicit ModuleFile(const ShaderModule& module) {
        // The members below are initialised before this body runs, so the folder and the file name
        // already exist here.
        jorvo_test::write_bytes(file, {reinterpret_cast<const uint8_t*>(module.words), module.byteSize()});
    }
    // Declaration order matters: file is built from folder, and path from file.
    const jorvo_test::TempFolder folder{"xelu_shader"};
    const std::filesystem::path file = folder / "module.spv";
    const std::string path = file.string();
};

// Gives the command's combined stdout and stderr, so error text reaches the caller. The status is
// pclose's wait status, or -1 when no pipe opens; callers compare it with zero and don't read it
// as an exit code.
std::string run(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t count;
    // Reading to the end before pclose keeps a tool with long output from blocking on a full pipe.
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), count);
    }
    *status = pclose(pipe);
    return output;
}

uint32_t typeSize(const std::string& type) {
    static const std::map<std::string, uint32_t> sizes = {
        {"uint", 4}, {"int", 4},   {"float", 4}, {"uvec2", 8}, {"ivec2", 8},
        {"vec2", 8}, {"vec3", 12}, {"vec4", 16}, {"mat4", 64},
    };
    const auto found = sizes.find(type);
    // An unlisted type counts as 0 bytes, so a push block ending in one gets the offset of that
    // member as its size.
    return found == sizes.end() ? 0 : found->second;
}

} // namespace

ShaderReflection reflect(const ShaderModule& module) {
    ShaderReflection result;
    const ModuleFile file(module);
    int status = 0;
    const std::string output = run(std::string(XELU_SPIRV_CROSS) + " " + file.path + " --reflect", &status);
    if (status != 0) {
        ADD_FAILURE() << "spirv-cross failed on " << module.name << ":\n" << output;
        return result;
    }
    const nlohmann::json json = nlohmann::json::parse(output);
    const nlohmann::json& entry = json.at("entryPoints").at(0);
    result.entryPoint = entry.at("name");
    result.stage = entry.at("mode");
    if (entry.contains("workgroup_size")) {
        for (int i = 0; i < 3; i++) {
            result.groupSize[i] = entry["workgroup_size"][i];
        }
    }
    // The conditional yields a temporary, which the reference keeps alive until the function
    // returns.
    const nlohmann::json& types = json.contains("types") ? json["types"] : nlohmann::json::object();
    if (json.contains("push_constants")) {
        result.hasPushConstants = true;
        const nlohmann::json& members = types.at(json["push_constants"][0]["type"].get<std::string>()).at("members");
        for (const nlohmann::json& member : members) {
            result.pushOffsets.push_back(member.at("offset"));
            // Overwritten for each member, so the last one decides: a vec2 at 0 followed by a uint
            // at 8 gives 8 + 4 = 12.
            result.pushSize = member.at("offset").get<uint32_t>() + typeSize(member.at("type"));
        }
    }
    for (const nlohmann::json& image : json.value("separate_images", nlohmann::json::array())) {
        result.resources.push_back({image["set"], image["binding"], image["type"], ""});
    }
    for (const nlohmann::json& image : json.value("images", nlohmann::json::array())) {
        result.resources.push_back(
            {image["set"], image["binding"], image["type"], image.value("format", std::string())});
    }
    for (const nlohmann::json& sampler : json.value("separate_samplers", nlohmann::json::array())) {
        result.resources.push_back({sampler["set"], sampler["binding"], "sampler", ""});
    }
    for (const nlohmann::json& buffer : json.value("ssbos", nlohmann::json::array())) {
        result.resources.push_back(
            {buffer["set"], buffer["binding"], buffer.value("readonly", false) ? "sb" : "rwsb", ""});
    }
    for (const nlohmann::json& buffer : json.value("ubos", nlohmann::json::array())) {
        result.resources.push_back({buffer["set"], buffer["binding"], "ubo", ""});
        // Sizes stay in the tool's order; the sort below moves the resources but not these.
        result.uboSizes.push_back(buffer["block_size"]);
    }
    std::sort(result.resources.begin(), result.resources.end(),
              [](const ReflectedResource& a, const ReflectedResource& b) {
                  return a.set != b.set ? a.set < b.set : a.binding < b.binding;
              });
    for (const nlohmann::json& input : json.value("inputs", nlohmann::json::array())) {
        result.inputLocations.push_back(input["location"]);
    }
    for (const nlohmann::json& output : json.value("outputs", nlohmann::json::array())) {
        result.outputLocations.push_back(output["location"]);
    }
    return result;
}

std::string validate(const ShaderModule& module) {
    const ModuleFile file(module);
    int status = 0;
    const std::string output = run(std::string(XELU_SPIRV_VAL) + " --target-env vulkan1.1 " + file.path, &status);
    if (status != 0) {
        // A silent failure, such as a pipe that did not open, needs a text of its own because ""
        // means valid.
        return output.empty() ? "spirv-val failed" : output;
    }
    return "";
}

} // namespace XELU::testing
