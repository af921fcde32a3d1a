// ifconfig's reading of its words, up to the requests it would send: a
// recorder stands in for the kernel and writes each request on stderr, so
// that the transcript holds requests and messages in the order they came.
#include "core/toolbox.h"
#include "ifconfig/ifconfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <net/if_arp.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The stderr text of a run that ends through the usage: a banner line, a blank line, then "Usage:
// " with ifconfig_usage and a newline. Cases that stop at a word they cannot parse end their
// transcript with it, after any requests already made.
const std::string usage_out = std::string("marlet-pico v0.1pre (2001.03.05-08:12+0000) network toolbox\n\n") +
			      "Usage: " + ifconfig_usage + "\n";

// The recorder's interface: its flags start as a fresh Ethernet link's
// (broadcast, multicast) and follow the writes.
short flags;
// record6 answers the same request numbers with EEXIST instead, which ifconfig prints as "File
// exists".
std::set<int> refused;  // answered with EPERM

// Writes n bytes as two lowercase hex digits each, joined by ':'. For example, bytes 0xab and 0x01
// give "ab:01". Each piece is at most ":ab" plus the terminator, which is why b has four chars.
std::string hex(const void *p, size_t n)
{
	std::string s;
	char b[4];
	for (size_t i = 0; i < n; i++) {
		snprintf(b, sizeof b, "%s%02x", i ? ":" : "", static_cast<const unsigned char *>(p)[i]);
		s += b;
	}
	return s;
}

// Names the ioctl numbers the transcript can hold. IPv4 and IPv6 additions both print as
// SIOCSIFADDR, so the two are told apart only by the rest of the line that record or record6
// writes. Any other number prints "unknown request".
const char *request_name(int request)
{
	switch (request) {
	case SIOCGIFFLAGS: return "SIOCGIFFLAGS";
	case SIOCSIFFLAGS: return "SIOCSIFFLAGS";
	case SIOCSIFADDR: return "SIOCSIFADDR";
	case SIOCSIFDSTADDR: return "SIOCSIFDSTADDR";
	case SIOCSIFBRDADDR: return "SIOCSIFBRDADDR";
	case SIOCSIFNETMASK: return "SIOCSIFNETMASK";
	case SIOCSIFMETRIC: return "SIOCSIFMETRIC";
	case SIOCSIFMTU: return "SIOCSIFMTU";
	case SIOCSIFHWADDR: return "SIOCSIFHWADDR";
	case SIOCGIFINDEX: return "SIOCGIFINDEX";
	case SIOCDIFADDR: return "SIOCDIFADDR";
	}
	return "unknown request";
}

