// TThanksGiving::Decode: the banner texts round-trip, the interval edges hold
// in extended precision, and bad or odd groups end or skip as they should.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/listener/Startup.h"
#include "server/listener/Unitthanksgiving.h"

namespace {

using vostrel::kDecodedTextSize;
using vostrel::TThanksGiving;

std::string Decoded(const std::string& text) {
  std::vector<char> out(kDecodedTextSize, 'x');
  TThanksGiving().Decode(text.c_str(), out.data());
  return std::string(out.data());
}

// Groups written out as literals, worked out by hand from the decoding rule
// (character = trunc((180 atan x + 0.1) / 3.14)), never from the decoder.
constexpr char kGroupA[] = "2.18867896072";  // the middle of 'A'
constexpr char kGroupB[] = "2.29375850651";  // the middle of 'B'

TEST(DecoderTest, BannerLinesDecodeToTheirTexts) {
  EXPECT_EQ(std::string(vostrel::kBannerFirstEncoded).size(), 143u);
  EXPECT_EQ(std::string(vostrel::kBannerSecondEncoded).size(), 624u);
  EXPECT_EQ(Decoded(vostrel::kBannerFirstEncoded), "\r\nVOSTREL WEB");
  EXPECT_EQ(Decoded(vostrel::kBannerSecondEncoded),
            "\r\nTHANKS TO EVERYONE WHO HELPED BUILD THIS SERVER.");
}

TEST(DecoderTest, OutputIsZeroFilledAfterTheText) {
  std::vector<char> out(kDecodedTextSize, 'x');
  TThanksGiving().Decode(vostrel::kBannerFirstEncoded, out.data());
  for (int i = 13; i < kDecodedTextSize; ++i) ASSERT_EQ(out[i], '\0') << i;
}

// Just above each character's lower edge gives the character, just below it
// the one before: the arithmetic must not drift by one anywhere in 33..90.
// Each row: a group a billionth above the edge of code 33 + row, and one a
// billionth below it.
TEST(DecoderTest, IntervalEdgesOfEveryPrintableCode) {
  struct Edge {
    const char* above;
    const char* below;
  };
  const Edge edges[] = {
      {"0.64820328027", "0.64820327897"}, {"0.67326322168", "0.67326322034"}, {"0.69891886298", "0.69891886158"},
      {"0.72520789098", "0.72520788953"}, {"0.75217066785", "0.75217066635"}, {"0.77985049395", "0.77985049239"},
      {"0.80829390127", "0.80829389965"}, {"0.83755098173", "0.83755098005"}, {"0.86767575541", "0.86767575368"},
      {"0.89872658439", "0.89872658259"}, {"0.93076663908", "0.93076663722"}, {"0.96386442510", "0.96386442317"},
      {"0.99809437994", "0.99809437795"}, {"1.03353755071", "1.03353754864"}, {"1.07028236597", "1.07028236383"},
      {"1.10842551745", "1.10842551523"}, {"1.14807297033", "1.14807296804"}, {"1.18934112454", "1.18934112217"},
      {"1.23235815417", "1.23235815171"}, {"1.27726555773", "1.27726555517"}, {"1.32421995908", "1.32421995643"},
      {"1.37339520768", "1.37339520493"}, {"1.42498483789", "1.42498483504"}, {"1.47920496106", "1.47920495810"},
      {"1.53629768209", "1.53629767902"}, {"1.59653515484", "1.59653515164"}, {"1.66022442026", "1.66022441694"},
      {"1.72771320961", "1.72771320616"}, {"1.79939694480", "1.79939694120"}, {"1.87572723460", "1.87572723084"},
      {"1.95722225330", "1.95722224938"}, {"2.04447950710", "2.04447950301"}, {"2.13819165484", "2.13819165056"},
      {"2.23916627098", "2.23916626650"}, {"2.34835074662", "2.34835074193"}, {"2.46686395779", "2.46686395286"},
      {"2.59603694822", "2.59603694303"}, {"2.73746576979", "2.73746576432"}, {"2.89308094137", "2.89308093558"},
      {"3.06523996119", "3.06523995506"}, {"3.25685232232", "3.25685231581"}, {"3.47155118264", "3.47155117570"},
      {"3.71393334981", "3.71393334238"}, {"3.98990155037", "3.98990154239"}, {"4.30716373297", "4.30716372435"},
      {"4.67598042096", "4.67598041161"}, {"5.11031685982", "5.11031684959"}, {"5.62968113666", "5.62968112540"},
      {"6.26217725088", "6.26217723835"}, {"7.04982601880", "7.04982600470"}, {"8.05839681420", "8.05839679808"},
      {"9.39694568082", "9.39694566203"}, {"11.2604413334", "11.2604413109"}, {"14.0351149422", "14.0351149141"},
      {"18.6092037229", "18.6092036856"}, {"27.5811504735", "27.5811504183"}, {"53.1956185821", "53.1956184757"},
      {"739.708889217", "739.708887737"},
  };
  static_assert(sizeof edges / sizeof edges[0] == 90 - 33 + 1);
  for (int c = 33; c <= 90; ++c) {
    const Edge& e = edges[c - 33];
    EXPECT_EQ(Decoded(e.above), "\r\n" + std::string(1, char(c))) << c;
    EXPECT_EQ(Decoded(e.below), "\r\n" + std::string(1, char(c - 1))) << c;
  }
}

TEST(DecoderTest, EdgeCases) {
  const std::string a = kGroupA;
  const std::string b = kGroupB;
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty text", "", ""},
      {"one character", "7", ""},
      {"zero is code 0, skipped", "0.00000000000" + a, "A"},
      {"negative number skipped", "-2.1886789607" + a, "A"},
      {"control character skipped", "0.17568056214" + a, "A"},  // code 10
      {"letters end the decoding", a + b + "ABCDEFGHIJKLM" + a, "AB"},
      {"a group that is only partly a number ends it", a + "2.188678960Q7" + b, "A"},
      // The 14th character would decode (7 is a 'Q') if it were read.
      {"fourteen characters: one group", a + "7", "A"},
      {"a shorter last group is read", a + b.substr(0, 5), "AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.text), "\r\n" + c.expected) << c.what;
}

TEST(DecoderTest, LongTextStopsAtTheBufferEnd) {
  const std::string a = kGroupA;
  std::string text;
  for (int i = 0; i < kDecodedTextSize + 10; ++i) text += a;
  const std::string out = Decoded(text);
  EXPECT_EQ(out.size(), static_cast<size_t>(kDecodedTextSize - 1));
}

}  // namespace
