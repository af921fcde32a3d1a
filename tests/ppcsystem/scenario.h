// What the rescue system's /init and the host side of the system test agree
// on: the addresses inside the test's private network, the ports of the
// host's services, the files served, and the digest both compute.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace scenario {

// The guest's eth0 and the host's end of the tap, in the test's own network
// namespace: no other machine ever sees them.
constexpr const char *host = "10.0.2.1";
constexpr const char *guest = "10.0.2.15";
constexpr const char *netmask = "255.255.255.0";
constexpr const char *broadcast = "10.0.2.255";
constexpr const char *alias = "10.0.3.15";  // eth0:1
// The address qemu gives the card, and the one the scenario sets.
constexpr const char *card_mac = "52:54:00:12:34:56";
constexpr const char *set_mac = "02:00:5e:10:20:30";
// The second card, eth1, on a link where the guest has no IPv4 address:
// the host's end of the second tap, with its link-local address, the
// guest's address, and an address of the host's beyond the link, reached
// through the guest's default route.
constexpr const char *host6 = "2001:db8:6::1";
constexpr const char *host6_link_local = "fe80::1";
constexpr const char *guest6 = "2001:db8:6::15";
constexpr const char *prefix6 = "64";
constexpr const char *far6 = "2001:db8:7::1";
constexpr const char *card6_mac = "52:54:00:12:34:57";
constexpr unsigned http6_port = 8080;
constexpr unsigned echo6_port = 7008;
// nginx on the host's address; the nc peer echoes what it is sent.
constexpr unsigned http_port = 80;
constexpr unsigned echo_port = 7007;

// The unprivileged user of the rescue system.
constexpr unsigned user_id = 1000;
constexpr unsigned group_id = 1000;

// Files of pseudo-random bytes: the one fetched over HTTP and the one sent
// through nc, made on either side from their seeds.
constexpr size_t fetch_size = 300000;
constexpr unsigned fetch_seed = 17;
constexpr size_t part_size = 123457;  // what the continued download already holds
constexpr size_t send_size = 70000;
constexpr unsigned send_seed = 23;

inline uint32_t next_random(uint32_t &state)
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}

// n bytes of the sequence of seed into out.
inline void fill(unsigned char *out, size_t n, unsigned seed)
{
	uint32_t state = 2463534242u ^ (seed * 2654435761u);
	for (size_t i = 0; i < n; i++)
		out[i] = static_cast<unsigned char>(next_random(state) >> 24);
}

// 64-bit FNV-1a, continued from h (start with digest_start).
constexpr uint64_t digest_start = 14695981039346656037ull;
inline uint64_t digest(const void *data, size_t n, uint64_t h = digest_start)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	for (size_t i = 0; i < n; i++) {
		h ^= p[i];
		h *= 1099511628211ull;
	}
	return h;
}

// A value on one console line: the backslash, line ends, tabs and every
// byte outside printable ASCII escaped, as \\, \n, \r, \t and \xHH.
inline std::string escaped(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else if (c == '\r')
			out += "\\r";
		else if (c == '\t')
			out += "\\t";
		else if (c < 0x20 || c > 0x7e) {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		} else
			out += static_cast<char>(c);
	}
	return out;
}

inline std::string unescaped(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] != '\\' || i + 1 == s.size()) {
			out += s[i];
			continue;
		}
		char c = s[++i];
		if (c == 'n')
			out += '\n';
		else if (c == 'r')
			out += '\r';
		else if (c == 't')
			out += '\t';
		else if (c == 'x' && i + 2 < s.size()) {
			out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
			i += 2;
		} else
			out += c;
	}
	return out;
}

}  // namespace scenario
