#version 450
// Samples each texture of an array once and writes its colour as packed RGBA8.
layout(local_size_x = 1) in;
layout(constant_id = 0) const uint TEXTURE_COUNT = 3;
layout(set = 0, binding = 1) uniform sampler pointSampler;
layout(set = 0, binding = 2, std430) buffer Output { uint colours[]; } outputBuffer;
layout(set = 1, binding = 0) uniform texture2D textures[TEXTURE_COUNT];

void main() {
    for (uint i = 0; i < TEXTURE_COUNT; i++) {
        outputBuffer.colours[i] = packUnorm4x8(textureLod(sampler2D(textures[i], pointSampler), vec2(0.5), 0.0));
    }
}
