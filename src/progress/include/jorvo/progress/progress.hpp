// Progress storage as the host reaches it: the campaign profile store and
// the controller-pak images.
#pragma once

#include "jorvo/progress/campaign.hpp"
#include "jorvo/progress/pfs.hpp"
