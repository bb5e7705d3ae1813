#pragma once

// The developer inspector's native file dialogs.

namespace XELU {

class FileDialog {
public:
    // True while a dialog is open; the window's event filter leaves events
    // alone then.
    static bool isOpen();
};

} // namespace XELU
