// The RSP compute passes on lavapipe with the validation layer, against a
// CPU reference written from the RSP's formulas in double precision: screen
// positions with their clip state (inside, outside each plane, behind the
// eye, w = 0), fog alpha, texture coordinates with and without generation,
// ambient, directional and point lighting with the attenuation wrap, the
// screen-vertex edits, and the world-space pass. The idle thread's dispatch
// runs here too.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu_fixture.hpp"
#include "wait_until.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/records/workload.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {
namespace {

using interop::float4x4;

// Reference math in double precision.
struct D4 {
    // The zero start lets rowTimes add its products straight into a fresh value.
    double v[4] = {0, 0, 0, 0};
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
};

struct D3 {
    double x = 0, y = 0, z = 0;
};

D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of as NaN. The zero look-at case relies on this: its
// dot product is then 0 and the generated coordinate lands in the middle of the range.
D3 normalizedIfNonZero(D3 a) {
    const double len = std::sqrt(dot(a, a));
    return (len > 0) ? a * (1.0 / len) : a;
}

// p x M (row vector).
D4 rowTimes(D4 p, const float4x4& m) {
    // The translation is read from row 3 and scaled by the w of p: a point with w 1 is moved, a
    // direction with w 0 is not.
    D4 out;
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            out[c] += p[r] * double(m[r][c]);
        }
    }
    return out;
}

// M x v (column vector): rotates a direction by the inverse of an orthonormal M.
D3 columnTimes(const float4x4& m, D3 v) {
    // Row 3 with the translation is never read, and the zero w cancels the fourth column. The
    // result keeps the scale of m, so callers normalize it where the world may be scaled; the
    // point light branch does not, and its cases use unscaled worlds.
    const double in[4] = {v.x, v.y, v.z, 0.0};
    double out[3] = {};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            out[r] += double(m[r][c]) * in[c];
        }
    }
    return {out[0], out[1], out[2]};
}

// With row vectors the left matrix applies first, so product(world, viewProj) goes from object to
// clip space. The sum is kept in double and rounded to float once per element.
float4x4 product(const float4x4& a, const float4x4& b) {
    float4x4 out = {};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            double sum = 0;
            for (int k = 0; k < 4; k++) {
                sum += double(a[r][k]) * double(b[k][c]);
            }
            out[r][c] = float(sum);
        }
    }
    return out;
}

float4x4 translation(float x, float y, float z) {
    float4x4 m = float4x4::identity();
    m[3] = {x, y, z, 1.0f};
    return m;
}

// With row vectors a positive angle turns +x towards +y. The scale is the same on the three axes,
// which keeps the matrix usable as its own inverse transpose apart from length.
float4x4 rotationZ(float degrees, float scale = 1.0f) {
    const float r = degrees * 3.14159265f / 180.0f;
    float4x4 m = float4x4::identity();
    m[0] = {std::cos(r) * scale, std::sin(r) * scale, 0.0f, 0.0f};
    m[1] = {-std::sin(r) * scale, std::cos(r) * scale, 0.0f, 0.0f};
    m[2] = {0.0f, 0.0f, scale, 0.0f};
    return m;
}

float4x4 rotationX(float degrees) {
    const float r = degrees * 3.14159265f / 180.0f;
    float4x4 m = float4x4::identity();
    m[1] = {0.0f, std::cos(r), std::sin(r), 0.0f};
    m[2] = {0.0f, -std::sin(r), std::cos(r), 0.0f};
    return m;
}

// A perspective projection for row vectors looking down -z.
float4x4 perspective(float fovYDegrees, float aspect, float nearZ, float farZ) {
    // The divisor is 360 and not 180 because the tangent takes half the angle: 60 degrees gives 1
    // / tan(30), about 1.73.
    const float f = 1.0f / std::tan(fovYDegrees * 3.14159265f / 360.0f);
    float4x4 m = {};
    m[0] = {f / aspect, 0, 0, 0};
    m[1] = {0, f, 0, 0};
    // The last column makes w equal to -z. Depth then runs from -w at the near plane to +w at the
    // far plane: with planes at 1 and 100, z = -1 gives clip z -1 with w 1, and z = -100 gives
    // clip z 100 with w 100.
    m[2] = {0, 0, (farZ + nearZ) / (nearZ - farZ), -1};
    m[3] = {0, 0, 2 * farZ * nearZ / (nearZ - farZ), 0};
    return m;
}

// Bits: 1 x < -w, 2 x > w, 4 y < -w, 8 y > w, 16 z < -w, 32 z > w, 64 w <= 0.
uint32_t clipFlags(const D4& c) {
    // The plane tests are strict, so a point exactly on a plane is inside. Behind the eye opposite
    // bits can be set together: with x = 0 and w = -3, x is both below 3 and above -3.
    uint32_t flags = 0;
    flags |= (c[0] < -c[3]) ? 1u : 0u;
    flags |= (c[0] > c[3]) ? 2u : 0u;
    flags |= (c[1] < -c[3]) ? 4u : 0u;
    flags |= (c[1] > c[3]) ? 8u : 0u;
    flags |= (c[2] < -c[3]) ? 16u : 0u;
    flags |= (c[2] > c[3]) ? 32u : 0u;
    flags |= (c[3] <= 0) ? 64u : 0u;
    return flags;
}

