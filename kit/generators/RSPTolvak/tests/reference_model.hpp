// A plain per-element model of the vector unit's computational instructions,
// kept apart from the kit's implementation: the accumulator as three 16-bit
// slices, flags as separate booleans.
#ifndef RSPTOLVAK_TESTS_REFERENCE_MODEL_HPP
#define RSPTOLVAK_TESTS_REFERENCE_MODEL_HPP

#include <cstdint>
#include <string_view>

#include "libtolvak/rsp_vu.hpp"

namespace rsptest {

enum class Op {
    Vmulf,
    Vmulu,
    Vrndp,
    Vmulq,
    Vmudl,
    Vmudm,
    Vmudn,
    Vmudh,
    Vmacf,
    Vmacu,
    Vrndn,
    Vmacq,
    Vmadl,
    Vmadm,
    Vmadn,
    Vmadh,
    Vadd,
    Vsub,
    Vabs,
    Vaddc,
    Vsubc,
    Vsar,
    Vlt,
    Veq,
    Vne,
    Vge,
    Vcl,
    Vch,
    Vcr,
    Vmrg,
    Vand,
    Vnand,
    Vor,
    Vnor,
    Vxor,
    Vnxor,
    Vrcp,
    Vrcpl,
    Vrcph,
    Vmov,
    Vrsq,
    Vrsql,
    Vrsqh,
    Vnop,
};

struct OpInfo {
    Op op;
    std::string_view name;
    unsigned funct; // the instruction's function field
};

inline constexpr OpInfo kOps[] = {
    {Op::Vmulf, "vmulf", 0x00}, {Op::Vmulu, "vmulu", 0x01}, {Op::Vrndp, "vrndp", 0x02}, {Op::Vmulq, "vmulq", 0x03},
    {Op::Vmudl, "vmudl", 0x04}, {Op::Vmudm, "vmudm", 0x05}, {Op::Vmudn, "vmudn", 0x06}, {Op::Vmudh, "vmudh", 0x07},
    {Op::Vmacf, "vmacf", 0x08}, {Op::Vmacu, "vmacu", 0x09}, {Op::Vrndn, "vrndn", 0x0A}, {Op::Vmacq, "vmacq", 0x0B},
    {Op::Vmadl, "vmadl", 0x0C}, {Op::Vmadm, "vmadm", 0x0D}, {Op::Vmadn, "vmadn", 0x0E}, {Op::Vmadh, "vmadh", 0x0F},
    {Op::Vadd, "vadd", 0x10},   {Op::Vsub, "vsub", 0x11},   {Op::Vabs, "vabs", 0x13},   {Op::Vaddc, "vaddc", 0x14},
    {Op::Vsubc, "vsubc", 0x15}, {Op::Vsar, "vsar", 0x1D},   {Op::Vlt, "vlt", 0x20},     {Op::Veq, "veq", 0x21},
    {Op::Vne, "vne", 0x22},     {Op::Vge, "vge", 0x23},     {Op::Vcl, "vcl", 0x24},     {Op::Vch, "vch", 0x25},
    {Op::Vcr, "vcr", 0x26},     {Op::Vmrg, "vmrg", 0x27},   {Op::Vand, "vand", 0x28},   {Op::Vnand, "vnand", 0x29},
    {Op::Vor, "vor", 0x2A},     {Op::Vnor, "vnor", 0x2B},   {Op::Vxor, "vxor", 0x2C},   {Op::Vnxor, "vnxor", 0x2D},
    {Op::Vrcp, "vrcp", 0x30},   {Op::Vrcpl, "vrcpl", 0x31}, {Op::Vrcph, "vrcph", 0x32}, {Op::Vmov, "vmov", 0x33},
    {Op::Vrsq, "vrsq", 0x34},   {Op::Vrsql, "vrsql", 0x35}, {Op::Vrsqh, "vrsqh", 0x36}, {Op::Vnop, "vnop", 0x37},
};

struct RefState {
    std::uint16_t v[32][8];
    std::uint16_t acc_high[8], acc_mid[8], acc_low[8];
    bool carry[8], not_equal[8], compare[8], clip[8], extension[8];
    std::uint16_t div_in, div_out;
    bool div_dp;
};

// Conversions to and from the kit's state (vectors, accumulator, flags and
// divider only).
RefState to_reference(const tolvak::rsp::vu::RspState& s);
void from_reference(const RefState& r, tolvak::rsp::vu::RspState& s);

// Runs one instruction: fields as encoded (for single-element ops vs is the
// destination element).
void execute(RefState& s, Op op, unsigned vd, unsigned vs, unsigned vt, unsigned e, const std::uint16_t* reciprocals,
             const std::uint16_t* inverse_roots);

} // namespace rsptest

#endif
