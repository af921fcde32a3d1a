// ping's wire side called directly: the checksum, the type names, building
// a request, the round-trip arithmetic, the reply line, the examination of
// crafted datagrams, and the statistics.
#include "ping/ping.h"

#include "core/toolbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the characters of a C string without its terminating NUL, so bytes("abc") is the three
// bytes 0x61 0x62 0x63.
Bytes bytes(const char *text) { return Bytes(text, text + strlen(text)); }

TEST(IcmpChecksum, SumsBigEndianWordsAndPadsAnOddByte)
{
	// The length is given apart from the data so that a row can pass fewer bytes than it holds,
	// none, or a negative count.
	struct Case {
		Bytes data;
		int length;
		uint16_t sum;
	};
	// Each sum is the one's complement of the folded total. For "abc": 0x6162 + 0x6300 = 0xC462,
	// complemented to 0x3B9D. For four 0xFF bytes: 0x1FFFE folds to 0xFFFF, complemented to 0.
	// Zero and negative lengths sum nothing and give 0xFFFF.
	const Case cases[] = {
		{bytes("abc"), 3, 0x3B9D},               // 0x6162 + 0x6300
		{bytes("ab"), 2, 0x9E9D},                // no zero byte added
		{{0xFF}, 1, 0x00FF},                     // the lone byte is the high one
		{{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0x0000},   // the carry folds back in
		{{0x80, 0x00, 0x80, 0x00, 0x00, 0x01}, 6, 0xFFFD},  // 0x10001 folds to 2
		{{}, 0, 0xFFFF},
		{bytes("abc"), 0, 0xFFFF},
		{bytes("abc"), -5, 0xFFFF},
		{bytes("abcd"), 3, 0x3B9D},              // only the given count
	};
	// The failure message prints the bytes and the length so that a failing row can be told apart.
	for (const Case &c : cases)
		EXPECT_EQ(icmp_checksum(c.data.data(), c.length), c.sum) << testing::PrintToString(c.data) << " " << c.length;
}

// 2 * 32767 words of 0xFFFF: the largest request, summed without loss.
TEST(IcmpChecksum, LargestRequestFolds)
{
	// 65515 bytes is 32757 words of 0xFFFF and one odd byte taken as 0xFF00. The words fold to
	// 0xFFFF. Adding 0xFF00 gives 0x1FEFF, which folds to 0xFF00 and complements to 0x00FF.
	Bytes data(65515, 0xFF);
	EXPECT_EQ(icmp_checksum(data.data(), int(data.size())), 0x00FF);
}

TEST(IcmpTypes, NamesAndUnknownOnes)
{
	// Indexed by type 0 to 18. The gaps at 1, 2, 6, 7, 9 and 10 must read as unknown, not as a
	// neighbour's name.
	const char *names[] = {
		"Echo Reply", "unknown ICMP type", "unknown ICMP type", "Destination Unreachable",
		"Source Quench", "Redirect (change route)", "unknown ICMP type", "unknown ICMP type",
		"Echo Request", "unknown ICMP type", "unknown ICMP type", "Time Exceeded",
		"Parameter Problem", "Timestamp Request", "Timestamp Reply", "Information Request",
		"Information Reply", "Address Mask Request", "Address Mask Reply"};
	for (unsigned t = 0; t < std::size(names); t++)
		EXPECT_STREQ(describe_icmp_type(t), names[t]) << t;
	// Types past the table, among them 256, must not wrap back into it by being cut to a byte.
	for (unsigned t : {19u, 42u, 255u, 256u, 0xFFFFFFFFu})
		EXPECT_STREQ(describe_icmp_type(t), "unknown ICMP type") << t;
}

TEST(IcmpTypes, TheFourErrorsOfIcmpv6)
{
	// names[t - 1] holds the name of ICMPv6 type t, for t from 1 to 4.
	const char *names[] = {"Destination Unreachable", "Packet Too Big", "Time Exceeded", "Parameter Problem"};
	for (unsigned t = 1; t <= 4; t++)
		EXPECT_STREQ(describe_icmp6_type(t), names[t - 1]) << t;
	// No other type is ever named: none is let through.
	for (unsigned t : {0u, 5u, 128u, 0xFFFFFFFFu})
		EXPECT_STREQ(describe_icmp6_type(t), "unknown ICMP type") << t;
}

TEST(RoundTrip, TenthsOfMillisecondsWithTheBorrow)
{
	struct Case {
		// All five fields are unsigned 32-bit, as the send time travels in the request. The
		// differences therefore wrap instead of going negative.
		uint32_t now_sec, now_usec, sent_sec, sent_usec, rtt;
	};
	// The result is in tenths of a millisecond. For example, 11.000100 - 10.999900 borrows a
	// second, leaving 200 µs, which is 2. Then 6.234500 - 5.0 is 1234.5 ms, which is 12345. A
	// stamp later than the receive time gives 0. The last row expects 0xFFFFFFFF, the largest
	// value.
	const Case cases[] = {
		{11, 100, 10, 999900, 2},           // one second borrowed
		{5, 1234, 5, 0, 12},                // 1.234 ms, cut to 1.2
		{6, 234500, 5, 0, 12345},
		{7, 99, 7, 0, 0},
		{100, 0, 99, 999999, 0},
		{9, 0, 10, 0, 0},                   // a stamp from the future: no time
		{9, 999999, 10, 0, 0},
		{10, 0, 10, 1, 0},
		{0, 0, 0xFFFFFFFF, 0, 10000},       // the seconds wrap too
		{1, 0, 1, 0xFFFFFFFF, 0},           // nonsense microseconds stay defined
		{1, 999999, 1, 0x80000000u, 0},
		{2, 999999, 1, 0x80000000u, 4273512460u},
		{0x80000000u, 0, 0, 1, 0xFFFFFFFF},  // the borrow from the widest difference
	};
	// The message shows both times as seconds.microseconds so that a failing row is recognisable.
	for (const Case &c : cases)
		EXPECT_EQ(round_trip(c.now_sec, c.now_usec, c.sent_sec, c.sent_usec), c.rtt)
			<< c.now_sec << "." << c.now_usec << " - " << c.sent_sec << "." << c.sent_usec;
}

// Collects everything write puts on a stream into a string, through an open_memstream buffer.
std::string in_memory(const std::function<void(FILE *)> &write)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *f = open_memstream(&text, &size);
	write(f);
	// The stream must be closed first: open_memstream updates text and size only on flush or
	// close.
	fclose(f);
	// Built from size rather than from a terminator, so the exact written length is kept.
	std::string s(text, size);
	free(text);
	return s;
}

