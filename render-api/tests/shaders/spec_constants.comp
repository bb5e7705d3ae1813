#version 450
// Writes index x multiplier + offset; both come from specialisation constants.
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint MULTIPLIER = 1;
layout(constant_id = 1) const uint OFFSET = 0;
layout(set = 0, binding = 0, std430) buffer Output { uint values[]; } outputBuffer;
layout(push_constant) uniform Parameters { uint count; } parameters;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < parameters.count) {
        outputBuffer.values[i] = i * MULTIPLIER + OFFSET;
    }
}
