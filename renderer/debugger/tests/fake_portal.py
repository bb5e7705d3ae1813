#!/usr/bin/env python3
"""A stand-in for the desktop's file-chooser portal on the session bus
(DBUS_SESSION_BUS_ADDRESS): org.freedesktop.portal.Desktop with
org.freedesktop.portal.FileChooser's OpenFile and SaveFile. Each request
takes the next answer of the script and is recorded as one JSON line.

Usage: fake_portal.py SCRIPT.json RECORD.jsonl

SCRIPT.json: a list of answers, one per request in order:
  {"response": 0, "uris": ["file:///..."]}  answer with these URIs
  {"response": 1}                            cancelled (2: other end)
  {"quit": true}                             leave the bus without answering
  "delay": seconds                           answer that much later
  "hold": true                               answer once a line arrives on stdin
Standard output: "ready" once the name is owned, "request METHOD" when a
request arrives. A record: method, parent_window, title, options (variants
as plain JSON; the handle_token replaced by "<token>" when the returned
handle is the one it names), start and end (monotonic seconds)."""
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
CHOOSER = "org.freedesktop.portal.FileChooser"


def plain(value):
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class Portal(dbus.service.Object):
    def __init__(self, bus, script, record_path, loop):
        super().__init__(bus, PATH)
        self.bus = bus
        self.script = script
        self.record_path = record_path
        self.loop = loop
        self.held = []

    def request(self, method, parent, title, options, sender):
        start = time.monotonic()
        print("request " + method, flush=True)
        token = str(options.get("handle_token", ""))
        handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token or "none")
        record = {"method": method, "parent_window": str(parent), "title": str(title), "options": plain(options),
                  "start": start, "end": None}
        if token:
            record["options"]["handle_token"] = "<token>"
        answer = self.script.pop(0) if self.script else {"response": 2}
        if answer.get("quit"):
            self.write(record)
            GLib.idle_add(self.loop.quit)
            return dbus.ObjectPath(handle)

        def respond():
            results = {}
            if "uris" in answer:
                results["uris"] = dbus.Array(answer["uris"], signature="s")
            signal = dbus.lowlevel.SignalMessage(handle, "org.freedesktop.portal.Request", "Response")
            signal.append(dbus.UInt32(answer.get("response", 0)), dbus.Dictionary(results, signature="sv"))
            record["end"] = time.monotonic()
            # Recorded before the answer leaves, so that the caller finds it.
            self.write(record)
            self.bus.send_message(signal)
            return False

        if answer.get("hold"):
            self.held.append(respond)
        else:
            GLib.timeout_add(int(answer.get("delay", 0) * 1000), respond)
        return dbus.ObjectPath(handle)

    def write(self, record):
        with open(self.record_path, "a") as f:
            f.write(json.dumps(record, sort_keys=True) + "\n")

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self.request("OpenFile", parent, title, options, sender)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self.request("SaveFile", parent, title, options, sender)

    def release(self, source, condition):
        line = sys.stdin.readline()
        if not line:
            self.loop.quit()
            return False
        if self.held:
            self.held.pop(0)()
        return True


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    portal = Portal(bus, script, sys.argv[2], loop)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, portal.release)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
