/*
 * Checks the Via header as it is parsed from a line, built from host, port and transport, and
 * changed through its parameter methods. Lines are parsed by kvSipParseLine and described by
 * describeVia, while viaOf makes headers directly and also serves the rejected arguments. A line
 * with several Via values gives headers chained through getNext, and the tests make sure that
 * neither chained headers nor clones share parameters. Transport names are turned to upper case on
 * both ways in, which the comparison test relies on.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipHeaderTestSupport.h"
#include "KvSipViaHeader.h"

namespace {

// The cast is to a reference, so a header of another class throws std::bad_cast instead of giving
// a placeholder. Defaults show in the text: a Via without a port reads as 5060 and is marked
// "(default)", and one without a ttl reads as 1, so "v: SIP/2.0/TCP h" gives "h:5060(default)
// branch= ttl=1".
std::string describeVia(const KvSipHeader& header) {
  const auto& via = dynamic_cast<const KvSipViaHeader&>(header);
  return kvSipOrNull(via.getProtocolName()) + "/" + kvSipOrNull(via.getProtocolVersion()) + "/" +
         kvSipOrNull(via.getTransport()) + " " + kvSipOrNull(via.getHost()) + ":" + std::to_string(via.getPort()) +
         (via.isPortPresent() ? "" : "(default)") + " branch=" + kvText(via.getBranch()) +
         " ttl=" + std::to_string(via.getTTL()) + " comment=" + kvSipOrNull(via.getComment());
}

// The new header goes straight into a handle, so callers have nothing to delete. If the
// constructor throws, as it must for null and empty arguments, new frees the memory and no handle
// is made.
KvHandle<KvSipViaHeader> viaOf(const char* host, unsigned port, const char* transport) {
  return new KvSipViaHeader(host, port, transport);
}

}  // namespace

TEST(KvSipViaHeaderTest, ValuesGiveTheirFieldsAndWrittenForms) {
  struct Case {
    std::string line;
    std::string fields;
    // Vias of one line come out as separate lines in their input order. SIP needs that order kept,
    // since responses travel back along it.
    std::string written;
  };
  // The written form is normalised: blanks around slashes and the colon go, the transport becomes
  // upper case, and a comment moves behind the parameters, so "h (first hop);branch=b" becomes
  // "h;branch=b (first hop)". A default port is not written. Parameter order may change, as
  // "branch=2;rport" comes back as "rport;branch=2". A ttl above 255 or below 0 is an error, but
  // "x7" counts as 0 with its text kept. The port "0x10" ends at the x and is written as 0.
  const std::vector<Case> cases = {
      {"Via: SIP/2.0/udp h1:5070;branch=z9hG4bK1\r\n", "1 SIP/2.0/UDP h1:5070 branch=z9hG4bK1 ttl=1 comment=<null>",
       "Via: SIP/2.0/UDP h1:5070;branch=z9hG4bK1\r\n"},
      {"v: SIP/2.0/TCP h\r\n", "1 SIP/2.0/TCP h:5060(default) branch= ttl=1 comment=<null>", "v: SIP/2.0/TCP h\r\n"},
      {"Via:  SIP / 2.0 / TCP   h : 5061 \r\n", "1 SIP/2.0/TCP h:5061 branch= ttl=1 comment=<null>",
       "Via: SIP/2.0/TCP h:5061\r\n"},
      {"Via: SIP/2.0/UDP h (first hop);branch=b\r\n", "1 SIP/2.0/UDP h:5060(default) branch=b ttl=1 comment=first hop",
       "Via: SIP/2.0/UDP h;branch=b (first hop)\r\n"},
      {"Via: SIP/2.0/UDP h:5062(c)\r\n", "1 SIP/2.0/UDP h:5062 branch= ttl=1 comment=c",
       "Via: SIP/2.0/UDP h:5062 (c)\r\n"},
      // A comment left open would be written closed, after the line's end.
      {"Via: SIP/2.0/UDP h (c\r\n", "error: Invalid Via header", ""},
      {"Via: SIP/2.0/UDP h;ttl=255\r\n", "1 SIP/2.0/UDP h:5060(default) branch= ttl=255 comment=<null>",
       "Via: SIP/2.0/UDP h;ttl=255\r\n"},
      {"Via: SIP/2.0/UDP h;ttl=256\r\n", "error: Invalid value for ttl parameter in Via header", ""},
      {"Via: SIP/2.0/UDP h;ttl=-1\r\n", "error: Invalid value for ttl parameter in Via header", ""},
      {"Via: SIP/2.0/UDP h;ttl=x7\r\n", "1 SIP/2.0/UDP h:5060(default) branch= ttl=0 comment=<null>",
       "Via: SIP/2.0/UDP h;ttl=x7\r\n"},
      {"Via: SIP/2.0/UDP\r\n", "error: Invalid Via header", ""},
      {"Via: SIP/2.0/UDP ;branch=1\r\n", "error: Invalid Via header", ""},
      {"Via: SIP/2.0/UDP h:\r\n", "error: unsigned number expected", ""},
      // Ports of up to nine digits, longer ones, and sent-by forms around
      // the usual one.
      {"Via: SIP/2.0/UDP h:123456789;branch=a\r\n", "1 SIP/2.0/UDP h:123456789 branch=a ttl=1 comment=<null>",
       "Via: SIP/2.0/UDP h:123456789;branch=a\r\n"},
      {"Via: SIP/2.0/UDP h:4294967295\r\n", "1 SIP/2.0/UDP h:4294967295 branch= ttl=1 comment=<null>",
       "Via: SIP/2.0/UDP h:4294967295\r\n"},
      {"Via: SIP/2.0/UDP h:4294967296\r\n", "error: unsigned number expected", ""},
      {"Via: SIP/2.0/UDP h:0x10\r\n", "1 SIP/2.0/UDP h:0 branch= ttl=1 comment=<null>", "Via: SIP/2.0/UDP h:0\r\n"},
      {"Via: SIP/2.0/tls\th\xc3\xa9:5 ;rport\r\n", "1 SIP/2.0/TLS h\xc3\xa9:5 branch= ttl=1 comment=<null>",
       "Via: SIP/2.0/TLS h\xc3\xa9:5;rport\r\n"},
      {"Via: SIP//UDP h\r\n", "error: Invalid Via header", ""},
      {"Via: SIP/2.0/UDP h;TTL=300\r\n", "error: Invalid value for ttl parameter in Via header", ""},
      {"Via: SIP/2.0/UDP a;branch=1, SIP/2.0/TCP b:5062;branch=2;rport\r\n",
       "1 SIP/2.0/UDP a:5060(default) branch=1 ttl=1 comment=<null> | 1 SIP/2.0/TCP b:5062 branch=2 ttl=1 "
       "comment=<null>",
       "Via: SIP/2.0/UDP a;branch=1\r\nVia: SIP/2.0/TCP b:5062;rport;branch=2\r\n"},
  };
  for (const Case& c : cases) {
    const KvSipParsedLine parsed = kvSipParseLine(c.line, describeVia);
    EXPECT_EQ(parsed.fields, c.fields) << c.line;
    EXPECT_EQ(parsed.written, c.written) << c.line;
  }
}

TEST(KvSipViaHeaderTest, TwoViasOfOneLineKeepTheirOwnParameters) {
  // Reads from a stream directly because the test needs the header objects themselves, to change
  // one and look at the other.
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("Via: SIP/2.0/UDP a;received=r, SIP/2.0/UDP b\r\n");
  KvHandle<KvSipHeader> first = KvSipHeader::sConstructFrom(*stream);
  // One call has parsed the whole line. The second value hangs on the first and is fetched from
  // there, not by reading the stream again.
  KvHandle<KvSipViaHeader> second(first->getNext());
  // Checked both ways: maddr set on the second must not reach the first, and received of the first
  // must not have been passed on to the second.
  second->setMaddr("m");
  EXPECT_EQ(kvText(dynamic_cast<KvSipViaHeader&>(*first).getMaddr()), "");
  EXPECT_EQ(kvText(second->getReceived()), "");
}

TEST(KvSipViaHeaderTest, TheTransportLayersViaIsWrittenWithItsBranch) {
  KvHandle<KvSipViaHeader> via = viaOf("10.0.0.1", 5080, "tcp");
  EXPECT_EQ(std::string(via->getTransport()), "TCP");
  via->setBranchRFC3261();
  const std::string branch = kvText(via->getBranch());
  // The branch is newly generated, so the expected line has to be put together from the value just
  // read.
  EXPECT_EQ(kvSipWritten(*via), "Via: SIP/2.0/TCP 10.0.0.1:5080;branch=" + branch + "\r\n");
  // Seven characters of "z9hG4bK", the prefix RFC 3261 prescribes for a branch, and 36 more.
  EXPECT_EQ(branch.size(), 43U);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(branch.rfind("z9hG4bK", 0), 0U);
  // A second call must replace the branch with a different one, since SIP tells transactions apart
  // by it.
  via->setBranchRFC3261();
  EXPECT_NE(kvText(via->getBranch()), branch);

  // Null and empty are tried for the host and then for the transport, with the other argument
  // valid. The first pair names its type for the whole list, and the others are converted to it.
  for (const auto& [host, transport] :
       {std::pair<const char*, const char*>{nullptr, "UDP"}, {"", "UDP"}, {"h", nullptr}, {"h", ""}}) {
    EXPECT_EQ(kvThrown([&] { viaOf(host, 5060, transport); }), "Invalid Via header");
  }
}

TEST(KvSipViaHeaderTest, TransportParameterAndComparison) {
  struct Case {
    const char* transport;
    KvSocketImpl::Transport expected;
  };
  for (const Case& c :
       {Case{"tcp", KvSocketImpl::KV_TCP}, Case{"Udp", KvSocketImpl::UDP}, Case{"TLS", KvSocketImpl::MULTICAST}}) {
    // The case of the input does not matter, as "tcp" and "Udp" show.
    EXPECT_EQ(viaOf("h", 5060, c.transport)->getTransportParam(), c.expected) << c.transport;
  }
  KvHandle<KvSipViaHeader> via = viaOf("h", 5060, "udp");
  KvHandle<KvSipViaHeader> same = viaOf("h", 5060, "UDP");
  // A different branch must not affect the result: compare looks at host, port and transport. The
  // host is case-sensitive, so "H" and "h" differ, while "udp" equals "UDP" because the
  // constructor has already changed it to upper case.
  same->setBranch("other");
  EXPECT_TRUE(via->compare(same));
  EXPECT_FALSE(via->compare(viaOf("H", 5060, "UDP")));
  EXPECT_FALSE(via->compare(viaOf("h", 5061, "UDP")));
  EXPECT_FALSE(via->compare(viaOf("h", 5060, "TCP")));
  // An empty handle is a valid argument and compares as unequal.
  EXPECT_FALSE(via->compare(KvHandle<KvSipViaHeader>()));
}

TEST(KvSipViaHeaderTest, ParametersOfTheTransactionLayer) {
  KvHandle<KvSipViaHeader> via = viaOf("h", 5060, "UDP");
  EXPECT_EQ(via->getTTL(), 1U);
  EXPECT_FALSE(via->isHiddenPresent());
  via->setHidden();
  // The ttl is set as text but read back as a number.
  via->setTTL("5");
  via->setReceived("1.2.3.4");
  EXPECT_TRUE(via->isHiddenPresent());
  EXPECT_EQ(via->getTTL(), 5U);
  EXPECT_EQ(kvText(via->getReceived()), "1.2.3.4");
  via->removeHidden();
  via->removeTTL();
  via->removeReceived();
  // The removals leave no trace of the parameters. The port is written although it is 5060,
  // because it was given explicitly; a Via parsed without a port writes none.
  EXPECT_EQ(kvSipWritten(*via), "Via: SIP/2.0/UDP h:5060\r\n");

  KvHandle<KvByteArrayInputStream> stream = kvStreamOf("Via: SIP/2.0/UDP h;rport;branch=b\r\n");
  KvHandle<KvSipViaHeader> parsed(KvSipHeader::sConstructFrom(*stream));
  // A bare rport counts as present although it has no value. One can be filled in later, and the
  // lookup by "RPORT" shows that case is ignored in parameter names.
  EXPECT_TRUE(parsed->isRPortPresent());
  parsed->setParameter("rport", "5090");
  EXPECT_EQ(kvText(parsed->getParameter("RPORT")), "5090");

  KvHandle<KvSipViaHeader> copy(static_cast<KvSipViaHeader*>(parsed->clone()));
  // The clone has its own parameter list, so removing its branch must leave that of the source in
  // place.
  copy->removeBranch();
  EXPECT_EQ(kvText(parsed->getBranch()), "b");
}
