// LIKE matcher tests: the documented cases, and random patterns and texts
// over a small alphabet (wildcards, backslash, double-byte characters, a
// lone lead byte) checked against a plain recursive reference matcher, both
// for a single test and for a pattern cut once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "platform/text/like.h"

namespace kor::platform {
namespace {

// --- reference matcher: characters first, then a memoised recursion ---

std::size_t CharSize(const std::string& s, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(s[i]);
  return (kor::iskanji(lead) && i + 1 < s.size() && kor::iskanji2(static_cast<std::uint8_t>(s[i + 1])))
             ? 2
             : 1;
}

std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = CharSize(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

struct Element {
  enum Kind { kLiteral, kOne, kAny } kind;
  std::string character;
};

std::vector<Element> Elements(const std::string& pattern) {
  std::vector<Element> out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const std::size_t n = CharSize(pattern, i + 1);
      out.push_back({Element::kLiteral, pattern.substr(i + 1, n)});
      i += 1 + n;
    } else if (c == '%' || c == '_') {
      out.push_back({c == '%' ? Element::kAny : Element::kOne, ""});
      ++i;
    } else {
      const std::size_t n = CharSize(pattern, i);
      out.push_back({Element::kLiteral, pattern.substr(i, n)});
      i += n;
    }
  }
  return out;
}

bool Reference(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return true;  // the empty pattern puts no condition
  const std::vector<std::string> t = Characters(text);
  const std::vector<Element> p = Elements(pattern);
  std::vector<std::vector<int>> memo(t.size() + 1, std::vector<int>(p.size() + 1, -1));
  auto match = [&](auto& self, std::size_t ti, std::size_t pi) -> bool {
    int& m = memo[ti][pi];
    if (m >= 0) return m != 0;
    bool r;
    if (pi == p.size()) {
      r = ti == t.size();
    } else if (p[pi].kind == Element::kAny) {
      r = self(self, ti, pi + 1) || (ti < t.size() && self(self, ti + 1, pi));
    } else if (ti == t.size()) {
      r = false;
    } else if (p[pi].kind == Element::kOne) {
      r = self(self, ti + 1, pi + 1);
    } else {
      r = t[ti] == p[pi].character && self(self, ti + 1, pi + 1);
    }
    m = r ? 1 : 0;
    return r;
  };
  return match(match, 0, 0);
}

// --- tests ---

// Both ways of matching: a single test, and a pattern cut once.
void ExpectMatch(const std::string& text, const std::string& pattern, bool match) {
  EXPECT_EQ(CheckOfChar(text, pattern), match) << "'" << text << "' LIKE '" << pattern << "'";
  EXPECT_EQ(LikePattern(pattern).Matches(text), match) << "'" << text << "' LIKE '" << pattern << "' (cut once)";
}

struct Case {
  std::string pattern;
  std::string text;
  bool match;
};

const std::string kA = "\x83\x41";         // a double-byte character
const std::string kSo = "\x83\x5c";        // one whose second byte is the backslash byte

TEST(Like, DocumentedCases) {
  const Case cases[] = {
      {"%abc%", "xxabcxx", true}, {"%abc%", "abc", true},     {"%abc%", "abcx", true},
      {"%abc%", "ab", false},     {"%abc%", "", false},       {"abc", "abc", true},
      {"abc", "abcd", false},     {"abc", "xabc", false},     {"abc%", "abcdef", true},
      {"%abc", "xxabc", true},    {"%abc", "xxabcx", false},  {"a_c", "abc", true},
      {"a_c", "ac", false},       {"a_c", "abbc", false},     {"a__", "abc", true},
      {"_", kA, true},            {"_", "ab", false},         {"", "", true},
      {"", "xyz", true},          {"%", "", true},            {"%", "xyz", true},
      {"50\\%", "50%", true},     {"50\\%", "500", false},    {"a\\_b", "a_b", true},
      {"a\\_b", "axb", false},    {"%b_", "abxbc", true},     {"ab_", "abxabyz", false},
      {kSo + "%", kSo + "x", true},  // 5C as a second byte does not escape
      {"a\\", "a\\", true},          // a final backslash stands for itself
      {"%" + kA + "%", "x" + kA + "y", true},
      // "%literal%": a plain search where no second byte can start the
      // literal; the whole matcher where one can, or where it ends in a lone
      // lead byte.
      {"%77%", "a77b", true},     {"%77%", "7a7", false},     {"%7" + kA + "%", "x7" + kA, true},
      {"%A%", kA, false},         {"%A%", kA + "A", true},
      {"%7\\\x83%", "7\x83" "0", true}, {"%7\\\x83%", "7" + kA, false},  // a lone lead at its end
  };
  for (const Case& c : cases) ExpectMatch(c.text, c.pattern, c.match);
}

// "_" is exactly one character and a pattern without "%" spans the whole
// text: ab_ does not match abxabc, and %_ needs a character.
TEST(Like, UnderscoreIsExactlyOneCharacter) {
  EXPECT_FALSE(CheckOfChar("abxabc", "ab_"));
  EXPECT_FALSE(CheckOfChar("", "%_"));
  EXPECT_TRUE(CheckOfChar("a", "%_"));
  EXPECT_FALSE(CheckOfChar("a", "a%__"));
  EXPECT_TRUE(CheckOfChar("axyz", "a%__"));
  EXPECT_TRUE(CheckOfChar("aXaYc", "%a_c"));  // a later "a" is tried after the first fails
}

TEST(Like, NeverSplitsADoubleByteCharacter) {
  // 83 followed by "%" is a lone lead byte in the pattern; in the text it
  // is the first byte of a character, so it is not a match.
  EXPECT_FALSE(CheckOfChar(kA.c_str(), "\x83%"));
  EXPECT_TRUE(CheckOfChar("\x83" "0", "\x83%"));
  // A trail byte inside a character is not found by a search.
  EXPECT_FALSE(CheckOfChar(kA.c_str(), "%A"));
  EXPECT_TRUE(CheckOfChar(("x" + kA + "A").c_str(), "%A"));
}

TEST(Like, LongLiteralsAreKeptWhole) {
  const std::string word(300, 'w');
  const std::string text = "xx" + word + "yy";
  EXPECT_TRUE(CheckOfChar(text.c_str(), ("%" + word + "%").c_str()));
  std::string other = text;
  other[250] = 'v';
  EXPECT_FALSE(CheckOfChar(other.c_str(), ("%" + word + "%").c_str()));
  EXPECT_FALSE(CheckOfChar("x", std::string(kMaxLikePattern + 1, '%').c_str()));
  EXPECT_TRUE(CheckOfChar("x", std::string(kMaxLikePattern, '%').c_str()));
}

std::string RandomText(std::mt19937& random, const std::string& alphabet, int maxLength) {
  const int length = std::uniform_int_distribution<int>(0, maxLength)(random);
  std::string s;
  for (int i = 0; i < length; ++i) {
    s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
  }
  return s;
}

TEST(Like, AgreesWithTheReferenceMatcher) {
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("KOR_TEST_SEED")) seed = static_cast<unsigned>(std::atoi(s));
  SCOPED_TRACE("KOR_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  // "7" and "%" start literals that no second byte can start.
  const std::string patternBytes = "ab7%_\\\x83\x41\x5c\xb1";
  const std::string textBytes = "ab7%_\\\x83\x41\x5c\xb1";
  for (int i = 0; i < 300000; ++i) {
    const std::string pattern = RandomText(random, patternBytes, 8);
    const std::string text = RandomText(random, textBytes, 10);
    const bool expected = Reference(text, pattern);
    ASSERT_EQ(CheckOfChar(text, pattern), expected) << "'" << text << "' LIKE '" << pattern << "'";
    ASSERT_EQ(LikePattern(pattern).Matches(text), expected) << "'" << text << "' LIKE '" << pattern << "' (cut once)";
  }
}

}  // namespace
}  // namespace kor::platform