// "> SIOCSIFADDR eth0 10.0.0.1": the request, the name and what it carries.
// A record with unset bytes where zero bytes belong says so.
int record(int request, ifreq &ifr)
{
	// The name is read up to its first zero byte or IFNAMSIZ bytes, whichever comes first. A name
	// that fills every byte is therefore still printed, and the check below notes it.
	std::string line = std::string("> ") + request_name(request) + " " +
			   std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
	// When no zero byte is found, ifconfig copied IFNAMSIZ non-zero bytes. The expected
	// transcripts show longer names cut to 15 characters with no such note:
	// "averyveryverylongname" becomes "averyveryverylo".
	if (memchr(ifr.ifr_name, 0, IFNAMSIZ) == nullptr)
		line += " (name not terminated)";
	// Used only by the address requests below, which carry an IPv4 sockaddr_in in ifr_addr.
	const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
	switch (request) {
	case SIOCSIFFLAGS:
		// Masked to 16 bits so that the flag word prints as a non-negative number even if the
		// short's top bit were set. A fresh link prints 4098.
		line += " " + std::to_string(ifr.ifr_flags & 0xffff);
		break;
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
		// The metric is printed through ifr_mtu too: both name an int at the start of struct
		// ifreq's union, so one field shows either request's value.
		line += " " + std::to_string(ifr.ifr_mtu);
		break;
	case SIOCSIFHWADDR:
		// Only the first six bytes of sa_data hold the Ethernet address. The family and the other
		// eight bytes are checked so that a stray value shows up as a note on the line.
		line += " " + hex(ifr.ifr_hwaddr.sa_data, 6);
		if (ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER)
			line += " (family " + std::to_string(ifr.ifr_hwaddr.sa_family) + ")";
		// sa_data is 14 bytes, so bytes 6 to 13 are all expected to be zero. Any other value is
		// printed so the transcript comparison fails visibly.
		if (hex(ifr.ifr_hwaddr.sa_data + 6, 8) != "00:00:00:00:00:00:00:00")
			line += " (unused bytes " + hex(ifr.ifr_hwaddr.sa_data + 6, 8) + ")";
		break;
	case SIOCSIFADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFNETMASK:
		line += std::string(" ") + inet_ntoa(in->sin_addr);
		// A well-formed request has family AF_INET, port 0 and eight zero bytes in sin_zero.
		// Anything else adds a note, so the expected text then no longer matches.
		if (in->sin_family != AF_INET || in->sin_port != 0)
			line += " (family or port wrong)";
		if (hex(in->sin_zero, 8) != "00:00:00:00:00:00:00:00")
			line += " (sin_zero " + hex(in->sin_zero, 8) + ")";
		break;
	}
	// The line is written before the answer is decided. A refused request therefore still appears
	// in the transcript, just ahead of ifconfig's own message such as "SIOCSIFADDR: Operation not
	// permitted".
	fprintf(stderr, "%s\n", line.c_str());
	// Fails the way a real ioctl would: -1 with errno set. ifconfig then prints the request name
	// and strerror(EPERM).
	if (refused.count(request)) {
		errno = EPERM;
		return -1;
	}
	// Every index lookup answers 7, which the following IPv6 line shows as "index 7".
	if (request == SIOCGIFINDEX)
		ifr.ifr_ifindex = 7;
	// Reads return the current flags and writes replace them, so each read sees the earlier
	// writes. For example, "up" then "down" writes 4163 (0x1043), then 4162: IFF_UP (1) is cleared
	// and IFF_RUNNING (0x40) stays.
	if (request == SIOCGIFFLAGS)
		ifr.ifr_flags = flags;
	if (request == SIOCSIFFLAGS)
		flags = ifr.ifr_flags;
	return 0;
}

// "> SIOCSIFADDR 2001:db8::5/64 index 7": an IPv6 address request. Its
// refusal, when asked for, is that of the IPv4 request of the same number.
int record6(int request, inet6_request &req)
{
	char text[INET6_ADDRSTRLEN];
	inet_ntop(AF_INET6, &req.addr, text, sizeof text);
	fprintf(stderr, "> %s %s/%u index %d\n", request_name(request), text, req.prefix_length, req.ifindex);
	// Looked up by request number in the same set as record. Refusing SIOCSIFADDR therefore
	// refuses both the IPv4 and the IPv6 addition in one run.
	if (refused.count(request)) {
		errno = EEXIST;
		return -1;
	}
	return 0;
}

// The child's whole stderr and its exit status. status is -1 when the child did not exit normally,
// for instance when it was killed after the time limit.
struct Recorded {
	std::string err;
	int status;
};