// One vertex and everything that applies to it.
struct VertexCase {
    std::string label;
    D3 position;
    // Movement from the previous game frame to position; the reference takes back the part that
    // the weight has not reached yet.
    D3 velocity;
    uint8_t bytes[4] = {0, 0, 0, 0xFF}; // Colour, or normal and alpha when lit.
    float4x4 world = float4x4::identity();
    float4x4 viewProj = float4x4::identity();
    // Maps clip x from -w..w to 0..320 and clip y to 240..0, with depth centred on 511.
    interop::RSPViewport viewport = {{160.0f, 120.0f, 511.0f}, {160.0f, 120.0f, 511.0f}};
    bool fogged = false;
    interop::RSPFog fog;
    std::vector<interop::RSPLight> lights; // Ambient last.
    // Plain coordinates without generation. With generation they are scales in 1/65536 for the
    // generated values, and tcVel is ignored.
    float tc[2] = {0, 0};
    float tcVel[2] = {0, 0};
    uint32_t texgen = 0; // 0 none, 1 spherical, 3 linear.
    interop::RSPLookAt lookAt;
};

// The constant factor kc decides the kind of light: the reference reads posDir as a direction when
// kc is 0 and as a position otherwise. A point light therefore needs a kc of at least 1.
interop::RSPLight directional(interop::float3 dir, interop::float3 col) { return {dir, col, col, 0, 0, 0}; }
interop::RSPLight point(interop::float3 pos, interop::float3 col, uint32_t kc, uint32_t kl, uint32_t kq) {
    return {pos, col, col, kc, kl, kq};
}
interop::RSPLight ambient(interop::float3 col) { return {{}, col, col, 0, 0, 0}; }

void setNormal(VertexCase& v, int8_t x, int8_t y, int8_t z, uint8_t alpha) {
    // The signed components are stored as raw bytes, so -60 becomes 196, and the reader casts back
    // to int8_t to recover the sign.
    v.bytes[0] = uint8_t(x);
    v.bytes[1] = uint8_t(y);
    v.bytes[2] = uint8_t(z);
    v.bytes[3] = alpha;
}

struct Expected {
    D4 clip;
    double screen[4];
    double tc[2];
    double col[4];
};

// The weights add up to 1 and are exact in float, so tests can compare the uploaded constants with
// plain equality.
constexpr double CurWeight = 0.75;
constexpr double PrevWeight = 0.25;

