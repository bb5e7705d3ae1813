// HistogramClearCS: zeroes the 256 bins of the luminance histogram.
[[vk::binding(0, 0)]] RWByteAddressBuffer LuminanceHistogram;

[numthreads(8, 8, 1)]
void CSMain(uint2 coord : SV_DispatchThreadID) {
    uint bin = coord.y * 16u + coord.x;
    if ((coord.x < 16u) && (bin < 256u)) {
        LuminanceHistogram.Store(bin * 4u, 0u);
    }
}
