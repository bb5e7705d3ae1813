// How the Steam Deck code reaches its devices: the system calls, the device
// folders, the clock and the gameplay switch of handheld motion, gathered in
// one record so that tests can point it at fake devices. The program's form
// is the real system; change it only while the motion service is stopped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace jorvo::deck_devices {

struct DeviceIo {
    std::function<int(const char* path, int flags)> open;
    std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;
    std::function<int(int fd)> close;
    // EVIOCGID, EVIOCGBIT, HIDIOCGRAWINFO, HIDIOCSFEATURE and HIDIOCGFEATURE.
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    // Where "event<N>" and "hidraw<N>" are found.
    std::string input_folder = "/dev/input";
    std::string device_folder = "/dev";
    std::function<std::chrono::steady_clock::time_point()> now;
    // The gameplay options' handheld-motion field is 1.
    std::function<bool()> handheld_motion;
};

// The system's form: the real calls and folders, the steady clock and a
// handheld-motion switch that reads off until the program sets one.
DeviceIo system_io();

DeviceIo& io();
void set_io(DeviceIo replacement);

} // namespace jorvo::deck_devices