// Works through a vertex in the order its values depend on each other: clip position, fog or plain
// alpha, texture coordinates, colour, and last the screen position. The vertex is moved to the
// current weight first, so a shader that ignored the velocities would differ in the moving cases.
Expected reference(const VertexCase& v) {
    Expected e;
    const float4x4 m = product(v.world, v.viewProj);
    const D3 n = {double(int8_t(v.bytes[0])) / 127.0, double(int8_t(v.bytes[1])) / 127.0,
                  double(int8_t(v.bytes[2])) / 127.0};
    // At weight 0.75 a quarter of the velocity is taken back. The moving case has x = 1 and
    // velocity 0.5, so it is drawn at x = 0.875.
    const D3 p = v.position - v.velocity * (1.0 - CurWeight);
    e.clip = rowTimes({{p.x, p.y, p.z, 1.0}}, m);

    if (!v.fogged) {
        e.col[3] = v.bytes[3] / 255.0;
    } else {
        // A zero multiplier uses the offset alone and skips the division. Negative clip depth
        // counts as 0, so a vertex before the near plane also gets just the offset. This uses the
        // original w, before the replacement of zero further down, so a fogged case with a
        // multiplier needs a nonzero w.
        const double value =
            (v.fog.mul == 0.0f) ? v.fog.offset : std::max(e.clip[2], 0.0) / e.clip[3] * v.fog.mul + v.fog.offset;
        e.col[3] = std::clamp(value / 255.0, 0.0, 1.0);
    }

    e.tc[0] = v.tc[0];
    e.tc[1] = v.tc[1];
    if (v.texgen == 0) {
        // In the moving case 64 with a velocity of 8 becomes 62, and -32.5 with -4 becomes -31.5.
        e.tc[0] -= v.tcVel[0] * (1.0 - CurWeight);
        e.tc[1] -= v.tcVel[1] * (1.0 - CurWeight);
    } else {
        // The look-at vectors are turned into object space, so the normal can be used as stored.
        // They are normalized afterwards because both the vectors and the world may carry a scale.
        const D3 x = normalizedIfNonZero(columnTimes(v.world, {v.lookAt.x.x, v.lookAt.x.y, v.lookAt.x.z}));
        const D3 y = normalizedIfNonZero(columnTimes(v.world, {v.lookAt.y.x, v.lookAt.y.y, v.lookAt.y.z}));
        // Without the clamp, rounding could push a value slightly past 1 and acos would return
        // NaN.
        double s[2] = {std::clamp(dot(n, x), -1.0, 1.0), std::clamp(dot(n, y), -1.0, 1.0)};
        for (double& c : s) {
            // Both formulas map -1, 0 and 1 to 0, 512 and 1024. They differ in between: the linear
            // one follows the angle, the spherical one the cosine.
            c = (v.texgen & 2) ? std::acos(-c) * 1024.0 / M_PI : (c + 1.0) * 512.0;
        }
        e.tc[0] = e.tc[0] / 65536.0 * s[0];
        e.tc[1] = e.tc[1] / 65536.0 * s[1];
    }

    if (v.lights.empty()) {
        for (int i = 0; i < 3; i++) {
            e.col[i] = v.bytes[i] / 255.0;
        }
    } else {
        const interop::RSPLight& amb = v.lights.back();
        // The sum starts from ambient and may pass 1 on the way; it is clamped once after the last
        // light, so an early clamp in the shader would show up as a difference.
        double acc[3] = {amb.col.x, amb.col.y, amb.col.z};
        // The bound leaves out the ambient light at the end. With ambient alone the loop does not
        // run.
        for (size_t k = 0; k + 1 < v.lights.size(); k++) {
            const interop::RSPLight& l = v.lights[k];
            double amount = 0;
            if (l.kc == 0) {
                const D3 d = normalizedIfNonZero(columnTimes(v.world, {l.posDir.x, l.posDir.y, l.posDir.z}));
                // A light behind the surface adds nothing instead of darkening the vertex.
                amount = std::max(dot(n, d), 0.0);
            } else {
                // The distance is measured from the position without the velocity step. The point
                // light cases have no velocity, so both positions agree for them.
                const D4 wp = rowTimes({{v.position.x, v.position.y, v.position.z, 1.0}}, v.world);
                D3 delta = D3{l.posDir.x, l.posDir.y, l.posDir.z} - D3{wp[0], wp[1], wp[2]};
                // Depth counts twice in the squared distance, so a delta of (0, 0, 5) measures
                // about 7.07. The delta divided by it below is then shorter than a unit vector.
                const double dist = std::sqrt(delta.x * delta.x + delta.y * delta.y + 2 * delta.z * delta.z);
                // With the light on the vertex the delta stays zero, the intensity becomes 0 and
                // the light adds nothing. Dividing here would give NaN.
                if (dist > 0) {
                    delta = delta * (1.0 / dist);
                }
                const D3 d = columnTimes(v.world, delta);
                // The factor 4 saturates early: a dot product of 0.25 already gives full
                // intensity.
                const double intensity = std::clamp(4 * dot(n, d), 0.0, 1.0);
                double att = 1.0 / (0.5 + l.kc / 16.0 + l.kl * std::ldexp(1.0, -15) * dist +
                                    l.kq * std::ldexp(1.0, -19) * dist * dist);
                // With kc at least 1 the attenuation stays below 1.78, so it wraps at most once.
                // The modulus lies slightly above 1, which keeps an attenuation of exactly 1 at 1
                // instead of turning it into 0.
                att = std::fmod(att, 1.0 + std::ldexp(1.0, -20));
                amount = intensity * att;
            }
            acc[0] += l.col.x * amount;
            acc[1] += l.col.y * amount;
            acc[2] += l.col.z * amount;
        }
        for (int i = 0; i < 3; i++) {
            e.col[i] = std::min(acc[i], 1.0);
        }
    }

    // This must come after the fog and before the divisions. The replacement is also written to
    // clip, so the expected clip flags see the same small positive w that is read back from the
    // GPU.
    if (e.clip[3] == 0.0) {
        e.clip[3] = 1e-6;
    }
    const double w = e.clip[3];
    e.screen[0] = e.clip[0] / w * v.viewport.scale.x + v.viewport.translate.x;
    // The negated w turns y downwards: clip y = w lands on 0 and clip y = -w on 240 in the default
    // viewport.
    e.screen[1] = e.clip[1] / -w * v.viewport.scale.y + v.viewport.translate.y;
    e.screen[2] = e.clip[2] / w * v.viewport.scale.z + v.viewport.translate.z;
    e.screen[3] = w;
    return e;
}

