// The RSP records the RSP passes read, as the draw data holds them. Three
// floats are arrays so that the records keep their tight host layout in
// structured buffers (24, 8, 48 and 24 bytes).
#ifndef XELU_RSP_RECORDS_HLSLI
#define XELU_RSP_RECORDS_HLSLI

struct RSPViewport {
    float scale[3];
    float translate[3];
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint kc;
    uint kl;
    uint kq;
};

struct RSPLookAt {
    float x[3];
    float y[3];
};

float3 toFloat3(float v[3]) { return float3(v[0], v[1], v[2]); }

#endif
