# The rumble ramp, stepped in single precision as the VI callback steps it:
# per update the intensity rises by 0.17 while the motor is on and decays by
# x 0.92 - 0.01 while it is off, both held to 0..1; the motor's strength is the
# smoothstep of the intensity (1.0 once it is held at 1). Prints the amplitude
# of every update, one a line.
# Arguments: strength percentage, then the updates as "on" or "off" counts,
# for example 100 on=8 off=30.
import sys

import numpy as np

f = np.float32
strength = float(sys.argv[1])
steps = []
for part in sys.argv[2:]:
    state, count = part.split("=")
    steps += [state == "on"] * int(count)

i = f(0)
for on in steps:
    if on:
        i = f(i + f(0.17))
        if i > f(1):
            i, out = f(1), f(1)
        else:
            out = f(f(f(3) - f(f(2) * i)) * i) * i
    else:
        i = f(f(i * f(0.92)) - f(0.01))
        if i < f(0):
            i, out = f(0), f(0)
        else:
            out = f(f(f(3) - f(f(2) * i)) * i) * i
    print(int(strength * 65535.0 / 100.0 * float(out)))
