// Log-on that resists guessing: which address a log-on counts against, the
// hold-off table on its own, and both through the request dispatcher on the
// fake clock, with the log entries and the no-store header.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/fake_clock.h"
#include "server/journal/ClientAddress.h"
#include "server/journal/LogOnGuard.h"
#include "support/temp_machine.h"
#include "tests/journal/journal_fixture.h"

namespace vostrel::testing {
namespace {

// An IPv4 address in network order, as the socket layer hands it over.
uint32_t Peer(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // The four octets are copied in the order given, so the first lands lowest in memory, which is
  // network order whatever the host's byte order; Peer(127, 0, 0, 1) is the loopback peer on any
  // machine.
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// Parses the whole text and fails the calling test, naming the text, when it is refused; the
// default-constructed address is still returned then, so the test runs on but is already marked
// failed.
ClientAddress Address(const char* text) {
  ClientAddress a;
  EXPECT_TRUE(ParseAddressText(text, std::strlen(text), &a)) << text;
  return a;
}

// Each text must be read whole: ports, brackets, zones, stray spaces, leading zeros and over-long
// groups are refused, and every accepted text must print back in one canonical form, which is the
// key the guard counts against.
TEST(ClientAddressText, OnlyAWholeAddressIsTaken) {
  const struct {
    const char* sent;
    const char* read;  // the address's own text; nullptr: not an address
  } cases[] = {
      {"198.51.100.7", "198.51.100.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},  // octal in some readers
      {"1.2.3.4:80", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1..3.4", nullptr},
      {"1234.1.1.1", nullptr},
      {"", nullptr},
      {"unknown", nullptr},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8::0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:10.0.0.1", "10.0.0.1"},  // the same key as the dotted text
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2:3:4:5:6:7:8", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {":1::", nullptr},
      {"1:", nullptr},
      {"12345::", nullptr},
      {"g::1", nullptr},
      {"::a.2.3.4", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
      {"0000:0000:0000:0000:0000:0000:0000:0000:", nullptr},
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255", "255.255.255.255"},   // 45 characters
      {"0000:0000:0000:0000:0000:ffff:255.255.255.255 ", nullptr},  // 46
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ClientAddress a;
    const bool read = ParseAddressText(c.sent, std::strlen(c.sent), &a);
    // ASSERT rather than EXPECT, so a text wrongly taken or refused stops this case before its
    // printed form is compared with a null pointer.
    ASSERT_EQ(read, c.read != nullptr);
    if (read) {
      EXPECT_EQ(AddressText(a), c.read);
    }
  }
}

// The forwarded header is believed only when the socket peer lies in 127/8; then the last entry of
// the last header line with that name, in any letter case, decides, and any doubt about that entry
// falls back to the peer itself, never to an earlier entry.
TEST(ClientAddressOf, ForwardedForCountsOnlyBehindAProxyOnThisHost) {
  const uint32_t loopback = Peer(127, 0, 0, 1);
  const uint32_t outside = Peer(192, 0, 2, 1);
  const struct {
    const char* what;
    uint32_t peer;
    std::string request;
    const char* client;
  } cases[] = {
      {"no header", loopback, "POST / HTTP/1.1\r\nHost: x\r\n\r\nb=1", "127.0.0.1"},
      {"proxy on this host", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.7\r\n\r\n",
       "198.51.100.7"},
      {"anywhere in 127/8", Peer(127, 9, 8, 7), "POST / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.7\r\n\r\n",
       "198.51.100.7"},
      {"peer elsewhere", outside, "POST / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.7\r\n\r\n", "192.0.2.1"},
      {"the last of a list", loopback,
       "POST / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.1, 10.0.0.2,\t198.51.100.8 \r\n\r\n", "198.51.100.8"},
      {"the last of several lines", loopback,
       "POST / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.1\r\nHost: x\r\nx-forwarded-for: 198.51.100.9\r\n\r\n",
       "198.51.100.9"},
      {"IPv6", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For: 2001:DB8::7\r\n\r\n", "2001:db8::7"},
      {"bare line feeds", loopback, "POST / HTTP/1.1\nX-Forwarded-For: 198.51.100.10\n\n", "198.51.100.10"},
      {"a forged first entry", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.11, bogus\r\n\r\n",
       "127.0.0.1"},
      {"with a port", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.12:4000\r\n\r\n", "127.0.0.1"},
      {"empty", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For:\r\n\r\n", "127.0.0.1"},
      {"a list ending in a comma", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For: 198.51.100.13,\r\n\r\n",
       "127.0.0.1"},
      {"too long", loopback,
       "POST / HTTP/1.1\r\nX-Forwarded-For: " + std::string(5000, '1') + "\r\n\r\n", "127.0.0.1"},
      {"another name", loopback, "POST / HTTP/1.1\r\nX-Forwarded-Fork: 198.51.100.14\r\n\r\n", "127.0.0.1"},
      {"space before the colon", loopback, "POST / HTTP/1.1\r\nX-Forwarded-For : 198.51.100.15\r\n\r\n",
       "127.0.0.1"},
      {"in the body only", loopback, "POST / HTTP/1.1\r\nHost: x\r\n\r\nX-Forwarded-For: 198.51.100.16\r\n",
       "127.0.0.1"},
      {"request line only", loopback, "X-Forwarded-For: 198.51.100.18", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ClientOf reads the raw request only up to the blank line, so a header in the body or a
    // request with no header block never counts; a value with a port, a trailing comma, a bad last
    // entry or five thousand characters leaves the peer's own address.
    EXPECT_EQ(AddressText(ClientOf(c.peer, c.request.c_str())), c.client);
  }
  EXPECT_TRUE(IsLoopback(Address("::1")));
  EXPECT_FALSE(IsLoopback(Address("128.0.0.1")));
}

// Five refusals, the given gaps apart, starting at the given tick.
TEST(LogOnGuardTable, FifthRefusalWithinAMinuteStartsTheHoldOff) {
  // Refused returns true only for the refusal that starts a hold-off, and Admit says whether a
  // log-on may be tried at that tick; each case builds a fresh guard, so no case sees another's
  // counts.
  const struct {
    const char* what;
    uint32_t start;
    uint32_t gap;   // between refusals 1 to 4
    uint32_t last;  // between refusals 4 and 5
    bool held;
  } cases[] = {
      {"at once", 1000, 0, 0, true},
      {"a minute exactly", 1000, 15000, 15000, true},
      {"a millisecond more", 1000, 15000, 15001, false},
      {"across the counter's wrap", 0xFFFFF000u, 15000, 15000, true},
  };
  const ClientAddress guesser = Address("192.0.2.7");
  const ClientAddress other = Address("192.0.2.8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLogOnGuard guard;
    uint32_t now = c.start;
    // The refusals before the last, one gap apart, must neither start a hold-off nor stop the
    // address from trying again.
    for (int i = 0; i < kRefusalsBeforeHoldOff - 1; ++i, now += c.gap) {
      EXPECT_FALSE(guard.Refused(guesser, now));
      EXPECT_TRUE(guard.Admit(guesser, now));
    }
    // The loop has already added one gap after the fourth refusal, so this swaps it for the last
    // gap: with start 1000 and gaps of 15000 the refusals fall at 1000, 16000, 31000, 46000 and
    // 61000, sixty seconds after the first, which still counts, while 61001 does not.
    now += c.last - c.gap;
    // From 0xFFFFF000 the counter wraps after 4096 ms, so the fifth refusal falls at tick 55904;
    // the case still expects a hold-off, so the window is measured across the wrap.
    EXPECT_EQ(guard.Refused(guesser, now), c.held);
    EXPECT_EQ(guard.Admit(guesser, now), !c.held);
    // The hold-off is kept per address: the next address in the same block is still admitted at
    // the same tick.
    EXPECT_TRUE(guard.Admit(other, now));
  }
}

TEST(LogOnGuardTable, HoldOffLastsItsTimeAndCountingThenStartsAfresh) {
  TLogOnGuard guard;
  const ClientAddress guesser = Address("2001:db8::7");
  const uint32_t t0 = 5000;
  // All refusals but one at the same tick; the last, asserted next, is the one that starts the
  // hold-off.
  for (int i = 0; i < kRefusalsBeforeHoldOff - 1; ++i) guard.Refused(guesser, t0);
  ASSERT_TRUE(guard.Refused(guesser, t0));
  // Refusals meanwhile neither start it again nor make it longer.
  EXPECT_FALSE(guard.Refused(guesser, t0 + 1000));
  // Still held one millisecond before t0 + kHoldOffMs and admitted exactly at it, so the refusal
  // at t0 + 1000 did not push the end back.
  EXPECT_FALSE(guard.Admit(guesser, t0 + kHoldOffMs - 1));
  EXPECT_TRUE(guard.Admit(guesser, t0 + kHoldOffMs));
  // Once the hold-off is over, counting starts from nothing: the next refusals, a millisecond
  // apart, start no new hold-off until the count is reached again.
  for (int i = 0; i < kRefusalsBeforeHoldOff - 1; ++i) EXPECT_FALSE(guard.Refused(guesser, t0 + kHoldOffMs + i));
  EXPECT_TRUE(guard.Refused(guesser, t0 + kHoldOffMs + 10));
}

TEST(LogOnGuardTable, AnAcceptedLogOnForgetsEarlierRefusals) {
  TLogOnGuard guard;
  const ClientAddress owner = Address("192.0.2.9");
  for (int i = 0; i < kRefusalsBeforeHoldOff - 1; ++i) guard.Refused(owner, 100);
  // Accepted wipes the count, so the refusals made before it no longer bring the address any
  // closer to a hold-off.
  guard.Accepted(owner);
  for (int i = 0; i < kRefusalsBeforeHoldOff - 1; ++i) EXPECT_FALSE(guard.Refused(owner, 200));
  EXPECT_TRUE(guard.Refused(owner, 200));
  guard.Accepted(owner);  // an accept that raced the hold-off does not end it
  // The hold-off started at tick 200 still refuses at 300 despite the accept.
  EXPECT_FALSE(guard.Admit(owner, 300));
}

TEST(LogOnGuardTable, KeepsAFixedNumberOfAddressesAndDropsTheOneSeenLongestAgo) {
  TLogOnGuard guard;
  const ClientAddress oldest = Address("198.51.100.1");
  const ClientAddress recent = Address("198.51.100.2");
  // Both addresses end one refusal short of a hold-off; the older was last seen at 100, the recent
  // one at 200.
  for (int i = 0; i < kRefusalsBeforeHoldOff - 1; ++i) {
    guard.Refused(oldest, 100);
    guard.Refused(recent, 200);
  }
  // The rest of the table, then one address more.
  for (int i = 0; i < kGuardEntries - 2; ++i) {
    guard.Refused(FromIPv4NetworkOrder(Peer(10, 0, static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i))), 300);
  }
  // One address more than the table holds: it must take the slot of the address seen longest ago,
  // which is oldest, last seen at 100.
  guard.Refused(Address("203.0.113.1"), 400);
  // recent kept its refusals through the eviction, so one more starts its hold-off.
  EXPECT_TRUE(guard.Refused(recent, 500));
  EXPECT_FALSE(guard.Refused(oldest, 500));  // forgotten: counts from one again
}

// Eight workers refuse the same addresses at once, round after round, each
// round a hold-off later: every round starts exactly one hold-off per address.
TEST(LogOnGuardTable, ParallelWorkersStartOneHoldOffPerAddressAndRound) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 400;
  // With at least as many workers as refusals needed, each address is refused often enough in
  // every round to reach a hold-off.
  static_assert(kWorkers >= kRefusalsBeforeHoldOff);
  TLogOnGuard guard;
  std::atomic<int> started{0};
  std::barrier roundDone(kWorkers);
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // Rounds are two hold-offs apart, so the hold-off of one round is over by the next and
        // counting starts afresh there; round 1 runs at 1000 + 2 * kHoldOffMs.
        const uint32_t now = 1000 + static_cast<uint32_t>(round) * 2 * kHoldOffMs;
        for (int k = 0; k < kGuardEntries; ++k) {
          // started is atomic because every worker bumps it; only the refusal that crosses the
          // threshold returns true, and those after it, inside the hold-off, neither start nor
          // restart one.
          if (guard.Refused(FromIPv4NetworkOrder(Peer(10, 2, 0, static_cast<uint8_t>(k))), now)) ++started;
        }
        // The barrier keeps every worker in the same round, so none refuses at a later round's
        // tick while others still refuse at the earlier one.
        roundDone.arrive_and_wait();
      }
    });
  }
  for (auto& w : workers) w.join();
  // Exactly one hold-off per address and round, however the workers interleave.
  EXPECT_EQ(started.load(), kRounds * kGuardEntries);
}

// The same through the dispatcher, as a worker runs it.
class JournalLogOn : public JournalMachine {
 protected:
  void SetUp() override {
    JournalMachine::SetUp();
    // Points the base fixture's guard_ at this fixture's own table, so each test starts with no
    // refusals counted.
    guard_ = &table_;
  }
  std::string From(uint32_t peer, const std::string& body, const std::string& headers = "") {
    // peer_ is the socket address the dispatcher sees for the next Serve; Content-Length is taken
    // from the body so the whole body is read.
    peer_ = peer;
    return Serve("POST /JOURNAL_SAVE HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::string LogOn(uint32_t peer, const char* password, const std::string& headers = "") {
    // A log-on to the editor as user Chief with the given password, through the same From path and
    // optional extra headers.
    return From(peer, std::string("UserName=Chief&Password=") + password + "&ActionID=JOURNAL_ADMIN", headers);
  }
  // The answer to every refused or held-off attempt: the no-store 200 header and the Security
  // Warning page, the same for a wrong password as for a right one sent while held off.
  std::string Warning() { return NoStoreHeader200(NewProcessor()->ServerHeader) + SecurityWarningText(); }
  static bool IsEditor(const std::string& r) {
    return r.find("<TITLE>Journal Administration Page</TITLE>") != std::string::npos;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps one character past each match, so overlapping occurrences are counted as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  plat::FakeClock clock_;
  TLogOnGuard table_;
};

TEST_F(JournalLogOn, RefusalsAreLoggedWithTheClientsAddress) {
  const uint32_t loopback = Peer(127, 0, 0, 1);
  // Each kind of refusal, saves included, must add one log entry naming the address the guard
  // counts against, never text from a header it does not believe.
  const struct {
    const char* what;
    uint32_t peer;
    std::string body;
    std::string headers;
    const char* logged;
  } cases[] = {
      {"log-on", Peer(192, 0, 2, 10), "UserName=Chief&Password=wrong&ActionID=JOURNAL_ADMIN", "", "192.0.2.10"},
      {"save", Peer(192, 0, 2, 11), "UserName=Chief&Password=wrong&ActionID=JOURNAL_SAVE&JOURNALPOST=x", "",
       "192.0.2.11"},
      {"save without a log-on", Peer(192, 0, 2, 12), "ActionID=JOURNAL_SAVE&JOURNALPOST=x", "", "192.0.2.12"},
      {"behind a proxy on this host", loopback, "UserName=Chief&Password=wrong&ActionID=JOURNAL_ADMIN",
       "X-Forwarded-For: 198.51.100.20\r\n", "198.51.100.20"},
      {"proxy header from elsewhere", Peer(192, 0, 2, 13), "UserName=Chief&Password=wrong&ActionID=JOURNAL_ADMIN",
       "X-Forwarded-For: 198.51.100.21\r\n", "192.0.2.13"},
      {"forged log line in the header", loopback, "UserName=Chief&Password=wrong&ActionID=JOURNAL_ADMIN",
       "X-Forwarded-For: 1.2.3.4\rLog: forged\r\n", "127.0.0.1"},
      {"peer unknown", 0, "UserName=Chief&Password=wrong&ActionID=JOURNAL_ADMIN", "", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string entry = std::string("Refused journal log-on from ") + c.logged + " \t\t";
    // The log keeps growing over the cases, so each case is measured against the count before it.
    const size_t before = Count(LogText(), entry);
    EXPECT_EQ(From(c.peer, c.body, c.headers), Warning());
    EXPECT_EQ(Count(LogText(), entry), before + 1) << LogText();
  }
  // A forwarded address sent by a peer outside 127/8 never reaches the log.
  EXPECT_EQ(LogText().find("198.51.100.21"), std::string::npos);
  // The bare carriage return makes the header value unreadable, so the peer is logged and the text
  // after it never is.
  EXPECT_EQ(LogText().find("forged"), std::string::npos);
  // An accepted log-on leaves no entry of its own.
  const size_t refusals = Count(LogText(), "Refused journal log-on");
  // That address was refused once above, well short of a hold-off, so the right password still
  // opens the editor.
  EXPECT_TRUE(IsEditor(LogOn(Peer(192, 0, 2, 10), kPassword)));
  EXPECT_EQ(Count(LogText(), "Refused journal log-on"), refusals);
}

TEST_F(JournalLogOn, FiveRefusalsHoldOffThatAddressAloneForAMinute) {
  const uint32_t guesser = Peer(192, 0, 2, 30);
  const uint32_t owner = Peer(192, 0, 2, 31);
  for (int i = 0; i < kRefusalsBeforeHoldOff; ++i) {
    // Before each refusal nothing has been held off yet; the hold-off entry may only follow the
    // last of them.
    EXPECT_EQ(Count(LogText(), "held off"), 0u) << "refusal " << i;
    EXPECT_EQ(LogOn(guesser, "wrong"), Warning());
  }
  // One hold-off entry for the guesser, written when the fifth refusal starts it, with the same
  // space and two tabs after the address.
  EXPECT_EQ(Count(LogText(), "Journal log-ons held off for 60 s from 192.0.2.30 \t\t"), 1u) << LogText();

  // The right password changes nothing for the guesser, for the editor or a save.
  EXPECT_EQ(LogOn(guesser, kPassword), Warning());
  EXPECT_EQ(From(guesser, "UserName=Chief&Password=secret&ActionID=JOURNAL_SAVE&PAGE_NUMBER=4&JOURNALPOST=mine"),
            Warning());
  EXPECT_EQ(ReadPage(4).JournalText[0], '\0');
  // A different peer is untouched by the guesser's hold-off.
  EXPECT_TRUE(IsEditor(LogOn(owner, kPassword)));
  // Another address behind the same proxy is not held off either.
  const uint32_t proxy = Peer(127, 0, 0, 1);
  // Behind a proxy on this host each forwarded address is counted on its own: holding off .41
  // leaves .40 and the proxy's own address free.
  EXPECT_TRUE(IsEditor(LogOn(proxy, kPassword, "X-Forwarded-For: 198.51.100.40\r\n")));
  for (int i = 0; i < kRefusalsBeforeHoldOff; ++i) LogOn(proxy, "wrong", "X-Forwarded-For: 198.51.100.41\r\n");
  EXPECT_EQ(LogOn(proxy, kPassword, "X-Forwarded-For: 198.51.100.41\r\n"), Warning());
  EXPECT_TRUE(IsEditor(LogOn(proxy, kPassword, "X-Forwarded-For: 198.51.100.40\r\n")));
  EXPECT_TRUE(IsEditor(LogOn(proxy, kPassword)));

  // Said once, and the held-off attempts add no refusal entries.
  EXPECT_EQ(Count(LogText(), "from 192.0.2.30 \t\t"), static_cast<size_t>(kRefusalsBeforeHoldOff) + 1);
  // The fake clock has not moved since the refusals, so two seconds before the hold-off ends the
  // guesser is still refused, and at its end admitted.
  clock_.Advance(kHoldOffMs - 2000);
  EXPECT_EQ(LogOn(guesser, kPassword), Warning());
  clock_.Advance(2000);
  EXPECT_TRUE(IsEditor(LogOn(guesser, kPassword)));
  // Attempts during the hold-off wrote no second hold-off entry.
  EXPECT_EQ(Count(LogText(), "held off for 60 s from 192.0.2.30"), 1u);
}

TEST_F(JournalLogOn, OnlyTheLogOnAnswersTellCachesToKeepNothing) {
  // The static file serves the plain-file case; the missing one is never written.
  testsupport::WriteWindowsFile("C:\\Program Files\\Vostrel Web Server\\plain.htm", "<p>plain</p>");
  const struct {
    const char* what;
    std::string request;
    bool noStore;
  } cases[] = {
      {"log-on form", "GET /JOURNAL_ADMIN HTTP/1.1\r\n\r\n", true},
      {"log-on form, HEAD", "HEAD /JOURNAL_ADMIN HTTP/1.1\r\n\r\n", true},
      {"editor", "POST / HTTP/1.1\r\n\r\nUserName=Chief&Password=secret&ActionID=JOURNAL_ADMIN", true},
      {"refused log-on", "POST / HTTP/1.1\r\n\r\nUserName=Chief&Password=x&ActionID=JOURNAL_ADMIN", true},
      {"refused save", "POST / HTTP/1.1\r\n\r\nActionID=JOURNAL_SAVE&PAGE_NUMBER=2", true},
      {"save", "POST / HTTP/1.1\r\n\r\nUserName=Chief&Password=secret&ActionID=JOURNAL_SAVE&PAGE_NUMBER=2", false},
      {"journal page", "GET /JOURNAL_SHOW2 HTTP/1.1\r\n\r\n", false},
      {"static file", "GET /plain.htm HTTP/1.1\r\n\r\n", false},
      {"missing file", "GET /missing.htm HTTP/1.1\r\n\r\n", false},
  };
  // A peer outside 127/8, so nothing forwarded applies; its refusals here stay below the count
  // that would hold off the save case that follows them.
  peer_ = Peer(192, 0, 2, 60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string response = Serve(c.request);
    // Only the header block is searched and the line is matched with its line ends, so text in a
    // body or a longer Cache-Control value cannot pass.
    const size_t headerEnd = response.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << response;
    EXPECT_EQ(response.substr(0, headerEnd).find("\r\nCache-Control: no-store\r\n") != std::string::npos,
              c.noStore)
        << response.substr(0, headerEnd);
  }
}

}  // namespace
}  // namespace vostrel::testing
