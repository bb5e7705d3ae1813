#pragma once

// A scene's lighting and tone-mapping preset from the preset library. Only the
// default preset exists so far: the preset library has not been built.

namespace XELU {

struct PresetScene {
    virtual ~PresetScene() = default;
};

} // namespace XELU
