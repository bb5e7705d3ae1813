# A controller turning at a constant rate about its own axes, sampled as SDL
# reports its sensors, and the rotation a player-space reading of it gives.
#
# The orientation follows dR/dt = R [w]x, so gravity seen from the controller
# is g(t) = exp(-[w]x t) g(0) (Rodrigues); the accelerometer reads -g in
# m/s^2, the gyroscope w in rad/s. Player space: pitch is the rate about the
# controller's x axis; yaw is the rate about gravity measured in the yaw-roll
# plane, -(g.y w.y + g.z w.z), allowed up to 1.41 times that and at most the
# whole yaw-roll rate. The rotation sums rate x dt over every sample after the
# first (the first only starts the clock).
#
# Arguments: wx wy wz (degrees per second), the tilt about x of the starting
# pose (degrees), the sample period (microseconds), the sample count.
# Prints one "sample t_us ax ay az gx gy gz" line per sample, then
# "expected pitch yaw" in degrees.
import sys

import numpy as np

wx, wy, wz, tilt = (float(v) for v in sys.argv[1:5])
period_us = int(sys.argv[5])
count = int(sys.argv[6])
g_std = 9.80665

w = np.radians(np.array([wx, wy, wz]))


def rotate(v, axis, angle):
    n = np.linalg.norm(axis)
    if n == 0.0:
        return v
    k = axis / n
    return v * np.cos(angle) + np.cross(k, v) * np.sin(angle) + k * np.dot(k, v) * (1.0 - np.cos(angle))


g0 = rotate(np.array([0.0, -1.0, 0.0]), np.array([1.0, 0.0, 0.0]), -np.radians(tilt))
pitch = 0.0
yaw = 0.0
start_us = 1000000
for n in range(count):
    t = n * period_us * 1e-6
    g = rotate(g0, -w, np.linalg.norm(w) * t)
    accel = -g * g_std
    print("sample %d %.9g %.9g %.9g %.9g %.9g %.9g" % (start_us + n * period_us, *accel, *w))
    if n == 0:
        continue
    dt = period_us * 1e-6
    rate = np.degrees(w)
    world_yaw = -(g[1] * rate[1] + g[2] * rate[2])
    plane = np.hypot(rate[1], rate[2])
    pitch += rate[0] * dt
    yaw += np.copysign(min(abs(world_yaw) * 1.41, plane), world_yaw) * dt
print("expected %.9g %.9g" % (pitch, yaw))
