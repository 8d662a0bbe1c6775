#include <gtest/gtest.h>
TEST(Ffmpeg, Placeholder) {}