// Runs ifconfig with the recorder in a child, which it may end through the
// usage text; stderr is the transcript.
Recorded run_recorded(const std::vector<std::string> &args, const std::set<int> &refuse = {},
		      bool no_descriptor_left = false, int descriptors_left = 0)
{
	// fflush(nullptr) before fork keeps buffered output of the test process from being written
	// twice, once by each process. tmpfile collects the child's stderr.
	FILE *tmp = tmpfile();
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// Only the child's descriptor 2 is replaced; the test's own stderr is left as it was.
		dup2(fileno(tmp), 2);
		// argv[0] is "ifconfig", followed by the words and a null pointer. argc excludes that
		// null, hence size() - 1. The c_str pointers stay valid because args outlives the call.
		std::vector<char *> argv{const_cast<char *>("ifconfig")};
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		// The hooks, the starting flags and the refused set are set in the child only. Each run
		// therefore starts from a fresh Ethernet link, and nothing from an earlier case carries
		// over.
		ifconfig_ioctl = record;
		ifconfig_ioctl6 = record6;
		flags = IFF_BROADCAST | IFF_MULTICAST;
		refused = refuse;
		// dup(0) returns the lowest free descriptor, and closing it again frees it. Capping
		// RLIMIT_NOFILE at that number plus descriptors_left leaves exactly that many descriptors
		// to open. For example, with 0 to 4 open, lowest_free is 5; descriptors_left 1 sets the
		// limit to 6, so one socket opens and the next fails with EMFILE, "Too many open files".
		if (no_descriptor_left) {
			int lowest_free = dup(0);
			close(lowest_free);
			rlim_t most = static_cast<rlim_t>(lowest_free + descriptors_left);
			rlimit limit{most, most};
			setrlimit(RLIMIT_NOFILE, &limit);
		}
		// ifconfig_entry's return value becomes the exit status. The flush is needed because _exit
		// skips stdio's flushing, which would drop any buffered transcript lines.
		int status = ifconfig_entry(static_cast<int>(argv.size()) - 1, argv.data());
		fflush(nullptr);
		_exit(status);
	}
	// A run that has not ended after 10 seconds is killed.
	int status = -1;
	// Polls with WNOHANG every 5 ms, and waited_ms counts the sleeps. After 10000 ms the child is
	// killed and reaped; a killed child is not WIFEXITED, so the status becomes -1.
	for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 5) {
		if (waited_ms >= 10000) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			break;
		}
		usleep(5000);
	}
	Recorded r{"", WIFEXITED(status) ? WEXITSTATUS(status) : -1};
	char buf[4096];
	ssize_t n;
	// The child wrote through a descriptor sharing this file's offset, which its writes moved to
	// the end. The file is rewound before reading it back through the raw descriptor.
	lseek(fileno(tmp), 0, SEEK_SET);
	while ((n = read(fileno(tmp), buf, sizeof buf)) > 0)
		r.err.append(buf, n);
	fclose(tmp);
	return r;
}

// One run of the table: the words after "ifconfig", the expected stderr, the exit status, and the
// request numbers the recorder refuses.
struct Case {
	std::vector<std::string> args;
	std::string transcript;
	int status;
	std::set<int> refuse = {};
};