// Tests address the first seven cases by index and edit the first three, so new cases belong after
// them.
std::vector<VertexCase> namedCases() {
    std::vector<VertexCase> cases;
    const float4x4 camera =
        product(product(rotationX(20.0f), translation(0, -1, -6)), perspective(60.0f, 4.0f / 3.0f, 1.0f, 100.0f));
    // The returned reference points into the vector and can be invalidated by the next add, so the
    // blocks below use it before another case is added.
    auto add = [&](const std::string& label) -> VertexCase& {
        cases.emplace_back();
        cases.back().label = label;
        cases.back().viewProj = camera;
        return cases.back();
    };

    {
        VertexCase& v = add("unlit colour inside the view");
        v.position = {0.5, 0.25, -1.0};
        v.bytes[0] = 10, v.bytes[1] = 200, v.bytes[2] = 255, v.bytes[3] = 77;
        v.world = product(rotationZ(30.0f, 0.5f), translation(1, 2, -3));
    }
    {
        // With w at 1 the screen position can be checked by hand: x = 0.5 * 160 + 160 = 240, y =
        // 0.25 * 120 + 120 = 150, z = 0.3 * 511 + 511 = 664.3.
        VertexCase& v = add("identity transforms");
        v.viewProj = float4x4::identity();
        v.position = {0.5, -0.25, 0.3};
    }
    {
        VertexCase& v = add("right of the view");
        v.position = {40.0, 0.0, -2.0};
    }
    {
        VertexCase& v = add("left of and above the view");
        v.position = {-40.0, 6.0, -2.0};
    }
    {
        // Here w is about 382 and clip z about 388, so the far plane is passed by a small margin.
        VertexCase& v = add("beyond the far plane");
        v.position = {0.0, 0.0, -400.0};
    }
    {
        VertexCase& v = add("behind the eye");
        v.position = {0.3, 0.2, 9.0};
    }
    {
        VertexCase& v = add("w exactly zero");
        v.viewProj = float4x4::identity();
        // Row 3 holds the only nonzero entry of the w column, so clearing it gives the clip
        // position (0.25, -0.5, 0.75, 0).
        v.viewProj[3] = {0.0f, 0.0f, 0.0f, 0.0f};
        v.position = {0.25, -0.5, 0.75};
    }
    {
        VertexCase& v = add("moving vertex and texture coordinates");
        v.position = {1.0, 1.0, -1.0};
        v.velocity = {0.5, -0.25, 2.0};
        v.tc[0] = 64.0f, v.tc[1] = -32.5f;
        v.tcVel[0] = 8.0f, v.tcVel[1] = -4.0f;
    }
    {
        VertexCase& v = add("fog from depth");
        v.position = {0.0, 0.5, 2.0};
        v.fogged = true;
        // Clip depth over w is about 0.509, so fog gives 0.509 * 400 - 100, about 103.5, and an
        // alpha near 0.41. The vertex's own alpha byte of 3 would give 0.01 and must not show.
        v.fog = {400.0f, -100.0f};
        v.bytes[3] = 3;
    }
    {
        VertexCase& v = add("fog without a multiplier, clamped");
        v.position = {0.0, 0.5, -3.0};
        v.fogged = true;
        // An offset of 300 is beyond the 255 that stands for full alpha, so the result is clamped
        // to 1.
        v.fog = {0.0f, 300.0f};
    }
    {
        VertexCase& v = add("fog in front of the near plane");
        // The point is in front of the eye but nearer than the near plane, with w about 0.66 and a
        // negative clip z. Depth counts as 0 and the alpha is 60 / 255.
        v.position = {0.0, 0.5, 5.5};
        v.fogged = true;
        v.fog = {500.0f, 60.0f};
    }
    {
        VertexCase& v = add("ambient alone, clamped");
        setNormal(v, 0, 127, 0, 200);
        // Green is clamped from 1.5 to 1, while red and blue pass through.
        v.lights = {ambient({0.25f, 1.5f, 0.75f})};
    }
    {
        VertexCase& v = add("fogged lit vertex takes its alpha from fog");
        v.position = {0.0, 0.0, 1.0};
        setNormal(v, 0, 127, 0, 10);
        v.fogged = true;
        v.fog = {300.0f, 20.0f};
        v.lights = {directional({0.0f, 1.0f, 0.0f}, {0.5f, 0.25f, 0.125f}), ambient({0.1f, 0.1f, 0.1f})};
    }
    {
        VertexCase& v = add("two directional lights in a rotated world");
        v.world = rotationZ(35.0f);
        setNormal(v, 90, 60, -60, 128);
        v.lights = {directional({0.6f, 0.8f, 0.0f}, {0.5f, 0.2f, 0.1f}),
                    directional({-0.2f, 0.3f, -0.9f}, {0.1f, 0.6f, 0.3f}),
                    directional({-1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}), // Faces away.
                    ambient({0.05f, 0.1f, 0.15f})};
    }
    {
        VertexCase& v = add("point light with distance attenuation");
        // The distance comes to about 40.1 and the attenuation to about 0.73; the intensity
        // saturates at 1, so red is about 0.9 * 0.73.
        v.position = {10.0, 20.0, -5.0};
        v.world = product(rotationZ(10.0f), translation(5, 0, 0));
        setNormal(v, 0, 127, 0, 255);
        v.lights = {point({20.0f, 60.0f, 0.0f}, {0.9f, 0.8f, 0.7f}, 8, 200, 40), ambient({0.0f, 0.0f, 0.1f})};
    }
    {
        VertexCase& v = add("point light whose attenuation wraps");
        v.position = {0.0, 0.0, 0.0};
        setNormal(v, 127, 0, 0, 255);
        // The attenuation is 1 / (0.5 + 1/16), about 1.78, and wraps to about 0.78. Red therefore
        // ends near 0.39 instead of 0.89.
        v.lights = {point({30.0f, 0.0f, 0.0f}, {0.5f, 0.25f, 0.25f}, 1, 0, 0), ambient({0.0f, 0.0f, 0.0f})};
    }
    {
        VertexCase& v = add("point light on the vertex gives nothing");
        v.position = {3.0, 4.0, 5.0};
        // The translation moves the vertex from (3, 4, 5) onto the light at (4, 5, 6), so only the
        // ambient colour is left.
        v.world = translation(1, 1, 1);
        setNormal(v, 0, 0, 127, 255);
        v.lights = {point({4.0f, 5.0f, 6.0f}, {1.0f, 1.0f, 1.0f}, 4, 10, 10), ambient({0.2f, 0.3f, 0.4f})};
    }
    {
        VertexCase& v = add("spherical texture generation");
        v.world = rotationZ(25.0f);
        setNormal(v, 50, 100, 40, 255);
        // Scales of a half and a quarter limit the results to 512 and 256. The second look-at
        // vector has length 2, so leaving out its normalization would change the result.
        v.tc[0] = 32768.0f, v.tc[1] = 16384.0f;
        v.texgen = 1;
        v.lookAt = {{1.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}};
    }
    {
        VertexCase& v = add("linear texture generation");
        v.world = rotationZ(-40.0f);
        setNormal(v, -70, 80, 60, 255);
        v.tc[0] = 65536.0f, v.tc[1] = 40000.0f;
        v.texgen = 3;
        v.lookAt = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}};
    }
    {
        VertexCase& v = add("texture generation with a zero look-at");
        setNormal(v, 0, 127, 0, 255);
        v.tc[0] = 1000.0f, v.tc[1] = 1000.0f;
        v.texgen = 1;
        // The zero vector gives 512 * 1000 / 65536 = 7.8125 for s. The other axis lines up with
        // the normal, so t is 1024 * 1000 / 65536 = 15.625.
        v.lookAt = {{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    }
    return cases;
}

// More vertices from a seeded generator, so that several workgroups run.
void addGeneratedCases(std::vector<VertexCase>& cases, uint32_t count, uint32_t seed) {
    // The numbers may differ between standard libraries, which does no harm: each expectation is
    // computed from the stored case.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Positions, velocities and world offsets are small enough against the distance of 8 that w
    // stays at 2.75 or more, so no generated vertex lies behind the eye.
    const float4x4 camera = product(translation(0, 0, -8), perspective(70.0f, 1.5f, 0.5f, 50.0f));
    for (uint32_t i = 0; i < count; i++) {
        VertexCase v;
        v.label = "generated " + std::to_string(seed) + "/" + std::to_string(i);
        v.position = {unit(random) * 4, unit(random) * 4, unit(random) * 4};
        v.velocity = {unit(random), unit(random), unit(random)};
        v.world = product(rotationZ(unit(random) * 180.0f), translation(unit(random), unit(random), unit(random)));
        v.viewProj = camera;
        v.tc[0] = unit(random) * 512, v.tc[1] = unit(random) * 512;
        v.tcVel[0] = unit(random) * 8, v.tcVel[1] = unit(random) * 8;
        setNormal(v, int8_t(unit(random) * 127), int8_t(unit(random) * 127), int8_t(unit(random) * 127),
                  uint8_t(i * 7));
        // Every third vertex has no lights, so its normal bytes are read as a colour and both
        // branches run in the same dispatch.
        if (i % 3 != 0) {
            v.lights = {directional({unit(random), unit(random), unit(random)}, {0.3f, 0.4f, 0.5f}),
                        ambient({0.1f, 0.2f, 0.1f})};
        }
        cases.push_back(v);
    }
}

// A test appends vertices, runs the passes on the GPU and compares what it reads back with the
// reference. The workload and the processors live through the whole test, so a second append and
// run continues from the first.
class RSPPasses : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        worker =
            std::make_unique<RenderWorker>(device.get(), "Workload Graphics", vondo::RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(device.get());
        matrixUploader = std::make_unique<BufferUploader>(device.get());
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        workload = std::make_unique<Workload>();
        workload->begin(1);
        // Emptied after begin, so that the first appended vertex gets index 0 in these arrays, in
        // step with the matrix arrays kept by the fixture.
        clearDrawData();
    }

    void releaseObjects() override {
        // The processors go first and the worker last, after the buffers and shaders that were
        // used with it.
        processor.reset();
        vertexProcessor.reset();
        workload.reset();
        uploader.reset();
        matrixUploader.reset();
        library.reset();
        worker.reset();
    }

    void clearDrawData() {
        DrawData& d = workload->drawData;
        d.rspViewports.clear();
        d.rspLights.clear();
        d.rspLookAts.clear();
        d.rspFogs.clear();
        worldTransforms.clear();
        viewProjTransforms.clear();
        prevWorldTransforms.clear();
        invTWorldTransforms.clear();
    }

    // Appends the vertices with their own matrices, viewport, fog, lights
    // and look-at.
    void appendVertices(const std::vector<VertexCase>& cases) {
        DrawData& d = workload->drawData;
        for (const VertexCase& v : cases) {
            d.vertexPositions.insert(d.vertexPositions.end(),
                                     {float(v.position.x), float(v.position.y), float(v.position.z)});
            d.vertexVelocities.insert(d.vertexVelocities.end(),
                                      {float(v.velocity.x), float(v.velocity.y), float(v.velocity.z)});
            d.vertexTexcoords.insert(d.vertexTexcoords.end(), {v.tc[0], v.tc[1]});
            d.vertexTexcoordVelocities.insert(d.vertexTexcoordVelocities.end(), {v.tcVel[0], v.tcVel[1]});
            d.vertexNormalColors.insert(d.vertexNormalColors.end(), {v.bytes[0], v.bytes[1], v.bytes[2], v.bytes[3]});
            // The index is taken before the matrix is added, so it points at the new entry.
            // Indices have 16 bits, which limits a test to 65536 vertices.
            d.vertexViewProjIndices.push_back(uint16_t(viewProjTransforms.size()));
            viewProjTransforms.push_back(v.viewProj);
            d.rspViewports.push_back(v.viewport);
            d.vertexWorldIndices.push_back(uint16_t(worldTransforms.size()));
            worldTransforms.push_back(v.world);
            // The world pass test rebuilds this same offset for its expected velocities, so the
            // two must change together.
            prevWorldTransforms.push_back(product(v.world, translation(0.5f, -0.25f, 1.0f)));
            invTWorldTransforms.push_back(v.world); // Orthonormal or uniformly scaled: the world itself.
            if (v.fogged) {
                d.rspFogs.push_back(v.fog);
                // Taken after the entry is added, so fog indices start at 1 and 0 can mean no fog.
                d.vertexFogIndices.push_back(uint16_t(d.rspFogs.size()));
            } else {
                d.vertexFogIndices.push_back(0);
            }
            // Start of the vertex's run of lights. The count includes the ambient light, and a
            // count of 0 marks an unlit vertex.
            d.vertexLightIndices.push_back(uint16_t(d.rspLights.size()));
            d.vertexLightCounts.push_back(uint8_t(v.lights.size()));
            d.rspLights.insert(d.rspLights.end(), v.lights.begin(), v.lights.end());
            if (v.texgen != 0) {
                // The entry index sits above the two mode bits: a first entry with spherical
                // generation gives 1, a second one with linear generation gives 4 + 3 = 7. Zero
                // means no generation.
                d.vertexLookAtIndices.push_back(uint16_t((d.rspLookAts.size() << 2) | v.texgen));
                d.rspLookAts.push_back(v.lookAt);
            } else {
                d.vertexLookAtIndices.push_back(0);
            }
        }
    }

    BufferUploader::Upload matrixUpload(const std::vector<float4x4>& array, uint32_t pair) {
        BufferUploader::Upload upload;
        // The upload keeps a pointer into the vector, so the vector must not change until the
        // uploader has been waited for.
        upload.data = array.data();
        upload.range = {0, array.size()};
        upload.stride = sizeof(float4x4);
        upload.bufferFlags = vondo::RenderBufferFlag::STORAGE;
        upload.bufferPair = &workload->drawBuffers.pairs[pair];
        return upload;
    }

    // Uploads everything, runs the processors' process and records their
    // passes in one submission.
    void runPasses(bool world) {
        // Settles which part of the draw data this run uploads and processes. On a second call
        // that is the data added since the first, as the vertexStart check in a later test shows.
        workload->resetDrawDataRanges();
        workload->updateDrawDataRanges();
        worker->commandList->begin();
        workload->uploadDrawData(worker.get(), uploader.get());
        matrixUploader->submit(worker.get(), {matrixUpload(worldTransforms, DrawBuffers::WorldTransforms),
                                              matrixUpload(viewProjTransforms, DrawBuffers::ViewProjTransforms),
                                              matrixUpload(prevWorldTransforms, DrawBuffers::PrevWorldTransforms),
                                              matrixUpload(invTWorldTransforms, DrawBuffers::InvTWorldTransforms)});
        // The output buffers must have room for the new vertices before the processors are handed
        // them below.
        workload->updateOutputBuffers(worker.get());
        // Barriers and copies are recorded ahead of the compute passes in the same command list,
        // so the shaders read the uploaded data.
        for (BufferUploader* u : {uploader.get(), matrixUploader.get()}) {
            u->commandListBeforeBarriers(worker.get());
            u->commandListCopyResources(worker.get());
            u->commandListAfterBarriers(worker.get());
        }

        RSPProcessor::ProcessParams params;
        params.worker = worker.get();
        params.drawData = &workload->drawData;
        params.drawBuffers = &workload->drawBuffers;
        params.outputBuffers = &workload->outputBuffers;
        params.prevFrameWeight = float(PrevWeight);
        params.curFrameWeight = float(CurWeight);
        processor->process(params);
        processor->recordCommandList(worker.get(), library.get(), &workload->outputBuffers);
        if (world) {
            VertexProcessor::ProcessParams worldParams;
            worldParams.worker = worker.get();
            worldParams.drawData = &workload->drawData;
            worldParams.drawBuffers = &workload->drawBuffers;
            worldParams.outputBuffers = &workload->outputBuffers;
            worldParams.curFrameWeight = float(CurWeight);
            worldParams.prevFrameWeight = float(PrevWeight);
            vertexProcessor->process(worldParams);
            vertexProcessor->recordCommandList(worker.get(), library.get(), &workload->outputBuffers);
        }
        worker->commandList->end();
        // Both uploaders are waited for before the list that copies their data is submitted. The
        // wait on the worker then ensures that the outputs are finished before a test reads them.
        uploader->wait();
        matrixUploader->wait();
        worker->execute();
        worker->wait();
    }

    template <typename T>
    std::vector<T> readOutput(uint32_t index, size_t count) {
        const ComputedBuffer& output = workload->outputBuffers.buffers[index];
        auto readback = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(output.allocatedSize));
        {
            // The block ends this execution before the buffer is mapped; mapping inside it would
            // read memory the copy has not filled.
            RenderWorkerExecution execution(worker.get());
            worker->commandList->copyBufferRegion({readback.get(), 0}, {output.buffer.get(), 0}, output.allocatedSize);
        }
        std::vector<T> values(count);
        std::memcpy(values.data(), readback->map(), count * sizeof(T));
        readback->unmap();
        return values;
    }

    static bool near(double gpu, double expected, double relative = 2e-4) {
        // The tolerance is relative for large values and absolute below 1: at 2e-4, an expected
        // 640 allows 0.128 and an expected 0 allows 0.0002. A NaN from the GPU fails because the
        // comparison is false.
        return std::fabs(gpu - expected) <= relative * std::max(1.0, std::fabs(expected));
    }

    void expectVertices(const std::vector<VertexCase>& cases, const std::vector<Expected>& expected) {
        const size_t count = cases.size();
        const auto positions = readOutput<interop::float4>(OutputBuffers::ScreenPositions, count);
        const auto texcoords = readOutput<interop::float2>(OutputBuffers::Texcoords, count);
        const auto colors = readOutput<interop::float4>(OutputBuffers::Colors, count);
        for (size_t i = 0; i < count; i++) {
            SCOPED_TRACE(cases[i].label);
            const Expected& e = expected[i];
            const interop::RSPViewport& vp = cases[i].viewport;
            for (int c = 0; c < 4; c++) {
                EXPECT_PRED3(near, positions[i][c], e.screen[c], 2e-4) << "screen " << c;
                EXPECT_PRED3(near, colors[i][c], e.col[c], 1e-4) << "colour " << c;
            }
            EXPECT_PRED3(near, texcoords[i].x, e.tc[0], 5e-4);
            EXPECT_PRED3(near, texcoords[i].y, e.tc[1], 5e-4);

            // The clip state read back from the screen position and w.
            const double w = positions[i].w;
            // Undoes the viewport step of the reference, including the turned y: screen x 240 with
            // w 1 gives back clip x 0.5.
            const D4 clip = {{(positions[i].x - vp.translate.x) / vp.scale.x * w,
                              -(positions[i].y - vp.translate.y) / vp.scale.y * w,
                              (positions[i].z - vp.translate.z) / vp.scale.z * w, w}};
            // The flags are compared exactly, so a case must keep clear of the clip planes by more
            // than the rounding error.
            EXPECT_EQ(clipFlags(clip), clipFlags(e.clip));
        }
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploader;
    std::unique_ptr<BufferUploader> matrixUploader;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<Workload> workload;
    std::unique_ptr<RSPProcessor> processor = std::make_unique<RSPProcessor>(nullptr);
    std::unique_ptr<VertexProcessor> vertexProcessor = std::make_unique<VertexProcessor>(nullptr);
    std::vector<float4x4> worldTransforms;
    std::vector<float4x4> viewProjTransforms;
    std::vector<float4x4> prevWorldTransforms;
    std::vector<float4x4> invTWorldTransforms;
};