TEST(ReplyLine, Formats)
{
	struct Case {
		int bytes;
		unsigned seq;
		int ttl;
		const uint32_t *rtt;
		bool duplicate;
		const char *line;
	};
	// The round-trip time is passed by pointer. A null pointer means the request carried no send
	// time, and the line then gets no time= field.
	static const uint32_t t0 = 0, t12 = 12, t_max = 0xFFFFFFFF;
	// Tenths of a millisecond print with one decimal: 12 gives 1.2, and 0xFFFFFFFF gives
	// 429496729.5. A duplicate appends " (DUP!)".
	const Case cases[] = {
		{64, 0, 64, &t12, false, "64 bytes from 10.0.0.7: icmp_seq=0 ttl=64 time=1.2 ms\n"},
		{64, 5, 64, &t12, true, "64 bytes from 10.0.0.7: icmp_seq=5 ttl=64 time=1.2 ms (DUP!)\n"},
		{8, 65535, 1, nullptr, false, "8 bytes from 10.0.0.7: icmp_seq=65535 ttl=1\n"},
		{15, 3, 255, nullptr, true, "15 bytes from 10.0.0.7: icmp_seq=3 ttl=255 (DUP!)\n"},
		{16, 0, 0, &t0, false, "16 bytes from 10.0.0.7: icmp_seq=0 ttl=0 time=0.0 ms\n"},
		{65515, 0, 64, &t_max, false, "65515 bytes from 10.0.0.7: icmp_seq=0 ttl=64 time=429496729.5 ms\n"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(in_memory([&](FILE *f) {
				  print_reply_line(f, c.bytes, "10.0.0.7", c.seq, c.ttl, c.rtt, c.duplicate);
			  }),
			  c.line);
}

struct Captured {
	std::string out, err;
};

// Runs fn with stdout and stderr sent to files of their own.
Captured capture(const std::function<void()> &fn)
{
	// Flushing first keeps output already buffered by stdio out of the capture files.
	fflush(stdout);
	fflush(stderr);
	FILE *out = tmpfile(), *err = tmpfile();
	// The original descriptors 1 and 2 are kept so they can be put back after fn runs.
	int saved_out = dup(1), saved_err = dup(2);
	// stdout and stderr keep their FILE objects, but from here on they write to the temporary
	// files.
	dup2(fileno(out), 1);
	dup2(fileno(err), 2);
	fn();
	// Flushed again so that fn's buffered output reaches the temporary files before the
	// descriptors are restored.
	fflush(stdout);
	fflush(stderr);
	dup2(saved_out, 1);
	dup2(saved_err, 2);
	close(saved_out);
	close(saved_err);
	Captured c;
	// Each temporary file is read back into its string.
	for (auto [file, text] : {std::pair{out, &c.out}, std::pair{err, &c.err}}) {
		// The file position stands at the end after writing, so it is rewound before reading.
		rewind(file);
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof buf, file)) > 0)
			text->append(buf, n);
		// Closing a tmpfile also removes it.
		fclose(file);
	}
	return c;
}

// The probe state as a run begins, with identifier 0x1234.
class Probe : public testing::Test {
protected:
	// ping keeps its probe state in globals shared by every test and row. SetUp sets all of them
	// again, and the table tests call it once per row.
	void SetUp() override
	{
		applet_name = "ping";
		data_size = 56;
		probe_flags = 0;
		probe_id = 0x1234;
		count_limit = 0;
		sent_count = reply_count = duplicate_count = 0;
		// The minimum starts at the largest value so that the first measured reply becomes it. The
		// untouched counters below expect this value.
		rtt_min = 0xFFFFFFFF;
		rtt_max = rtt_sum = 0;
		// Clears the window of seen sequence numbers, so that no reply counts as a duplicate yet.
		memset(seen_sequences, 0, sizeof seen_sequences);
		// The target's name is what the statistics heading prints.
		copy_bounded(target_name, "example.lan", sizeof target_name);
		// target is zeroed before only its IPv4 member is filled in.
		target = {};
		target.in.sin_family = AF_INET;
		inet_aton("10.0.0.7", &target.in.sin_addr);
	}
};

// The same with an IPv6 host, 2001:db8::7.
class Probe6 : public Probe {
protected:
	void SetUp() override
	{
		// Reuses the IPv4 setup, then replaces only the target address.
		Probe::SetUp();
		target = {};
		target.in6.sin6_family = AF_INET6;
		inet_pton(AF_INET6, "2001:db8::7", &target.in6.sin6_addr);
	}
};

// 128 bytes of 8 bits make a window of 1024 bits, indexed by the sequence number modulo 1024. For
// example, seq 1027 gives byte 128 & 0x7F = 0 and bit 3, the same as seq 3.
bool window_has(unsigned seq) { return seen_sequences[seq >> 3 & 0x7F] & 1 << (seq & 7); }

