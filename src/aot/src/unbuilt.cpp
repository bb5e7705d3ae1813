// Temporary bodies for services this build does not have yet: the native
// render integration. Each does the least its callers need and says so once
// on standard error.
#include "jorvo/unbuilt.hpp"
#include "render_tags.hpp"

// The native render integration keeps no render tags in this build, so there
// is nothing to forget at a level change. The module's host table binds this
// same body.
extern "C" void jorvo_cut_render_tags() { jorvo::not_built_yet("jorvo_cut_render_tags"); }