TEST_F(RSPPasses, TransformFogTexturesAndLightsMatchTheReference) {
    std::vector<VertexCase> cases = namedCases();
    addGeneratedCases(cases, 60, 7);
    ASSERT_GT(cases.size(), 64u); // Two workgroups.
    appendVertices(cases);
    runPasses(false);
    EXPECT_EQ(processor->processConstants.vertexCount, cases.size());
    // The computed counts are in bytes, 16 for a position of four floats and 8 for a pair of
    // texture coordinates. The 80 vertices here give 1280 and 640.
    EXPECT_EQ(workload->outputBuffers.buffers[OutputBuffers::ScreenPositions].computedCount, cases.size() * 16);
    EXPECT_EQ(workload->outputBuffers.buffers[OutputBuffers::Texcoords].computedCount, cases.size() * 8);

    std::vector<Expected> expected;
    for (const VertexCase& v : cases) {
        expected.push_back(reference(v));
    }
    // The named clip cases reach the states they are named after.
    EXPECT_EQ(clipFlags(expected[0].clip), 0u);
    EXPECT_EQ(clipFlags(expected[2].clip), 2u);
    EXPECT_EQ(clipFlags(expected[3].clip), 1u | 8u);
    // The checks for the far plane and the eye mask one bit, because other planes may be crossed
    // too; behind the eye both x bits are set as well.
    EXPECT_EQ(clipFlags(expected[4].clip) & 32u, 32u);
    EXPECT_EQ(clipFlags(expected[5].clip) & 64u, 64u);
    EXPECT_EQ(expected[6].screen[3], 1e-6);
    expectVertices(cases, expected);
}

