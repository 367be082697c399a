/*
 * Passes only if the operation iterator's Next() returns null straight away, with no earlier call
 * in this test.
 */
#include <gtest/gtest.h>
#include "generated/iterator.h"
TEST(Smoke, IteratorEmpty) { EXPECT_EQ(kivo::generated::GetOperationIterator()->Next(), nullptr); }
