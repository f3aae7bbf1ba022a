// German number words.
#include <gtest/gtest.h>

#include "app/reports/NumberWords.h"

using tabulon::reports::NumberWord;
using tabulon::reports::NumberWordOfValue;

// Negatives get "minus " before the word, and umlauts come as UTF-8. A trailing one is "ein", as
// in 101 and 1001. A million is "einemillion", and more than one is "millionen". INT32_MIN is also
// covered: its word is 2147483648.
TEST(NumberWords, WholeNumbers) {
    const struct {
        int32_t n;
        const char* word;
    } cases[] = {
        {0, "null"},
        {1, "eins"},
        {-1, "minus eins"},
        {5, "f\xC3\xBC" "nf"},
        {12, "zw\xC3\xB6" "lf"},
        {17, "siebzehn"},
        {18, "achtzehn"},
        {19, "neunzehn"},
        {20, "zwanzig"},
        {21, "einundzwanzig"},
        {30, "dreissig"},
        {99, "neunundneunzig"},
        {100, "einhundert"},
        {101, "einhundertein"},
        {212, "zweihundertzw\xC3\xB6" "lf"},
        {1000, "eintausend"},
        {1001, "eintausendein"},
        {1234, "eintausendzweihundertvierunddreissig"},
        {12300, "zw\xC3\xB6" "lftausenddreihundert"},
        {-250, "minus zweihundertf\xC3\xBC" "nfzig"},
        {1000000, "einemillion"},
        {1000001, "einemillionein"},
        {2000001, "zweimillionenein"},
        {2147483647, "zweitausendeinhundertsiebenundvierzigmillionenvierhundertdreiundachtzigtausend"
                     "sechshundertsiebenundvierzig"},
        {INT32_MIN, "minus zweitausendeinhundertsiebenundvierzigmillionenvierhundertdreiundachtzig"
                    "tausendsechshundertachtundvierzig"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberWord(c.n), c.word) << c.n;
}

// The fraction is dropped toward zero: 12.9 gives 12, -3.5 gives -3 and 0.7 gives 0. 3e10 is
// beyond the 32-bit range and gives an empty string.
TEST(NumberWords, RealValuesAreTruncatedTowardZero) {
    EXPECT_EQ(NumberWordOfValue(12.9), "zw\xC3\xB6" "lf");
    EXPECT_EQ(NumberWordOfValue(-3.5), "minus drei");
    EXPECT_EQ(NumberWordOfValue(0.7), "null");
    EXPECT_EQ(NumberWordOfValue(3e10), "");
}
