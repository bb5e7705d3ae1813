// The kit's function for each instruction of the reference model.
#ifndef RSPTOLVAK_TESTS_KIT_OPS_HPP
#define RSPTOLVAK_TESTS_KIT_OPS_HPP

#include "libtolvak/rsp_vu_impl.hpp"
#include "reference_model.hpp"

namespace rsptest {

using KitOp = void (*)(tolvak::rsp::vu::RspState&, unsigned, unsigned, unsigned, unsigned);

// Gives Vnop a function with the common signature, so callers can call through the pointer without
// testing for null. It leaves the state as it is.
inline void kit_vnop(tolvak::rsp::vu::RspState&, unsigned, unsigned, unsigned, unsigned) {}

// Maps the model's enumerator to the kit function of the same instruction, so that one Op value
// can drive both execute and the kit. The result is not null for any input.
inline KitOp kit_op(Op op) {
    namespace vu = tolvak::rsp::vu;
    // There is no default label, which lets the compiler warn when an enumerator is added to Op
    // without a row here.
    switch (op) {
    case Op::Vmulf: return vu::vmulf;
    case Op::Vmulu: return vu::vmulu;
    case Op::Vrndp: return vu::vrndp;
    case Op::Vmulq: return vu::vmulq;
    case Op::Vmudl: return vu::vmudl;
    case Op::Vmudm: return vu::vmudm;
    case Op::Vmudn: return vu::vmudn;
    case Op::Vmudh: return vu::vmudh;
    case Op::Vmacf: return vu::vmacf;
    case Op::Vmacu: return vu::vmacu;
    case Op::Vrndn: return vu::vrndn;
    case Op::Vmacq: return vu::vmacq;
    case Op::Vmadl: return vu::vmadl;
    case Op::Vmadm: return vu::vmadm;
    case Op::Vmadn: return vu::vmadn;
    case Op::Vmadh: return vu::vmadh;
    case Op::Vadd: return vu::vadd;
    case Op::Vsub: return vu::vsub;
    case Op::Vabs: return vu::vabs;
    case Op::Vaddc: return vu::vaddc;
    case Op::Vsubc: return vu::vsubc;
    case Op::Vsar: return vu::vsar;
    case Op::Vlt: return vu::vlt;
    case Op::Veq: return vu::veq;
    case Op::Vne: return vu::vne;
    case Op::Vge: return vu::vge;
    case Op::Vcl: return vu::vcl;
    case Op::Vch: return vu::vch;
    case Op::Vcr: return vu::vcr;
    case Op::Vmrg: return vu::vmrg;
    case Op::Vand: return vu::vand;
    case Op::Vnand: return vu::vnand;
    case Op::Vor: return vu::vor;
    case Op::Vnor: return vu::vnor;
    case Op::Vxor: return vu::vxor;
    case Op::Vnxor: return vu::vnxor;
    case Op::Vrcp: return vu::vrcp;
    case Op::Vrcpl: return vu::vrcpl;
    case Op::Vrcph: return vu::vrcph;
    case Op::Vmov: return vu::vmov;
    case Op::Vrsq: return vu::vrsq;
    case Op::Vrsql: return vu::vrsql;
    case Op::Vrsqh: return vu::vrsqh;
    case Op::Vnop: return kit_vnop;
    }
    // Reached only for a value outside the enumerators, such as one made by a cast; it then
    // behaves like Vnop.
    return kit_vnop;
}

} // namespace rsptest

#endif