TEST_F(RSPPasses, ASecondProcessTransformsOnlyTheAppendedVertices) {
    std::vector<VertexCase> first = namedCases();
    appendVertices(first);
    runPasses(false);

    std::vector<VertexCase> more;
    addGeneratedCases(more, 9, 11);
    appendVertices(more);
    runPasses(false);
    // The second run must start at vertex 20 and cover 9. The comparison below still reads all 29,
    // so it also shows that the results of the first run were kept.
    EXPECT_EQ(processor->processConstants.vertexStart, first.size());
    EXPECT_EQ(processor->processConstants.vertexCount, more.size());

    std::vector<VertexCase> all = first;
    all.insert(all.end(), more.begin(), more.end());
    std::vector<Expected> expected;
    for (const VertexCase& v : all) {
        expected.push_back(reference(v));
    }
    expectVertices(all, expected);
}

TEST_F(RSPPasses, ScreenVertexEditsFollowTheTransform) {
    std::vector<VertexCase> cases = namedCases();
    appendVertices(cases);
    std::vector<Expected> expected;
    for (const VertexCase& v : cases) {
        expected.push_back(reference(v));
    }
    // The casts through uint16_t keep the sign bits of a negative y out of the upper half, where x
    // is stored. An x of -7 becomes 0xFFF9.
    auto xy = [](int16_t x, int16_t y) { return (uint32_t(uint16_t(x)) << 16) | uint16_t(y); };
    // An edit is two words: the vertex index shifted left by one with a flag in the lowest bit,
    // then the value. Flag 1 sets z in 16.16 fixed point, so 0x18000 is 1.5. Flag 0 sets x and y,
    // packed as 16 bits each.
    workload->drawData.modifyPositions = {(0u << 1) | 1u, 0x00018000u,  // z of vertex 0: 1.5
                                          (1u << 1),      xy(-7, 1234), // x, y of vertex 1 in quarter pixels
                                          (2u << 1),      xy(32767, -32768)};
    // An edit replaces just the components it names. Quarter pixels give -7 / 4 = -1.75 and 1234 /
    // 4 = 308.5, and vertex 2 tests both ends of the signed range.
    expected[0].screen[2] = 1.5;
    expected[1].screen[0] = -1.75;
    expected[1].screen[1] = 308.5;
    expected[2].screen[0] = 8191.75;
    expected[2].screen[1] = -8192.0;
    runPasses(false);
    EXPECT_EQ(processor->modifyConstants.modifyCount, 3u);

    const auto positions = readOutput<interop::float4>(OutputBuffers::ScreenPositions, cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].label);
        for (int c = 0; c < 4; c++) {
            EXPECT_PRED3(near, positions[i][c], expected[i].screen[c], 2e-4) << c;
        }
    }
}

