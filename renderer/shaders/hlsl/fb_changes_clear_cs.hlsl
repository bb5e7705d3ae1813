// FbChangesClearCS: resets the change counter of the framebuffer read.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutputCount;

[numthreads(1, 1, 1)]
void CSMain() {
    gOutputCount[0] = 0u;
}
