#version 450
// The colour given as a push constant.
layout(push_constant) uniform Parameters { vec4 colour; } parameters;
layout(location = 0) out vec4 outColour;

void main() {
    outColour = parameters.colour;
}
