/* The fixed 128-bit key of the renderer's Tiny Encryption Algorithm noise.
   Included by the shaders and by host code that reproduces their noise. */
#ifndef XELU_NOISE_KEY_H
#define XELU_NOISE_KEY_H
#define XELU_NOISE_KEY_0 0xA341316Cu
#define XELU_NOISE_KEY_1 0xC8013EA4u
#define XELU_NOISE_KEY_2 0xAD90777Du
#define XELU_NOISE_KEY_3 0x7E95761Eu
#endif