TEST_F(RSPPasses, WorldPassGivesPositionsNormalsAndVelocities) {
    std::vector<VertexCase> cases = namedCases();
    addGeneratedCases(cases, 50, 3);
    // A zero normal cannot be normalized, so the pass must return zero for it and not NaN.
    setNormal(cases[0], 0, 0, 0, 255);
    appendVertices(cases);
    runPasses(true);
    EXPECT_EQ(vertexProcessor->worldConstants.vertexCount, cases.size());
    EXPECT_EQ(vertexProcessor->worldConstants.curFrameWeight, float(CurWeight));
    EXPECT_EQ(vertexProcessor->worldConstants.prevFrameWeight, float(PrevWeight));

    const auto positions = readOutput<interop::float4>(OutputBuffers::WorldPositions, cases.size());
    const auto normals = readOutput<interop::float4>(OutputBuffers::WorldNormals, cases.size());
    const auto velocities = readOutput<interop::float4>(OutputBuffers::WorldVelocities, cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const VertexCase& v = cases[i];
        SCOPED_TRACE(v.label);
        const D3 p = v.position - v.velocity * (1.0 - CurWeight);
        // The previous position uses the previous weight, so three quarters of the velocity are
        // taken back. In the moving case x is 0.625 here against 0.875 for the current position.
        const D3 q = v.position - v.velocity * (1.0 - PrevWeight);
        const D4 world = rowTimes({{p.x, p.y, p.z, 1.0}}, v.world);
        const D4 previous = rowTimes({{q.x, q.y, q.z, 1.0}}, product(v.world, translation(0.5f, -0.25f, 1.0f)));
        const D3 n = {double(int8_t(v.bytes[0])), double(int8_t(v.bytes[1])), double(int8_t(v.bytes[2]))};
        D4 normal = {{0, 0, 0, 1}};
        if (n.x != 0 || n.y != 0 || n.z != 0) {
            // The zero w keeps the translation out of the normal. The bytes are not divided by
            // 127, since normalizing removes any common factor.
            const D4 turned = rowTimes({{n.x, n.y, n.z, 0.0}}, v.world);
            const D3 unit = normalizedIfNonZero({turned[0], turned[1], turned[2]});
            normal = {{unit.x, unit.y, unit.z, 1.0}};
        }
        for (int c = 0; c < 4; c++) {
            EXPECT_PRED3(near, positions[i][c], world[c], 2e-4) << c;
            EXPECT_PRED3(near, normals[i][c], normal[c], 2e-4) << c;
            // With the offset of 0.5 in the previous world, the moving case gives 0.875 - 1.125 =
            // -0.25 in x. The w parts are both 1 and cancel.
            EXPECT_PRED3(near, velocities[i][c], world[c] - previous[c], 2e-4) << c;
        }
    }
}

