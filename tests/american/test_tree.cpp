#include <gtest/gtest.h>
TEST(Tree, Placeholder) {}
