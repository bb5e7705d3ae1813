/*
 * Makes a second commit fatal, keeping the error-handling include out of the template header.
 */
#include "jorvo/state/owner.hpp"

#include "jorvo/errors/error_handling.hpp"

namespace jorvo::state::detail {

void owner_committed_twice() { kavrun::error_handling::fatal("Save-state owner committed twice"); }

} // namespace jorvo::state::detail
