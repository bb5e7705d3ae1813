// The interfaces a context uses where its platform names none.
#pragma once

#include "uiengine/file_interface.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine::detail {

SystemInterface& BuiltInSystemInterface();
FileInterface& BuiltInFileInterface();

} // namespace uiengine::detail