TEST_F(Probe, RequestLayout)
{
	// 56 data bytes after the 8-byte ICMP header make the 64-byte request.
	data_size = 56;
	// Filled with 0xAA so that any byte the builder fails to write stands out.
	Bytes request(64, 0xAA);
	timeval before, after;
	// The two readings bracket the build, so the stamped seconds must lie between them.
	gettimeofday(&before, nullptr);
	build_echo_request(request.data(), int(request.size()));
	gettimeofday(&after, nullptr);

	EXPECT_EQ(request[0], 8);
	EXPECT_EQ(request[1], 0);
	// The identifier is big-endian at bytes 4 and 5. The sequence number is 0 because sent_count
	// was 0.
	EXPECT_EQ(request[4] << 8 | request[5], 0x1234);
	EXPECT_EQ(request[6] << 8 | request[7], 0);
	// Summing a message together with its correct stored checksum gives 0.
	EXPECT_EQ(icmp_checksum(request.data(), 64), 0) << "the stored checksum covers the whole request";
	// The send time is big-endian: seconds at bytes 8 to 11, microseconds at bytes 12 to 15.
	uint32_t sec = request[8] << 24 | request[9] << 16 | request[10] << 8 | request[11];
	uint32_t usec = request[12] << 24 | request[13] << 16 | request[14] << 8 | request[15];
	EXPECT_LE(uint32_t(before.tv_sec), sec);
	EXPECT_LE(sec, uint32_t(after.tv_sec));
	EXPECT_LT(usec, 1000000u);
	EXPECT_EQ(Bytes(request.begin() + 16, request.end()), Bytes(48, 0)) << "the filler is zeros";
	// Building a request counts it as sent; the count feeds the next sequence number.
	EXPECT_EQ(sent_count, 1);
}

// Type 128; the checksum is left to the kernel, which sums the addresses
// with the message.
TEST_F(Probe6, RequestLayout)
{
	// sent_count 7 makes the sequence number 7, and the build raises the count to 8.
	sent_count = 7;
	Bytes request(64, 0xAA);
	timeval before, after;
	gettimeofday(&before, nullptr);
	build_echo_request(request.data(), int(request.size()));
	gettimeofday(&after, nullptr);

	EXPECT_EQ(request[0], 128);
	EXPECT_EQ(request[1], 0);
	// The checksum field stays zero.
	EXPECT_EQ(request[2] << 8 | request[3], 0);
	EXPECT_EQ(request[4] << 8 | request[5], 0x1234);
	EXPECT_EQ(request[6] << 8 | request[7], 7);
	uint32_t sec = request[8] << 24 | request[9] << 16 | request[10] << 8 | request[11];
	EXPECT_LE(uint32_t(before.tv_sec), sec);
	EXPECT_LE(sec, uint32_t(after.tv_sec));
	EXPECT_EQ(Bytes(request.begin() + 16, request.end()), Bytes(48, 0));
	EXPECT_EQ(sent_count, 8);
}

// Below 16 bytes there is no room for the send time: nothing is written
// past the request.
TEST_F(Probe, ShortRequestsCarryNoSendTime)
{
	// With 0 or 7 data bytes there is no room for the 8-byte send time.
	for (int size : {0, 7}) {
		// Four extra 0xAA bytes past the request act as a guard. The builder is told only size + 8
		// bytes.
		Bytes buffer(size + 8 + 4, 0xAA);
		build_echo_request(buffer.data(), size + 8);
		Bytes request(buffer.begin(), buffer.begin() + size + 8);
		EXPECT_EQ(icmp_checksum(request.data(), size + 8), 0) << size;
		EXPECT_EQ(Bytes(request.begin() + 8, request.end()), Bytes(size, 0)) << size;
		// The guard bytes must be unchanged.
		EXPECT_EQ(Bytes(buffer.end() - 4, buffer.end()), Bytes(4, 0xAA)) << size;
	}
}

// The sequence number is sent_count modulo 65536. Its window bit is that number modulo 1024.
TEST_F(Probe, SequenceNumbersAndWindowPast65535)
{
	struct Case {
		int sent_before;
		unsigned seq, bit;
	};
	// For example, 70000 sent gives sequence 70000 - 65536 = 4464 and bit 4464 - 4096 = 368. 65536
	// sent wraps to sequence 0.
	const Case cases[] = {{0, 0, 0}, {1023, 1023, 1023}, {1024, 1024, 0},
			      {65535, 65535, 1023}, {65536, 0, 0}, {70000, 4464, 368}};
	for (const Case &c : cases) {
		// Every bit is set first, so the single bit that sending clears can be seen.
		memset(seen_sequences, 0xFF, sizeof seen_sequences);
		sent_count = c.sent_before;
		Bytes request(64);
		build_echo_request(request.data(), 64);
		EXPECT_EQ(unsigned(request[6] << 8 | request[7]), c.seq) << c.sent_before;
		EXPECT_EQ(sent_count, c.sent_before + 1);
		// Only the new sequence number's bit may be cleared; every other bit stays set.
		for (unsigned bit = 0; bit < 1024; bit++)
			ASSERT_EQ(window_has(bit), bit != c.bit) << c.sent_before << " bit " << bit;
	}
}

// Datagrams as the raw socket hands them over: an IPv4 header (of ihl
// words, options as NOP bytes), then an ICMP message of icmp_length bytes.
// With quote_ihl the message is an error quoting a datagram: an IPv4 header
// of that many words, then the first 8 bytes of its ICMP message.
struct Datagram {
	unsigned type = 0;
	unsigned id = 0x1234;
	unsigned seq = 0;
	// Against the receive time 100.500000 this stamp gives 12300 µs, which is 123 tenths, shown as
	// 12.3 ms.
	uint32_t sec = 100, usec = 487700;  // received at 100.5 s: 12.3 ms
	int ihl = 5;
	// The default length of an error is 8 + quote_ihl * 4 + 8, so 36 with a 20-byte quoted header.
	int icmp_length = -1;  // -1: 64, or an error's header and whole quote
	int ttl = 64;
	int cut = -1;  // >= 0: only this many bytes in all, whatever the header says
	int quote_ihl = 0;
	// 0 means the quoted header's length field matches quote_ihl.
	int quote_ihl_field = 0;  // else the quoted length field says this
	unsigned quote_protocol = 1;
	unsigned quote_type = 8;
	unsigned quote_id = 0x1234;
	uint32_t quote_to = 0x0A000007;  // the probed host
	bool damaged = false;  // one bit of the ICMP message flipped after its checksum
};

// An error as a router sends it about this probe's request: nothing in its
// unused field, the request's IP header and the request's first 8 bytes.
Datagram error(unsigned type, Datagram d = {})
{
	// A router's error has no identifier in its own header, so id is cleared. A quote with a plain
	// 20-byte header is used unless the caller gave one.
	d.type = type;
	d.id = 0;
	if (!d.quote_ihl)
		d.quote_ihl = 5;
	return d;
}

