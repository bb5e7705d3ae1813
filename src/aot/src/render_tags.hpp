// The native render integration's reset of its render tags at a level change.
#pragma once

extern "C" {
// Forgets every render-tag identity, camera history and visibility state, so
// that nothing recorded for the previous level is matched against the next.
void jorvo_cut_render_tags();
}
