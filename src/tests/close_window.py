"""Asks an X window to close the way a window manager's close button does: a
WM_PROTOCOLS client message with WM_DELETE_WINDOW.

    close_window.py WINDOW_ID
"""
import sys

from Xlib import X, display, protocol


def main(argv):
    d = display.Display()
    window = d.create_resource_object("window", int(argv[1], 0))
    message = protocol.event.ClientMessage(
        window=window,
        client_type=d.intern_atom("WM_PROTOCOLS"),
        data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
    )
    window.send_event(message, event_mask=X.NoEventMask)
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
