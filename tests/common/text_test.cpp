/*
 * Checks the helpers for fixed-size char fields: writing cuts to the field and ends it with a
 * null, returning false when text was lost, and reading stops at the null or the field's width.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fennwick {
namespace {

TEST(CopyBounded, CutsAndTerminatesWithoutTouchingWhatFollows) {
    struct {
        char field[5];
        char guard[3];
    } record;
    std::memset(&record, 'x', sizeof record);
    EXPECT_FALSE(CopyBounded(record.field, sizeof record.field, "abcdefgh"));
    EXPECT_STREQ(record.field, "abcd");
    EXPECT_EQ(std::memcmp(record.guard, "xxx", 3), 0);
    EXPECT_TRUE(CopyBounded(record.field, sizeof record.field, "ab"));
    EXPECT_STREQ(record.field, "ab");
}

TEST(FormatBounded, ReportsCutting) {
    char field[8];
    EXPECT_TRUE(FormatBounded(field, sizeof field, "COM%d", 12));
    EXPECT_STREQ(field, "COM12");
    // The full text has 12 characters; a field of 8 keeps 7 and the null.
    EXPECT_FALSE(FormatBounded(field, sizeof field, "COM%d", 123456789));
    EXPECT_STREQ(field, "COM1234");
}

TEST(FieldText, StopsAtWidthWithoutTerminator) {
    char field[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FieldText(field, sizeof field), "abcd");
    field[2] = '\0';
    EXPECT_EQ(FieldText(field, sizeof field), "ab");
}

}  // namespace
}  // namespace fennwick
