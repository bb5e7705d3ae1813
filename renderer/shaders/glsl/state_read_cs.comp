#version 450
// StateReadCS(MS): copies rows [firstRow, firstRow + rows) of one sample of a
// texture into a buffer as four floats per texel, row after row; the save
// state reads the buffer back. A depth texture's depth lands in the first
// float.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform StateCB {
    uint width;
    uint rows;
    uint firstRow;
    uint sampleIndex;
} cb;

#ifdef MS
layout(set = 0, binding = 1) uniform texture2DMS source;
#else
layout(set = 0, binding = 1) uniform texture2D source;
#endif

layout(std430, set = 0, binding = 2) writeonly buffer Destination {
    vec4 destination[];
};

void main() {
    const uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= cb.width || id.y >= cb.rows) {
        return;
    }
    const ivec2 texel = ivec2(id.x, cb.firstRow + id.y);
#ifdef MS
    destination[id.y * cb.width + id.x] = texelFetch(source, texel, int(cb.sampleIndex));
#else
    destination[id.y * cb.width + id.x] = texelFetch(source, texel, 0);
#endif
}
