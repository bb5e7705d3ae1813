// The owner of the test programs' shared precompiled header
// (cmake/test-support/CMakeLists.txt): a test program without tests.