// The n low bytes of v at b[at], big-endian.
void put(Bytes &b, size_t at, uint32_t v, int n)
{
	// Writes from the last byte back, shifting v right by 8 each time. For example, put(b, 4,
	// 0x1234, 2) stores 0x12 at b[4] and 0x34 at b[5]. The assignment keeps only the low byte.
	for (int i = n - 1; i >= 0; i--, v >>= 8)
		b[at + i] = v;
}

Bytes build(const Datagram &d)
{
	// 16 bytes hold the 8-byte ICMP header and, for a reply, the 8-byte send time.
	Bytes icmp(16, 0);
	put(icmp, 0, d.type, 1);
	put(icmp, 4, d.id, 2);
	put(icmp, 6, d.seq, 2);
	if (d.quote_ihl) {
		// The quote is filled with 1s, then bytes 1 to 19 are cleared. Quoted option bytes past 20
		// stay 1 (NOP), and the last 8 bytes are overwritten by the quoted request.
		Bytes quoted(d.quote_ihl * 4 + 8, 1);
		std::fill(quoted.begin() + 1, quoted.begin() + 20, 0);
		// The version goes in the high nibble and the header length in words in the low one.
		// quote_ihl_field can make the stated length differ from the real one.
		quoted[0] = 0x40 | (d.quote_ihl_field ? d.quote_ihl_field : d.quote_ihl);
		put(quoted, 8, 1, 1);  // what was left of the time to live
		put(quoted, 9, d.quote_protocol, 1);
		put(quoted, 12, 0x0A000001, 4);  // from this host to the probed one
		put(quoted, 16, d.quote_to, 4);
		Bytes request(8, 0);
		put(request, 0, d.quote_type, 1);
		put(request, 4, d.quote_id, 2);
		put(request, 6, d.seq, 2);
		// The quoted request's first 8 bytes end the quote, whatever its header length.
		std::copy(request.begin(), request.end(), quoted.end() - 8);
		// An error keeps only its 8-byte header, with no send time, before the quote is appended.
		icmp.resize(8);
		icmp.insert(icmp.end(), quoted.begin(), quoted.end());
	} else {
		put(icmp, 8, d.sec, 4);
		put(icmp, 12, d.usec, 4);
	}
	// An explicit length cuts the message or pads it with zeros. Otherwise an error keeps its
	// whole quote and a reply is 64 bytes.
	icmp.resize(d.icmp_length >= 0 ? d.icmp_length : d.quote_ihl ? icmp.size() : 64, 0);
	// The sum is taken only when the checksum field exists, over the whole message with that field
	// still zero. Flipping a bit of the last byte afterwards leaves the stored sum wrong.
	if (icmp.size() >= 4) {
		uint16_t sum = icmp_checksum(icmp.data(), int(icmp.size()));
		put(icmp, 2, sum, 2);
		icmp.back() ^= d.damaged ? 0x10 : 0;
	}

	// At least 20 bytes are kept even when ihl is below 5, so that ttl and protocol have room. The
	// ICMP message then starts at byte 20 while the header states less.
	int header = d.ihl * 4;
	Bytes b(std::max(header, 20), 0);
	b[0] = 0x40 | d.ihl;
	b[8] = d.ttl;
	// Protocol 1 is ICMP.
	b[9] = 1;
	// IP option bytes are 1 (NOP).
	for (int i = 20; i < header; i++)
		b[i] = 1;
	b.insert(b.end(), icmp.begin(), icmp.end());
	// cut sets the total datagram length exactly, truncating or padding with zeros.
	if (d.cut >= 0)
		b.resize(d.cut);
	return b;
}

