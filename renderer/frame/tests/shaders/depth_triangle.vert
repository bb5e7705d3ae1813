#version 450
// One triangle at the three corners of the push constants: clip x, y and
// the depth it writes (w is 1).
layout(push_constant) uniform Corners {
    vec4 corner[3];
} corners;

void main() {
    gl_Position = vec4(corners.corner[gl_VertexIndex].xyz, 1.0);
}