// Flag values in the transcript are decimal: 4098 is broadcast and
// multicast (0x1002), 4163 that and up and running (0x1043).
const Case cases[] = {
	{{}, usage_out, 1},
	{{"eth0"}, "", 0},
	{{"-a"}, "", 0},
	{{"averyveryverylongname", "1.2.3.4"},
	 "> SIOCSIFADDR averyveryverylo 1.2.3.4\n> SIOCGIFFLAGS averyveryverylo\n> SIOCSIFFLAGS averyveryverylo 4163\n", 0},

	// Unknown words are taken for addresses, which they are not.
	{{"eth0", "-v"}, usage_out, 1},
	{{"eth0", "tunnel", "10.0.0.1"}, usage_out, 1},
	{{"eth0", "irq", "5"}, usage_out, 1},
	{{"eth0", "media", "auto"}, usage_out, 1},
	{{"eth0", "UP"}, usage_out, 1},
	{{"eth0", "up", "bogus", "down"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n" + usage_out, 1},

	// Addresses, and the bring-up that follows them.
	{{"eth0", "10.0.0.1", "netmask", "255.0.0.0", "up"},
	 "> SIOCSIFADDR eth0 10.0.0.1\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n"
	 "> SIOCSIFNETMASK eth0 255.0.0.0\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0", "inet", "10.1"}, "> SIOCSIFADDR eth0 10.0.0.1\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0", "inet"}, usage_out, 1},
	{{"eth0", "inet", "nowhere"}, usage_out, 1},
	{{"eth0", "default"}, "> SIOCSIFADDR eth0 0.0.0.0\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0:1", "10.0.0.2"}, "> SIOCSIFADDR eth0:1 10.0.0.2\n> SIOCGIFFLAGS eth0:1\n> SIOCSIFFLAGS eth0:1 4163\n", 0},
	{{"eth0:1-", "10.0.0.2"}, "> SIOCSIFADDR eth0:1- 10.0.0.2\n", 0},
	{{"eth0-", "10.0.0.2"}, "> SIOCSIFADDR eth0- 10.0.0.2\n> SIOCGIFFLAGS eth0-\n> SIOCSIFFLAGS eth0- 4163\n", 0},
	{{"", "10.0.0.2"}, "> SIOCSIFADDR  10.0.0.2\n> SIOCGIFFLAGS \n> SIOCSIFFLAGS  4163\n", 0},
	// Cut to 15 characters, the name ends in ':' and no longer in '-'.
	{{"abcdefghijklmn:-", "10.0.0.2"},
	 "> SIOCSIFADDR abcdefghijklmn: 10.0.0.2\n> SIOCGIFFLAGS abcdefghijklmn:\n> SIOCSIFFLAGS abcdefghijklmn: 4163\n", 0},
	// A refused address still brings the interface up.
	{{"eth0", "10.0.0.1"},
	 "> SIOCSIFADDR eth0 10.0.0.1\nSIOCSIFADDR: Operation not permitted\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n",
	 0, {SIOCSIFADDR}},

	// The single netmask.
	{{"eth0", "netmask", "255.0.0.0", "netmask", "255.255.0.0"}, "> SIOCSIFNETMASK eth0 255.0.0.0\n" + usage_out, 1},
	{{"eth0", "netmask", "bogus", "netmask", "255.0.0.0"}, "> SIOCSIFNETMASK eth0 255.0.0.0\n", 0},
	{{"eth0", "netmask", "255.0.0.0", "netmask", "255.0.0.0"},
	 "> SIOCSIFNETMASK eth0 255.0.0.0\nSIOCSIFNETMASK: Operation not permitted\n" + usage_out, 1, {SIOCSIFNETMASK}},
	{{"eth0", "netmask", "default"}, "> SIOCSIFNETMASK eth0 0.0.0.0\n", 0},
	{{"eth0", "netmask"}, usage_out, 1},

	// Broadcast and point-to-point take the next word, whatever it says.
	{{"eth0", "broadcast"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "broadcast", "up"}, "", 0},
	{{"eth0", "broadcast", "netmask", "255.0.0.0"},
	 "> SIOCSIFADDR eth0 255.0.0.0\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0", "broadcast", "10.255.255.255"},
	 "> SIOCSIFBRDADDR eth0 10.255.255.255\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "broadcast", "default"}, "> SIOCSIFBRDADDR eth0 0.0.0.0\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "broadcast", "10.255.255.255"},
	 "> SIOCSIFBRDADDR eth0 10.255.255.255\nSIOCSIFBRDADDR: Operation not permitted\n"
	 "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0, {SIOCSIFBRDADDR}},
	{{"eth0", "-broadcast"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4096\n", 0},
	{{"eth0", "pointopoint"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4114\n", 0},
	{{"eth0", "pointopoint", "default"}, "", 0},
	{{"eth0", "pointopoint", "10.0.0.9", "-pointopoint"},
	 "> SIOCSIFDSTADDR eth0 10.0.0.9\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4114\n"
	 "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "pointopoint", "10.0.0.9"},
	 "> SIOCSIFDSTADDR eth0 10.0.0.9\nSIOCSIFDSTADDR: Operation not permitted\n"
	 "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4114\n", 0, {SIOCSIFDSTADDR}},
	{{"eth0", "dstaddr", "default"}, "> SIOCSIFDSTADDR eth0 0.0.0.0\n", 0},
	{{"eth0", "dstaddr", "bogus", "up"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0", "dstaddr"}, usage_out, 1},
	{{"eth0", "dstaddr", "10.0.0.9"},
	 "> SIOCSIFDSTADDR eth0 10.0.0.9\nSIOCSIFDSTADDR: Operation not permitted\n", 0, {SIOCSIFDSTADDR}},

	// Flags: read, then write; a refused read writes nothing.
	{{"eth0", "down"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "up", "down"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4162\n", 0},
	{{"eth0", "-arp", "arp"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4226\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "-trailers", "trailers"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4130\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "promisc", "-promisc"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4354\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "allmulti", "-allmulti"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4610\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "-multicast", "multicast"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 2\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4098\n", 0},
	{{"eth0", "up", "10.0.0.1"},
	 "> SIOCGIFFLAGS eth0\nSIOCGIFFLAGS: Operation not permitted\n> SIOCSIFADDR eth0 10.0.0.1\n"
	 "> SIOCGIFFLAGS eth0\nSIOCGIFFLAGS: Operation not permitted\n", 0, {SIOCGIFFLAGS}},
	{{"eth0", "up"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\nSIOCSIFFLAGS: Operation not permitted\n", 0, {SIOCSIFFLAGS}},

	// Numbers: atoi, nothing else checked.
	{{"eth0", "mtu", "abc"}, "> SIOCSIFMTU eth0 0\n", 0},
	{{"eth0", "mtu", " -1280x"}, "> SIOCSIFMTU eth0 -1280\n", 0},
	{{"eth0", "metric", "+3", "up"}, "> SIOCSIFMETRIC eth0 3\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0", "metric"}, usage_out, 1},
	{{"eth0", "mtu"}, usage_out, 1},
	{{"eth0", "mtu", "9000"}, "> SIOCSIFMTU eth0 9000\nSIOCSIFMTU: Operation not permitted\n", 0, {SIOCSIFMTU}},
	{{"eth0", "metric", "1"}, "> SIOCSIFMETRIC eth0 1\nSIOCSIFMETRIC: Operation not permitted\n", 0, {SIOCSIFMETRIC}},

	// Hardware addresses.
	{{"eth0", "hw", "ether", "AB:cd:Ef:0:1:2"}, "> SIOCSIFHWADDR eth0 ab:cd:ef:00:01:02\n", 0},
	{{"eth0", "hw", "ether", "00-11-22-33-44-55", "up"},
	 "invalid hw-addr 00-11-22-33-44-55\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	{{"eth0", "hw", "ether", ""}, "invalid hw-addr \n", 0},
	{{"eth0", "hw", "ether", std::string(200, 'z')}, "invalid hw-addr " + std::string(127, 'z') + "\n", 0},
	{{"eth0", "hw", "ether"}, "", 0},
	{{"eth0", "hw", "ether", "02:00:00:00:00:01"},
	 "> SIOCSIFHWADDR eth0 02:00:00:00:00:01\nSIOCSIFHWADDR: Operation not permitted\n", 0, {SIOCSIFHWADDR}},
	{{"eth0", "hw"}, usage_out, 1},
	{{"eth0", "hw", "ieee802", "00:11:22:33:44:55"}, usage_out, 1},
	{{"eth0", "hw", "Ether", "00:11:22:33:44:55"}, usage_out, 1},

	// IPv6 addresses: the interface's index, then the request; no flag
	// change of their own.
	{{"eth0", "inet6", "add", "2001:db8::5/64"}, "> SIOCGIFINDEX eth0\n> SIOCSIFADDR 2001:db8::5/64 index 7\n", 0},
	{{"eth0", "inet6", "del", "2001:db8::5/64"}, "> SIOCGIFINDEX eth0\n> SIOCDIFADDR 2001:db8::5/64 index 7\n", 0},
	{{"eth0", "inet6", "add", "fe80::1"}, "> SIOCGIFINDEX eth0\n> SIOCSIFADDR fe80::1/128 index 7\n", 0},
	{{"eth0", "inet6", "add", "::/0"}, "> SIOCGIFINDEX eth0\n> SIOCSIFADDR ::/0 index 7\n", 0},
	{{"eth0", "inet6", "add", "::ffff:10.0.0.1/0128"}, "> SIOCGIFINDEX eth0\n> SIOCSIFADDR ::ffff:10.0.0.1/128 index 7\n", 0},
	{{"eth0", "inet6", "add", "2001:db8::5/64", "up", "inet6", "del", "2001:db8::5/64", "10.0.0.1"},
	 "> SIOCGIFINDEX eth0\n> SIOCSIFADDR 2001:db8::5/64 index 7\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n"
	 "> SIOCGIFINDEX eth0\n> SIOCDIFADDR 2001:db8::5/64 index 7\n"
	 "> SIOCSIFADDR eth0 10.0.0.1\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 0},
	// Refused: the message, the next words, status 1 at the end.
	{{"eth0", "inet6", "add", "2001:db8::5/64", "mtu", "1400"},
	 "> SIOCGIFINDEX eth0\n> SIOCSIFADDR 2001:db8::5/64 index 7\nSIOCSIFADDR: File exists\n> SIOCSIFMTU eth0 1400\n", 1,
	 {SIOCSIFADDR}},
	{{"eth0", "inet6", "del", "2001:db8::5/64", "up"},
	 "> SIOCGIFINDEX eth0\nSIOCDIFADDR: Operation not permitted\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n", 1,
	 {SIOCGIFINDEX}},
	// Only a refused IPv6 request changes the status.
	{{"eth0", "10.0.0.1", "inet6", "add", "::1"},
	 "> SIOCSIFADDR eth0 10.0.0.1\nSIOCSIFADDR: Operation not permitted\n> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n"
	 "> SIOCGIFINDEX eth0\n> SIOCSIFADDR ::1/128 index 7\nSIOCSIFADDR: File exists\n", 1, {SIOCSIFADDR}},
	// Words that do not parse: the usage, after what came before.
	{{"eth0", "up", "inet6", "add", "2001:db8::5/129"}, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\n" + usage_out, 1},
	{{"eth0", "inet6", "add", "2001:db8::5/"}, usage_out, 1},
	{{"eth0", "inet6", "add", "2001:db8::5/+64"}, usage_out, 1},
	{{"eth0", "inet6", "add", "2001:db8::5/-1"}, usage_out, 1},
	{{"eth0", "inet6", "add", "2001:db8::5/6x"}, usage_out, 1},
	{{"eth0", "inet6", "add", "2001:db8::5/64/64"}, usage_out, 1},
	{{"eth0", "inet6", "add", "2001:db8::5/99999999999999999999"}, usage_out, 1},
	{{"eth0", "inet6", "add", "fe80::1%eth0"}, usage_out, 1},
	{{"eth0", "inet6", "add", "10.0.0.1"}, usage_out, 1},
	{{"eth0", "inet6", "add", "default"}, usage_out, 1},
	{{"eth0", "inet6", "add", ""}, usage_out, 1},
	{{"eth0", "inet6", "add", "1:2:3:4:5:6:7:8:9"}, usage_out, 1},
	{{"eth0", "inet6", "add", std::string(100, '0') + "::1"}, usage_out, 1},
	{{"eth0", "inet6", "add"}, usage_out, 1},
	{{"eth0", "inet6"}, usage_out, 1},
	{{"eth0", "inet6", "2001:db8::5/64"}, usage_out, 1},
	{{"eth0", "inet6", "Add", "2001:db8::5/64"}, usage_out, 1},
	{{"eth0", "inet6", "delete", "2001:db8::5/64"}, usage_out, 1},
};

// Each case runs in its own child, so a case that crashes or hangs shows only as a wrong status
// and transcript. The words are printed to identify a failing case.
TEST(IfconfigWords, Table)
{
	// Cases run one after another, each from a fresh recorder state set in its child.
	for (const Case &c : cases) {
		Recorded r = run_recorded(c.args, c.refuse);
		EXPECT_EQ(r.err, c.transcript) << testing::PrintToString(c.args);
		EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
	}
}

// With no descriptor left, the very first socket fails. Both the bare name and "up" end with the
// socket message and status 1, before any request is made.
TEST(IfconfigWords, NoSocket)
{
	for (const std::vector<std::string> &args : {std::vector<std::string>{"eth0"}, {"eth0", "up"}}) {
		Recorded r = run_recorded(args, {}, true);
		EXPECT_EQ(r.err, "socket: Too many open files\n");
		EXPECT_EQ(r.status, 1);
	}
	// Room for the IPv4 socket, none for the IPv6 one, opened at the
	// first inet6: what came before stays done, the rest is not.
	Recorded r = run_recorded({"eth0", "up", "inet6", "add", "::1", "down"}, {}, true, 1);
	// The flag read and write for "up" come before the failure. "down" after the inet6 words is
	// never reached.
	EXPECT_EQ(r.err, "> SIOCGIFFLAGS eth0\n> SIOCSIFFLAGS eth0 4163\nsocket: Too many open files\n");
	EXPECT_EQ(r.status, 1);
}

// Calls parse_hw_ether directly. Accepted texts must give six bytes with the rest of sa_data
// zeroed; rejected ones must give -1 and EINVAL.
TEST(IfconfigWords, ParseHwEther)
{
	struct HwCase {
		const char *text;
		const char *bytes;  // null: rejected
	};
	const HwCase cases[] = {
		{"00:11:22:33:44:55", "00:11:22:33:44:55"},
		{"0:1:2:3:4:5", "00:01:02:03:04:05"},
		{"001122334455", "00:11:22:33:44:55"},
		{"AB:cd:Ef:0:1:2", "ab:cd:ef:00:01:02"},
		{"ff:FF:fF:Ff:aa:99", "ff:ff:ff:ff:aa:99"},
		{"00:11:22:33:44:55:66", "00:11:22:33:44:55"},
		{"0011223344556677", "00:11:22:33:44:55"},
		{"00:11:22:33:44:55junk", "00:11:22:33:44:55"},
		{"1:23:4:56:7:89", "01:23:04:56:07:89"},
		{"0::1:2:3:4:5", "00:01:02:03:04:05"},  // a one-digit group takes one ':' and may skip a second
		{"00-11-22-33-44-55", nullptr},
		{"00:11:22:33:44", nullptr},
		{"00:11:22:33:44:", nullptr},
		{"", nullptr},
		{"00:11:22:33:44:5g", nullptr},
		{"g0:11:22:33:44:55", nullptr},
		{"000:11:22:33:44:55", "00:00:11:22:33:44"},  // groups of at most two digits
		{"00::11:22:33:44:55", nullptr},
		{":00:11:22:33:44:55", nullptr},
		{" 00:11:22:33:44:55", nullptr},
		{"00:11:22:33:44:55"
		 "\xff",
		 "00:11:22:33:44:55"},
		{"\xc0\xc1:11:22:33:44:55", nullptr},
	};
	for (const HwCase &c : cases) {
		sockaddr hw;
		// Filled with 0xa5 so that a byte the parser leaves unset fails the check of the trailing
		// eight bytes instead of passing as zero.
		memset(&hw, 0xa5, sizeof hw);
		// Cleared so that the EINVAL check reflects this call alone.
		errno = 0;
		int r = parse_hw_ether(c.text, &hw);
		if (c.bytes) {
			EXPECT_EQ(r, 0) << c.text;
			EXPECT_EQ(hex(hw.sa_data, 6), c.bytes) << c.text;
			// An accepted parse zeroes sa_data bytes 6 to 13 as well as setting the first six.
			EXPECT_EQ(hex(hw.sa_data + 6, 8), "00:00:00:00:00:00:00:00") << c.text;
		} else {
			EXPECT_EQ(r, -1) << c.text;
			EXPECT_EQ(errno, EINVAL) << c.text;
		}
		// The family is expected to be ARPHRD_ETHER even when the text is rejected.
		EXPECT_EQ(hw.sa_family, ARPHRD_ETHER) << c.text;
	}
}

}  // namespace
