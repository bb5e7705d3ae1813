/*
 * Reserves guest memory once and checks that the result tests true.
 */
#include "libtolvak/guest_memory.hpp"

#include <gtest/gtest.h>
TEST(GuestMemory, Placeholder) { auto m = tolvak::GuestMemory::reserve(); ASSERT_TRUE(m); }
