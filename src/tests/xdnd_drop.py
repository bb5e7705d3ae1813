"""Drops files on an X window the way a file manager does (XDND version 5):
XdndEnter, XdndPosition, XdndDrop, and the "text/uri-list" selection for the
target's request. Exits 0 once the target sent XdndFinished.

    xdnd_drop.py WINDOW_ID FILE...
"""
import sys
import time
import urllib.parse

from Xlib import X, display, protocol


def main(argv):
    target_id, files = int(argv[1], 0), argv[2:]
    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    target = d.create_resource_object("window", target_id)
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    source.set_selection_owner(selection, X.CurrentTime)
    payload = "".join("file://" + urllib.parse.quote(f) + "\r\n" for f in files).encode()

    def send(kind, data):
        event = protocol.event.ClientMessage(window=target, client_type=atom(kind), data=(32, data))
        target.send_event(event)
        d.flush()

    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, (20 << 16) | 20, X.CurrentTime, atom("XdndActionCopy")])
    dropped = False
    deadline = time.time() + 30
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        event = d.next_event()
        if event.type == X.ClientMessage and event.client_type == atom("XdndStatus") and not dropped:
            dropped = True
            send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
        elif event.type == X.SelectionRequest:
            requestor = event.requestor
            requestor.change_property(event.property, event.target, 8, payload)
            notify = protocol.event.SelectionNotify(time=event.time, requestor=requestor,
                                                    selection=event.selection, target=event.target,
                                                    property=event.property)
            requestor.send_event(notify)
            d.flush()
        elif event.type == X.ClientMessage and event.client_type == atom("XdndFinished"):
            return 0
    sys.stderr.write("xdnd_drop.py: no XdndFinished from the target\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
