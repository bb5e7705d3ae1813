#version 450
// StateWritePS / StateWriteDepthPS: the restore of a save state's texture.
// Each pixel of the band takes its texel from the buffer (four floats per
// texel, rows from firstRow) and writes one sample only, the one the sample
// mask names; the colour variant writes the four floats, the depth variant
// the first as depth.

layout(push_constant) uniform StateCB {
    uint width;
    uint rows;
    uint firstRow;
    uint sampleIndex;
} cb;

layout(std430, set = 0, binding = 1) readonly buffer Source {
    vec4 source[];
};

// The full-screen triangle's coordinate, unused.
layout(location = 0) in vec2 texCoord;

#ifndef DEPTH
layout(location = 0) out vec4 color;
#endif

void main() {
    const uint x = uint(gl_FragCoord.x);
    const uint y = uint(gl_FragCoord.y);
    // The pass may cover a row past the band; only the band's rows are in the
    // buffer.
    if (y < cb.firstRow || y - cb.firstRow >= cb.rows || x >= cb.width) {
        discard;
    }
    const vec4 value = source[(y - cb.firstRow) * cb.width + x];
#ifdef DEPTH
    gl_FragDepth = value.x;
#else
    color = value;
#endif
    gl_SampleMask[0] = int(1u << (cb.sampleIndex & 31u));
}
