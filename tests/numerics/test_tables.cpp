/*
 * Pins chosen entries of two constant tables to printed decimals with exact comparison, so a
 * change of even one bit in a pinned entry fails.
 */
#include <gtest/gtest.h>

#include "numerics/tables.h"

// Printed anchors of the shared tables.
TEST(NumericTables, Exp2Anchors) {
  EXPECT_EQ(kr::det_exp2_table[0], 1.0);
  EXPECT_EQ(kr::det_exp2_table[1], 1.0108892860517005);
  // The pinned entries equal 2^(i/64): index 32 gives the square root of 2, and index 63 stays
  // just below 2.
  EXPECT_EQ(kr::det_exp2_table[32], 1.4142135623730951);
  EXPECT_EQ(kr::det_exp2_table[63], 1.978456026387951);
}

TEST(NumericTables, MillsAnchors) {
  EXPECT_EQ(kr::det_mills_table[0][0], 1.0378245758537268);
  EXPECT_EQ(kr::det_mills_table[0][1], -0.18513596400914192);
  EXPECT_EQ(kr::det_mills_table[0][2], 0.026646519120143264);
  EXPECT_EQ(kr::det_mills_table[0][3], -0.0033018634351914943);
  EXPECT_EQ(kr::det_mills_table[0][11], -1.0116581803524717e-11);
  // Within row 0 the pinned odd columns are negative and the even ones positive.
  EXPECT_EQ(kr::det_mills_table[0][12], 6.890810052211301e-13);
  EXPECT_EQ(kr::det_mills_table[1][0], 0.75257117906340809);
  EXPECT_EQ(kr::det_mills_table[12][0], 0.15618421503397592);
  EXPECT_EQ(kr::det_mills_table[23][0], 0.084502881921895756);
  EXPECT_EQ(kr::det_mills_table[23][1], -0.00177278435443121);
  EXPECT_EQ(kr::det_mills_table[23][12], 4.024517929204549e-22);
}
