// The members every report shares are written by the observers' part of the
// profiler, which is not built yet: the reports leave them out.
#include "jorvo/unbuilt.hpp"
#include "xelu/profiler/report_helpers.hpp"

namespace XELU {

std::ostream& writeSharedContext(std::ostream& out, const ProfilerState&) {
    jorvo::not_built_yet("XELU::writeSharedContext");
    return out;
}

} // namespace XELU
