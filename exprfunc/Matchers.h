#pragma once
// The two pattern matchers of the library, also used by its tests.
namespace exfunc {

enum class MatchResult { Match, NoMatch, PatternError };

// JOKER(): '?' one character, '*' any run, '[...]' classes with ranges and '!'
// negation, '\' escapes; the value may continue with a blank after the match.
MatchResult jokerMatch(const char* pattern, const char* value);
// LIKE(): '*' and '?' over the whole value with one backtracking point.
bool likeMatch(const char* pattern, const char* value);

} // namespace exfunc