// A snapshot of the probe's counters. The defaulted == and the << below let EXPECT_EQ compare and
// print them.
struct Counters {
	int replies, duplicates;
	uint32_t min, max, sum;
	bool operator==(const Counters &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Counters &c)
{
	return os << "{" << c.replies << ", " << c.duplicates << ", " << c.min << ", " << c.max << ", " << c.sum << "}";
}

Counters counters() { return {reply_count, duplicate_count, rtt_min, rtt_max, rtt_sum}; }

// The value rtt_min keeps until a reply with a send time is measured.
constexpr uint32_t none = 0xFFFFFFFF;
// The counters of a fresh probe that has counted nothing.
const Counters untouched = {0, 0, none, 0, 0};

// Each buffer is exactly as long as the datagram, so that the sanitizers
// see any read past it.
Captured examine(const std::vector<Bytes> &datagrams)
{
	// The sender address the reply lines print.
	sockaddr_in from{};
	from.sin_family = AF_INET;
	inet_aton("10.0.0.7", &from.sin_addr);
	return capture([&] {
		for (const Bytes &b : datagrams) {
			auto copy = std::make_unique<unsigned char[]>(b.size());
			memcpy(copy.get(), b.data(), b.size());
			// Received at 100.500000, which makes the default send time 12.3 ms ago.
			handle_reply(copy.get(), int(b.size()), &from, 100, 500000);
		}
	});
}

// A table row: the packets (datagrams, or ICMPv6 messages), examined in
// turn from the state of a fresh probe, quiet or not; what that prints and
// the counters after.
template <class Packet>
struct Examined {
	const char *what;
	std::vector<Packet> packets;
	// Stored into probe_flags; 1 stands for the quiet rows.
	unsigned quiet;
	std::string out, err;
	Counters after;
};

// For each row: reset the probe, set the quiet flag, build the packets, hand them over in order,
// then compare stdout, stderr and the counters.
template <class Packet>
void expect_examined(const std::vector<Examined<Packet>> &cases, const std::function<void()> &fresh,
		     const std::function<Bytes(const Packet &)> &make,
		     const std::function<Captured(const std::vector<Bytes> &)> &examine)
{
	for (const Examined<Packet> &c : cases) {
		// Reset first, so that no row inherits another row's window bits or counters.
		fresh();
		probe_flags = c.quiet;
		std::vector<Bytes> packets;
		for (const Packet &p : c.packets)
			packets.push_back(make(p));
		Captured got = examine(packets);
		EXPECT_EQ(got.out, c.out) << c.what;
		EXPECT_EQ(got.err, c.err) << c.what;
		EXPECT_EQ(counters(), c.after) << c.what;
	}
}

TEST_F(Probe, ExaminesEachDatagram)
{
	const char *line5 = "64 bytes from 10.0.0.7: icmp_seq=5 ttl=64 time=12.3 ms\n";
	// In "a duplicate", the first reply is 10.0 ms (100 tenths) and the second 20.0 ms (200). The
	// counters become 1 reply, 1 duplicate, min 100, max 200, sum 300, so duplicates also enter
	// the time statistics.
	const std::vector<Examined<Datagram>> cases = {
		{"an echo reply", {{.seq = 5}}, 0, line5, "", {1, 0, 123, 123, 123}},
		{"quiet", {{.seq = 5}}, 1, "", "", {1, 0, 123, 123, 123}},
		{"another identifier", {{.id = 0x1235}}, 0, "", "", untouched},
		{"the own request", {{.type = 8}}, 0, "", "", untouched},
		// 56 bytes in all: an error needs no room for the request's data.
		{"an error quoting this probe's request", {error(3)}, 0, "",
		 "ping: Warning: Got ICMP 3 (Destination Unreachable)\n", untouched},
		{"an error, quiet", {error(11)}, 1, "", "ping: Warning: Got ICMP 11 (Time Exceeded)\n", untouched},
		{"every kind of error", {error(3), error(4), error(5), error(11), error(12)}, 0, "",
		 "ping: Warning: Got ICMP 3 (Destination Unreachable)\n"
		 "ping: Warning: Got ICMP 4 (Source Quench)\n"
		 "ping: Warning: Got ICMP 5 (Redirect (change route))\n"
		 "ping: Warning: Got ICMP 11 (Time Exceeded)\n"
		 "ping: Warning: Got ICMP 12 (Parameter Problem)\n",
		 untouched},
		{"an error quoting more of the request", {error(3, {.icmp_length = 8 + 20 + 64})}, 0, "",
		 "ping: Warning: Got ICMP 3 (Destination Unreachable)\n", untouched},
		{"IP options before an error and in its quote", {error(11, {.ihl = 15, .quote_ihl = 15})}, 0, "",
		 "ping: Warning: Got ICMP 11 (Time Exceeded)\n", untouched},
		{"an error quoting another identifier", {error(3, {.quote_id = 0x1235}), error(11, {.quote_id = 0x3412})}, 0,
		 "", "", untouched},
		{"an error quoting a datagram of another protocol",
		 {error(3, {.quote_protocol = 17}), error(3, {.quote_protocol = 6}), error(3, {.quote_protocol = 0})}, 0, "",
		 "", untouched},
		{"an error quoting other ICMP than an echo request",
		 {error(3, {.quote_type = 0}), error(3, {.quote_type = 3}), error(11, {.quote_type = 13})}, 0, "", "",
		 untouched},
		{"an error cut inside its own header", {error(3, {.icmp_length = 7}), error(3, {.icmp_length = 0})}, 0, "",
		 "", untouched},
		{"an error cut inside the quoted header",
		 {error(3, {.icmp_length = 8 + 1}), error(3, {.icmp_length = 8 + 10}), error(3, {.icmp_length = 8 + 19}),
		  error(3, {.icmp_length = 8 + 23, .quote_ihl = 6})},
		 0, "", "", untouched},
		{"an error cut inside the quoted ICMP header",
		 {error(3, {.icmp_length = 8 + 20 + 7}), error(3, {.icmp_length = 8 + 20 + 4}),
		  error(3, {.icmp_length = 8 + 60 + 7, .quote_ihl = 15})},
		 0, "", "", untouched},
		{"an error whose quoted header length lies",
		 {error(3, {.quote_ihl_field = 4}), error(3, {.quote_ihl_field = 1}), error(3, {.quote_ihl_field = 15}),
		  error(3, {.quote_ihl_field = 6})},
		 0, "", "", untouched},
		// The identifier where an echo message has it, and someone else's
		// request quoted: not this probe's.
		{"an error with the identifier in its unused field", {{.type = 3, .icmp_length = 64, .quote_ihl = 5, .quote_id = 0x4321}}, 0,
		 "", "", untouched},
		{"an error with the identifier in its unused field, quoting nothing", {{.type = 3}, {.type = 11}}, 0, "", "",
		 untouched},
		{"an error of no known type", {{.type = 200}}, 0, "", "ping: Warning: Got ICMP 200 (unknown ICMP type)\n",
		 untouched},
		{"an error with another identifier", {{.type = 3, .id = 0x3412}}, 0, "", "", untouched},
		{"the data size + 7 in all", {{.icmp_length = 43}}, 0, "", "", untouched},
		{"the data size + 7 in all, an error", {{.type = 3, .icmp_length = 43}}, 0, "", "", untouched},
		{"the data size + 8 in all", {{.icmp_length = 44}}, 0,
		 "44 bytes from 10.0.0.7: icmp_seq=0 ttl=64 time=12.3 ms\n", "", {1, 0, 123, 123, 123}},
		{"IP options first", {{.seq = 5, .ihl = 15}}, 0, line5, "", {1, 0, 123, 123, 123}},
		{"IP options, then no room for the send time", {{.ihl = 15, .icmp_length = 12}}, 0, "", "", untouched},
		{"IP options, then half an ICMP header", {{.type = 3, .ihl = 15, .icmp_length = 4}}, 0, "", "", untouched},
		{"a header length beyond the datagram", {{.ihl = 15, .icmp_length = 0, .cut = 64}}, 0, "", "", untouched},
		{"a header length below 20", {{.ihl = 4}, {.ihl = 0}}, 0, "", "", untouched},
		{"shorter than an IP header", {{.cut = 19}, {.cut = 1}, {.cut = 0}}, 0, "", "", untouched},
		{"a duplicate",
		 {{.seq = 5, .usec = 490000}, {.seq = 5, .usec = 480000}},
		 0,
		 "64 bytes from 10.0.0.7: icmp_seq=5 ttl=64 time=10.0 ms\n"
		 "64 bytes from 10.0.0.7: icmp_seq=5 ttl=64 time=20.0 ms (DUP!)\n",
		 "",
		 {1, 1, 100, 200, 300}},
		{"sequence numbers 1024 apart share a bit",
		 {{.seq = 3}, {.seq = 1027}},
		 0,
		 "64 bytes from 10.0.0.7: icmp_seq=3 ttl=64 time=12.3 ms\n"
		 "64 bytes from 10.0.0.7: icmp_seq=1027 ttl=64 time=12.3 ms (DUP!)\n",
		 "",
		 {1, 1, 123, 123, 246}},
		{"a stamp from the future", {{.sec = 101}, {.seq = 1, .sec = 1000000}}, 0,
		 "64 bytes from 10.0.0.7: icmp_seq=0 ttl=64 time=0.0 ms\n"
		 "64 bytes from 10.0.0.7: icmp_seq=1 ttl=64 time=0.0 ms\n", "",
		 {2, 0, 0, 0, 0}},
		{"a damaged reply", {{.seq = 5, .damaged = true}}, 0, "", "", untouched},
		{"a damaged error", {error(3, {.damaged = true}), error(11, {.icmp_length = 8 + 20 + 64, .damaged = true})},
		 0, "", "", untouched},
		{"an error quoting a request to another host",
		 {error(3, {.quote_to = 0x0A090909}), error(11, {.quote_to = 0x0700000A})}, 0, "", "", untouched},
		{"the time to live as received", {{.ttl = 1}}, 0,
		 "64 bytes from 10.0.0.7: icmp_seq=0 ttl=1 time=12.3 ms\n", "", {1, 0, 123, 123, 123}},
	};
	// SetUp resets the probe between rows. build and examine turn each Datagram into bytes and
	// feed them to handle_reply.
	expect_examined<Datagram>(cases, [this] { SetUp(); }, build, examine);
}

// Requests of fewer than 8 data bytes carry no send time: replies are
// counted and shown without one.
TEST_F(Probe, RepliesWithoutSendTime)
{
	// With 0 or 7 data bytes the requests carried no send time.
	for (int size : {0, 7}) {
		SetUp();
		data_size = size;
		// Two identical replies: the second has its window bit already set, so it is a duplicate.
		// With no time, rtt_min, rtt_max and rtt_sum stay as SetUp left them.
		Captured got = examine({build({.seq = 2, .icmp_length = size + 8}), build({.seq = 2, .icmp_length = size + 8})});
		std::string line = std::to_string(size + 8) + " bytes from 10.0.0.7: icmp_seq=2 ttl=64";
		EXPECT_EQ(got.out, line + "\n" + line + " (DUP!)\n") << size;
		EXPECT_EQ(counters(), (Counters{1, 1, none, 0, 0})) << size;
	}
}

// Sending sequence number s + 1024 clears the bit that s left, so that
// its reply is new.
TEST_F(Probe, SendingClearsTheWindowBit)
{
	// This reply marks sequence 5 as seen.
	examine({build({.seq = 5})});
	// Sequence 1029 maps to bit 1029 - 1024 = 5, the bit that sequence 5 left set.
	sent_count = 1029;
	Bytes request(64);
	// Building request 1029 clears bit 5, so the reply to 1029 counts as new rather than as a
	// duplicate.
	build_echo_request(request.data(), 64);
	Captured got = examine({build({.seq = 1029})});
	EXPECT_EQ(got.out, "64 bytes from 10.0.0.7: icmp_seq=1029 ttl=64 time=12.3 ms\n");
	EXPECT_EQ(reply_count, 2);
	EXPECT_EQ(duplicate_count, 0);
}

// ICMPv6 messages as the raw socket hands them over, without the IPv6
// header. With quote the message is an error quoting a packet: its IPv6
// header (next header, destination), a fragment header when fragment >= 0
// (that offset in 8-byte units), then the first 8 bytes of its ICMPv6
// message.
struct Message6 {
	// 129 is an echo reply.
	unsigned type = 129;
	unsigned id = 0x1234;
	unsigned seq = 0;
	uint32_t sec = 100, usec = 487700;  // received at 100.5 s: 12.3 ms
	int length = -1;  // -1: 64, or an error's header and whole quote
	bool quote = false;
	unsigned quote_next = 58;
	// -1 means no fragment header in the quote.
	int fragment = -1;
	unsigned fragment_next = 58;
	unsigned quote_type = 128;
	unsigned quote_id = 0x1234;
	const char *quote_to = "2001:db8::7";
};

// As with error(), the error's own identifier is cleared; the quote names the request.
Message6 error6(unsigned type, Message6 m = {})
{
	m.type = type;
	m.id = 0;
	m.quote = true;
	return m;
}

// No IPv6 header is built and no checksum stored: bytes 2 and 3 stay zero.
Bytes build6(const Message6 &m)
{
	Bytes icmp(16, 0);
	put(icmp, 0, m.type, 1);
	put(icmp, 4, m.id, 2);
	put(icmp, 6, m.seq, 2);
	if (m.quote) {
		// The 40-byte quoted IPv6 header; 0x60 puts version 6 in the high nibble.
		Bytes quoted(40, 0);
		quoted[0] = 0x60;
		put(quoted, 4, m.fragment >= 0 ? 56 : 48, 2);
		// Next header 44, a fragment header, when one follows; otherwise quote_next, where 58 is
		// ICMPv6.
		put(quoted, 6, m.fragment >= 0 ? 44 : m.quote_next, 1);
		put(quoted, 7, 1, 1);
		// Source 2001:db8::1 at offset 8, destination at offset 24.
		inet_pton(AF_INET6, "2001:db8::1", &quoted[8]);
		inet_pton(AF_INET6, m.quote_to, &quoted[24]);
		if (m.fragment >= 0) {
			Bytes fragment(8, 0);
			put(fragment, 0, m.fragment_next, 1);
			// The offset in 8-byte units goes in the upper 13 bits and the more-fragments flag in
			// bit 0. For example, fragment 1 gives 0x0009.
			put(fragment, 2, m.fragment << 3 | 1, 2);  // more fragments follow
			put(fragment, 4, 0x5EED, 4);
			quoted.insert(quoted.end(), fragment.begin(), fragment.end());
		}
		Bytes request(8, 0);
		put(request, 0, m.quote_type, 1);
		put(request, 4, m.quote_id, 2);
		put(request, 6, m.seq, 2);
		// The quoted request follows the fragment header when there is one, otherwise the IPv6
		// header.
		quoted.insert(quoted.end(), request.begin(), request.end());
		icmp.resize(8);
		icmp.insert(icmp.end(), quoted.begin(), quoted.end());
	} else {
		put(icmp, 8, m.sec, 4);
		put(icmp, 12, m.usec, 4);
	}
	// The default for an error is the whole quote: 8 + 40 + 8 = 56 bytes, or 64 with a fragment
	// header.
	icmp.resize(m.length >= 0 ? m.length : m.quote ? icmp.size() : 64, 0);
	return icmp;
}

// Each buffer exactly as long as the message, from 2001:db8::7 with the
// given hop limit.
Captured examine6(const std::vector<Bytes> &messages, int hop_limit = 64)
{
	// The sender 2001:db8::7 is what the reply lines print.
	sockaddr_in6 from{};
	from.sin6_family = AF_INET6;
	inet_pton(AF_INET6, "2001:db8::7", &from.sin6_addr);
	from.sin6_scope_id = 3;
	return capture([&] {
		for (const Bytes &b : messages) {
			auto copy = std::make_unique<unsigned char[]>(b.size());
			memcpy(copy.get(), b.data(), b.size());
			// The hop limit is passed on its own because the message carries no IPv6 header.
			handle_reply6(copy.get(), int(b.size()), &from, hop_limit, 100, 500000);
		}
	});
}

TEST_F(Probe6, ExaminesEachMessage)
{
	const char *line5 = "64 bytes from 2001:db8::7: icmp_seq=5 ttl=64 time=12.3 ms\n";
	const std::string unreachable = "ping: Warning: Got ICMPv6 1 (Destination Unreachable)\n";
	// Duplicates enter the statistics as in the IPv4 table: 100 and 200 tenths give min 100, max
	// 200, sum 300.
	const std::vector<Examined<Message6>> cases = {
		{"an echo reply", {{.seq = 5}}, 0, line5, "", {1, 0, 123, 123, 123}},
		{"quiet", {{.seq = 5}}, 1, "", "", {1, 0, 123, 123, 123}},
		{"another identifier", {{.id = 0x1235}, {.id = 0x3412}}, 0, "", "", untouched},
		{"the own request", {{.type = 128}}, 0, "", "", untouched},
		{"a message of another type", {{.type = 0}, {.type = 5}, {.type = 130}, {.type = 135}, {.type = 255}}, 0,
		 "", "", untouched},
		{"every error quoting this probe's request", {error6(1), error6(2), error6(3), error6(4)}, 0, "",
		 unreachable +
			 "ping: Warning: Got ICMPv6 2 (Packet Too Big)\n"
			 "ping: Warning: Got ICMPv6 3 (Time Exceeded)\n"
			 "ping: Warning: Got ICMPv6 4 (Parameter Problem)\n",
		 untouched},
		{"an error, quiet", {error6(3)}, 1, "", "ping: Warning: Got ICMPv6 3 (Time Exceeded)\n", untouched},
		{"an error quoting more of the request", {error6(1, {.length = 8 + 40 + 64})}, 0, "", unreachable,
		 untouched},
		{"an error quoting the first fragment of a request", {error6(2, {.fragment = 0})}, 0, "",
		 "ping: Warning: Got ICMPv6 2 (Packet Too Big)\n", untouched},
		{"an error quoting a later fragment", {error6(2, {.fragment = 1}), error6(1, {.fragment = 0x1FFF})}, 0, "",
		 "", untouched},
		{"an error quoting a fragment of another protocol", {error6(1, {.fragment = 0, .fragment_next = 17})}, 0,
		 "", "", untouched},
		{"an error quoting another identifier", {error6(1, {.quote_id = 0x1235}), error6(3, {.quote_id = 0x3412})},
		 0, "", "", untouched},
		{"an error quoting a request to another host",
		 {error6(1, {.quote_to = "2001:db8::8"}), error6(3, {.quote_to = "::1"})}, 0, "", "", untouched},
		{"an error quoting another protocol",
		 {error6(1, {.quote_next = 17}), error6(1, {.quote_next = 6}), error6(1, {.quote_next = 0})}, 0, "", "",
		 untouched},
		{"an error quoting other ICMPv6 than an echo request",
		 {error6(1, {.quote_type = 129}), error6(1, {.quote_type = 8}), error6(3, {.quote_type = 135})}, 0, "", "",
		 untouched},
		{"an error cut inside its own header", {error6(1, {.length = 7}), error6(1, {.length = 0})}, 0, "", "",
		 untouched},
		{"an error cut inside the quoted header",
		 {error6(1, {.length = 8 + 1}), error6(1, {.length = 8 + 39}), error6(1, {.length = 8 + 40})}, 0, "", "",
		 untouched},
		{"an error cut inside the quoted ICMPv6 header",
		 {error6(1, {.length = 8 + 40 + 7}), error6(1, {.length = 8 + 40 + 4})}, 0, "", "", untouched},
		{"an error cut inside the quoted fragment",
		 {error6(2, {.length = 8 + 40 + 7, .fragment = 0}), error6(2, {.length = 8 + 48 + 7, .fragment = 0})}, 0,
		 "", "", untouched},
		// Where an echo reply has its identifier, an error has nothing
		// that names the request.
		{"an error with the identifier in its unused field, quoting nothing", {{.type = 1}, {.type = 3}}, 0, "", "",
		 untouched},
		{"the data size + 7", {{.length = 63}}, 0, "", "", untouched},
		{"the data size + 8", {{.length = 64}, {.seq = 1, .length = 65}}, 0,
		 "64 bytes from 2001:db8::7: icmp_seq=0 ttl=64 time=12.3 ms\n"
		 "65 bytes from 2001:db8::7: icmp_seq=1 ttl=64 time=12.3 ms\n",
		 "", {2, 0, 123, 123, 246}},
		{"shorter than an ICMPv6 header", {{.length = 7}, {.length = 0}}, 0, "", "", untouched},
		{"a duplicate",
		 {{.seq = 5, .usec = 490000}, {.seq = 5, .usec = 480000}},
		 0,
		 "64 bytes from 2001:db8::7: icmp_seq=5 ttl=64 time=10.0 ms\n"
		 "64 bytes from 2001:db8::7: icmp_seq=5 ttl=64 time=20.0 ms (DUP!)\n",
		 "",
		 {1, 1, 100, 200, 300}},
		{"a stamp from the future", {{.sec = 101}}, 0, "64 bytes from 2001:db8::7: icmp_seq=0 ttl=64 time=0.0 ms\n",
		 "", {1, 0, 0, 0, 0}},
	};
	// The lambda adapts examine6 to the one-argument signature, using the default hop limit 64.
	expect_examined<Message6>(cases, [this] { SetUp(); }, build6,
				  [](const std::vector<Bytes> &messages) { return examine6(messages); });
}

// The hop limit as the ancillary data gave it; requests without a send
// time give replies without one.
TEST_F(Probe6, HopLimitAndNoSendTime)
{
	// The hop limit passed in is what ttl= prints.
	Captured got = examine6({build6({.seq = 2})}, 1);
	EXPECT_EQ(got.out, "64 bytes from 2001:db8::7: icmp_seq=2 ttl=1 time=12.3 ms\n");
	got = examine6({build6({.seq = 3})}, 255);
	EXPECT_EQ(got.out, "64 bytes from 2001:db8::7: icmp_seq=3 ttl=255 time=12.3 ms\n");
	// Reset so that sequence 4 and the counters start fresh before the run without a send time.
	SetUp();
	data_size = 0;
	got = examine6({build6({.seq = 4, .length = 8}), build6({.seq = 4, .length = 8})});
	EXPECT_EQ(got.out, "8 bytes from 2001:db8::7: icmp_seq=4 ttl=64\n8 bytes from 2001:db8::7: icmp_seq=4 ttl=64 (DUP!)\n");
	EXPECT_EQ(counters(), (Counters{1, 1, none, 0, 0}));
}

struct Finished {
	std::string out;
	int status;
};

// finish_probe ends the process: it runs in a child.
Finished finish()
{
	// The child writes its stdout into this pipe.
	int out[2];
	if (pipe(out) != 0)
		return {"", -1};
	// Flushing all streams before fork keeps buffered output from being written twice, once by
	// each process.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// stdout now goes to the pipe. finish_probe is relied on to end the child, so it never
		// reaches the parent's code.
		dup2(out[1], 1);
		finish_probe();
	}
	// The parent closes its write end, so read sees end of file once the child exits.
	close(out[1]);
	Finished f{"", -1};
	char buf[4096];
	ssize_t n;
	while ((n = read(out[0], buf, sizeof buf)) > 0)
		f.out.append(buf, n);
	close(out[0]);
	int status;
	waitpid(pid, &status, 0);
	// The exit code if the child exited, or -1 if a signal ended it.
	f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return f;
}

