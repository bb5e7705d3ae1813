#!/usr/bin/env python3
"""A model of the render-identity table, written from its rules, and a script
of operations on it with the identity each lookup must give.

Usage: identity_model.py NEXT_VALUE FRAME

NEXT_VALUE and FRAME are the table's two counters when the script starts (the
slots are empty then). Prints one operation a line:

  frame                       a task opens (the identity frame advances)
  key OWNER RESOURCE PART DOMAIN VALUE
                              a lookup and the identity it gives
  retire FIRST SIZE           identities whose owner or resource lies in
                              [FIRST, FIRST + SIZE) get new values
  cut                         every slot is emptied

Numbers are hexadecimal. The table: 16,384 slots probed linearly from an
FNV-style hash of the four key words (whole words); a slot is stale when it
was last looked up two or more frames ago; a key found stale gets a new
value; a new key takes the first stale slot met before the first empty one,
else that empty one. Values count up from NEXT_VALUE, bit 31 set for domains
3 to 10.
"""
import sys

SLOTS = 16384


def key_hash(key):
    h = 0x811C9DC5
    for word in key:
        h = ((h ^ word) * 0x01000193) & 0xFFFFFFFF
    return h


class Table:
    def __init__(self, next_value, frame):
        self.slots = [None] * SLOTS  # [key, last_frame, value]
        self.next_value = next_value
        self.frame = frame

    def new_value(self, domain):
        value = self.next_value | (0x80000000 if domain > 2 else 0)
        self.next_value += 1
        return value

    def stale(self, slot):
        return slot[1] + 1 < self.frame

    def lookup(self, key):
        h = key_hash(key)
        first_stale = None
        empty = None
        for probe in range(SLOTS):
            i = (h + probe) % SLOTS
            slot = self.slots[i]
            if slot is None:
                empty = i
                break
            if slot[0] == key:
                if self.stale(slot):
                    slot[2] = self.new_value(key[3])
                slot[1] = self.frame
                return slot[2]
            if first_stale is None and self.stale(slot):
                first_stale = i
        i = first_stale if first_stale is not None else empty
        value = self.new_value(key[3])
        self.slots[i] = [key, self.frame, value]
        return value

    def retire(self, first, size):
        for slot in self.slots:
            if slot is not None and ((slot[0][0] - first) % 2**32 < size or (slot[0][1] - first) % 2**32 < size):
                slot[2] = self.new_value(slot[0][3])

    def cut(self):
        self.slots = [None] * SLOTS


def colliding(target, count, base):
    """count keys (owner, 0, 0, 3) with owners from base whose slot is target's."""
    found = []
    owner = base
    want = key_hash(target) % SLOTS
    while len(found) < count:
        key = (owner, 0, 0, 3)
        if key != target and key_hash(key) % SLOTS == want:
            found.append(key)
        owner += 8
    return found


def main():
    table = Table(int(sys.argv[1], 16), int(sys.argv[2], 16))
    out = []

    def frame():
        table.frame += 1
        out.append("frame")

    def key(k):
        out.append("key %X %X %X %X %X" % (*k, table.lookup(k)))

    def retire(first, size):
        table.retire(first, size)
        out.append("retire %X %X" % (first, size))

    def cut():
        table.cut()
        out.append("cut")

    model = (0x80200000, 0x80300000, 0, 3)  # a model's three words
    static = (0x80201000, 0x80301000, 1, 2)  # a static draw
    world = (0, 0, 0, 2)  # the world model-view load
    sprite = (0x80202000, 0x80302000, 0, 9)
    # Keys that share one slot: the first is looked up once, then left stale.
    a, b, c = colliding((0x80203000, 0, 0, 3), 3, 0x80204000)

    frame()
    for k in (model, static, world, sprite, a, b):
        key(k)
    frame()  # n + 1: kept
    for k in (model, static, world, a):
        key(k)
    frame()  # n + 2 for the sprite and b: renewed
    for k in (model, static, sprite, world):
        key(k)
    key(c)  # takes b's stale slot (b was last looked up two frames ago)
    key(b)  # comes back with a new identity in another slot
    key(a)  # a was looked up in the frame before: kept
    frame()
    retire(0x80200000 - 12, 0x40)  # the model's owner is freed
    key(model)
    key(static)
    retire(0x80302000, 1)  # the sprite's resource is taken from a free list
    key(sprite)
    key(world)
    cut()
    frame()
    for k in (model, world, a):
        key(k)
    print("\n".join(out))


if __name__ == "__main__":
    main()
