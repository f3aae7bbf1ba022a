/*
 * Two wildcard matchers over zero-terminated byte strings. jokerMatch seeds a step budget and
 * hands off to the recursive joker, which walks pattern and value together, recursing at each '*'
 * and parsing '[...]' classes in place; a class without its closing bracket comes back as
 * PatternError. likeMatch is iterative: it keeps only the pattern position after the last '*' and
 * a value position to resume from, and retries from there on a mismatch instead of recursing.
 */
#include "exprfunc/Matchers.h"

namespace exfunc {

namespace {

// Each '*' tries every position of the rest of the value, so a pattern with many
// stars could take exponential time on a long value; past this many steps the
// value counts as not matching.
constexpr long kStepBudget = 2000000;

// One budget is shared by every recursion level, and each loop pass spends a step, so the whole
// match is bounded.
MatchResult joker(const char* p, const char* v, long& budget) {
    for (;;) {
        if (--budget < 0) return MatchResult::NoMatch;
        char c = *p++;
        // At the pattern's end the value must end too or continue with a blank: pattern "ab"
        // matches "ab" and "ab cd", but not "abc".
        if (c == '\0') return (*v == '\0' || *v == ' ') ? MatchResult::Match : MatchResult::NoMatch;
        if (c == '?') {
            if (*v == '\0') return MatchResult::NoMatch;
            ++v;
            continue;
        }
        if (c == '*') {
            if (*p == '\0') return MatchResult::Match;
            for (const char* w = v; *w != '\0'; ++w) {
                MatchResult r = joker(p, w, budget);
                // Match and PatternError both end the search at once; only NoMatch goes on to the
                // next start.
                if (r != MatchResult::NoMatch) return r;
                if (budget < 0) return MatchResult::NoMatch;
            }
            return MatchResult::NoMatch;
        }
        if (c == '[') {
            if (*v == '\0') return MatchResult::NoMatch;
            bool negated = false;
            if (*p == '!') {
                negated = true;
                ++p;
            }
            // Closing bracket; a backslash takes the next character into the class.
            const char* q = p;
            while (*q != '\0' && *q != ']') {
                if (*q == '\\') {
                    ++q;
                    if (*q == '\0') break;
                }
                ++q;
            }
            // No closing bracket makes the pattern malformed, whatever the value.
            if (*q == '\0') return MatchResult::PatternError;
            unsigned char value = static_cast<unsigned char>(*v);
            bool hit = false;
            bool first = true;
            int rangeStart = -1;
            unsigned char previous = 0;
            for (const char* k = p; k < q && !hit;) {
                unsigned char ch = static_cast<unsigned char>(*k);
                bool literal = false;
                if (ch == '\\' && k + 1 < q) {
                    ch = static_cast<unsigned char>(k[1]);
                    k += 2;
                    literal = true;
                } else {
                    ++k;
                }
                // A '-' that is neither escaped nor first joins the previous character to the
                // next. For "[a-z]", 'a' is held in previous, '-' sets rangeStart to 'a', and 'z'
                // tests 'a' <= value <= 'z'. A leading '-' is an ordinary member.
                if (ch == '-' && !literal && !first) {
                    rangeStart = previous;  // the previous character opens a range
                    continue;
                }
                first = false;
                // A character followed by '-' is not tested alone; it only opens the range.
                if (k < q && *k == '-') {
                    previous = ch;  // only starts a range
                    continue;
                }
                unsigned char lo = rangeStart >= 0 ? static_cast<unsigned char>(rangeStart) : ch;
                if (value >= lo && value <= ch) hit = true;
                rangeStart = -1;
                previous = ch;
            }
            // Without '!' a hit is needed; with '!' a hit rejects.
            if (hit == negated) return MatchResult::NoMatch;
            p = q + 1;
            ++v;
            continue;
        }
        // A backslash escapes only these four characters; before any other it is compared as a
        // literal backslash.
        if (c == '\\' && (*p == '*' || *p == '?' || *p == '[' || *p == '\\')) c = *p++;
        if (*v != c) return MatchResult::NoMatch;
        ++v;
    }
}

} // namespace

MatchResult jokerMatch(const char* pattern, const char* value) {
    // Null input is no match; every call starts with a full budget.
    if (!pattern || !value) return MatchResult::NoMatch;
    long budget = kStepBudget;
    return joker(pattern, value, budget);
}

bool likeMatch(const char* p, const char* v) {
    if (!p || !v) return false;
    const char* rp = nullptr;  // pattern resume position
    const char* rv = nullptr;  // value resume position
    bool star = false;
    // For "*b" against "abab": the '*' sets rp to "b"; the star step finds the first 'b', saves rv
    // after it and leaves star mode. The pattern then ends with "ab" left, so matching resumes at
    // rv and rp, finds the next 'b', and both strings end together: true.
    for (;;) {
        if (!star) {
            char c = *p;
            if (c == '\0') {
                if (*v == '\0') return true;
                if (!rp || !rv) return false;
                v = rv;
                p = rp;
                star = true;
            } else if (c == '*') {
                rp = ++p;
                star = true;
            } else if (c == '?') {
                if (*v == '\0') return false;
                ++p;
                ++v;
            } else {
                if (*v == '\0') return false;
                if (*v == c) {
                    ++p;
                    ++v;
                } else {
                    if (!rp || !rv) return false;
                    v = rv;
                    p = rp;
                    star = true;
                }
            }
            continue;
        }
        // star step
        char c = *p;
        // Pattern exhausted right after a '*': the star takes the rest of the value.
        if (c == '\0') return true;
        if (c == '*') {
            rp = ++p;
        } else if (c == '?') {
            if (*v == '\0') return false;
            ++p;
            ++v;
        } else {
            while (*v != '\0' && *v != c) ++v;
            if (*v == '\0') return false;
            rv = ++v;
            ++p;
            star = false;
        }
    }
}

} // namespace exfunc
