// ComposePS: composes the lighting images of a ray-traced frame into one
// colour: diffuse lit by direct and indirect light, plus reflection and
// refraction, under the transparent layer.
[[vk::binding(0, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] Texture2D<float4> gDiffuse;
[[vk::binding(3, 0)]] Texture2D<float4> gDirectLight;
[[vk::binding(4, 0)]] Texture2D<float4> gIndirectLight;
[[vk::binding(5, 0)]] Texture2D<float4> gReflection;
[[vk::binding(6, 0)]] Texture2D<float4> gRefraction;
[[vk::binding(7, 0)]] Texture2D<float4> gTransparent;

float4 PSMain(float4 position : SV_Position, float2 texCoord : TEXCOORD0) : SV_Target {
    float4 diffuse = gDiffuse.SampleLevel(gSampler, texCoord, 0.0);
    float3 direct = gDirectLight.SampleLevel(gSampler, texCoord, 0.0).rgb;
    float3 indirect = gIndirectLight.SampleLevel(gSampler, texCoord, 0.0).rgb;
    float3 reflection = gReflection.SampleLevel(gSampler, texCoord, 0.0).rgb;
    float3 refraction = gRefraction.SampleLevel(gSampler, texCoord, 0.0).rgb;
    float4 transparent = gTransparent.SampleLevel(gSampler, texCoord, 0.0);
    float3 color = diffuse.rgb * (direct + indirect) + reflection + refraction;
    color = lerp(color, transparent.rgb, transparent.a);
    return float4(color, diffuse.a);
}