TEST_F(Probe, Statistics)
{
	const std::string head = "\n--- example.lan ping statistics ---\n";
	struct Case {
		const char *what;
		int size, sent, replies, duplicates;
		uint32_t min, max, sum;
		std::string out;
		int status;
	};
	// Tenths print with one decimal. For "all answered", min 1, max 7 and a sum of 12 over 3 give
	// 0.1/0.4/0.7. A duplicate joins the average: 30 / 2 gives 1.5. One lost of three shows 33%. A
	// size below 8 prints no round-trip line. No replies at all exit with 1.
	const Case cases[] = {
		{"all answered", 56, 3, 3, 0, 1, 7, 12,
		 "3 packets transmitted, 3 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = 0.1/0.4/0.7 ms\n", 0},
		{"two of three", 56, 3, 2, 0, 10, 20, 30,
		 "3 packets transmitted, 2 packets received, 33% packet loss\n"
		 "round-trip min/avg/max = 1.0/1.5/2.0 ms\n", 0},
		{"none", 56, 3, 0, 0, none, 0, 0, "3 packets transmitted, 0 packets received, 100% packet loss\n", 1},
		{"a duplicate counts in the average", 56, 1, 1, 1, 10, 20, 30,
		 "1 packets transmitted, 1 packets received, 1 duplicates, 0% packet loss\n"
		 "round-trip min/avg/max = 1.0/1.5/2.0 ms\n", 0},
		{"no send times", 7, 2, 1, 0, none, 0, 0, "2 packets transmitted, 1 packets received, 50% packet loss\n", 0},
		{"large counts", 56, 2147483647, 2147483646, 0, 0, 4294967295u, 4294967295u,
		 "2147483647 packets transmitted, 2147483646 packets received, 0% packet loss\n"
		 "round-trip min/avg/max = 0.0/0.2/429496729.5 ms\n", 0},
		{"all but one of the most", 56, 2147483647, 1, 0, 1, 1, 1,
		 "2147483647 packets transmitted, 1 packets received, 99% packet loss\n"
		 "round-trip min/avg/max = 0.1/0.1/0.1 ms\n", 0},
		{"none of the most", 56, 2147483647, 0, 0, none, 0, 0,
		 "2147483647 packets transmitted, 0 packets received, 100% packet loss\n", 1},
	};
	for (const Case &c : cases) {
		// The counters are set directly, as a run would have left them.
		data_size = c.size;
		sent_count = c.sent;
		reply_count = c.replies;
		duplicate_count = c.duplicates;
		rtt_min = c.min;
		rtt_max = c.max;
		rtt_sum = c.sum;
		// Runs in a forked child, so that finish_probe ending its process leaves the test running.
		Finished f = finish();
		EXPECT_EQ(f.out, head + c.out) << c.what;
		EXPECT_EQ(f.status, c.status) << c.what;
	}
}

}  // namespace