// The idle thread's submission is seen through a resource parked on the
// worker: a submission and its wait release it.
TEST_F(RSPPasses, TheIdleThreadSubmitsOnlyWhileSwitchedOn) {
    WorkloadQueue queue;
    queue.ext.workloadGraphicsWorker = worker.get();
    queue.ext.shaderLibrary = library.get();
    // Set before the thread starts, so that its loop does not find the queue already stopped.
    queue.threadsRunning = true;
    std::thread idle(&WorkloadQueue::idleThreadLoop, &queue);

    std::weak_ptr<void> parked;
    {
        // The idle thread works with the same worker, so the test holds this mutex whenever it
        // touches the list of releases or checks the resource.
        std::lock_guard<std::mutex> work(queue.idleWorkMutex);
        auto resource = std::make_shared<int>(1);
        parked = resource;
        // When the block ends the local pointer is gone and the worker holds the last reference,
        // so the weak pointer expires exactly when the worker lets go.
        worker->pendingReleases.push_back(resource);
    }
    // Off: nothing is submitted, so the resource stays parked. (The idle
    // thread waits on its condition; this is only a spot check.)
    {
        std::lock_guard<std::mutex> work(queue.idleWorkMutex);
        EXPECT_FALSE(parked.expired());
    }

    {
        // The flag changes under the mutex that belongs to the condition, so the idle thread
        // cannot miss the notification between its check and its wait.
        std::lock_guard<std::mutex> lock(queue.idleMutex);
        queue.idleActive = true;
    }
    queue.idleChanged.notify_all();
    EXPECT_TRUE(testing::waitUntil([&] {
        std::lock_guard<std::mutex> work(queue.idleWorkMutex);
        return parked.expired();
    }));
    // The thread uses the local queue and must be joined before the queue is destroyed. The check
    // above is an EXPECT, so this is reached even when it fails.
    queue.stop();
    idle.join();
}

} // namespace
} // namespace XELU
