// FullScreenVS: one triangle that covers the target, from the vertex index
// alone. TEXCOORD0 runs from (0, 0) at the top left to (1, 1) at the bottom
// right of the target.
void VSMain(uint vertexIndex : SV_VertexID, out float4 position : SV_Position, out float2 texCoord : TEXCOORD0) {
    texCoord = float2(float((vertexIndex << 1) & 2u), float(vertexIndex & 2u));
    position = float4(texCoord * 2.0 - 1.0, 0.0, 1.0);
}
