#version 450
// The UI's vertices: pixels moved by the draw's translation, then through
// the projection and transform; y is flipped last, so that pixel (0, 0)
// is the target's top-left corner.

layout(push_constant) uniform gInput {
    mat4 transform;
    vec2 translation;
} pc;

layout(location = 0) in vec2 POSITION;
layout(location = 1) in vec4 COLOR;
layout(location = 2) in vec2 TEXCOORD;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main() {
    outColor = COLOR;
    outTexCoord = TEXCOORD;
    gl_Position = pc.transform * vec4(POSITION + pc.translation, 0.0, 1.0);
    gl_Position.y = -gl_Position.y;
}
