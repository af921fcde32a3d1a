// connect_any over loopback: the attempts race, the first connection to
// stand is handed on as a blocking socket with the others closed, and when
// none stands, the last failure is the one told.
#include "core/toolbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

enum class Peer {
	listening,
	refusing,    // a port bound with nothing listening: a reset at once
	black_hole,  // a listener whose queue is full, which drops every SYN, as a broken path does
	no_family,   // a family the kernel has no sockets for
};

// A loopback port that plays one of the peers for as long as it lives.
class Port {
public:
	explicit Port(Peer peer)
	{
		address_.sin_family = peer == Peer::no_family ? 255 : AF_INET;
		address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (peer == Peer::no_family)
			return;
		fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		socklen_t len = sizeof address_;
		bind(fd_, reinterpret_cast<sockaddr *>(&address_), len);
		getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &len);
		if (peer == Peer::refusing)
			return;
		// A queue of one takes two connections; the third SYN is dropped.
		listen(fd_, 1);
		if (peer == Peer::black_hole)
			for (int &filler : fillers_) {
				filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
				connect(filler, reinterpret_cast<sockaddr *>(&address_), sizeof address_);
			}
	}
	~Port()
	{
		for (int fd : fillers_)
			close(fd);
		close(fd_);
	}
	Port(const Port &) = delete;
	Port &operator=(const Port &) = delete;
	sockaddr_in *address() { return &address_; }
	unsigned port() const { return ntohs(address_.sin_port); }

private:
	sockaddr_in address_{};
	int fd_ = -1, fillers_[2] = {-1, -1};
};

int open_descriptors()
{
	int n = 0;
	DIR *dir = opendir("/proc/self/fd");
	while (dir && readdir(dir))
		n++;
	if (dir)
		closedir(dir);
	return n;
}

// The sockets that setup saw, each before it was connected.
std::vector<int> set_up;
bool set_up_connected = false;

void record_setup(int fd)
{
	sockaddr_in peer;
	socklen_t len = sizeof peer;
	set_up.push_back(fd);
	set_up_connected |= getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0;
}

struct Case {
	const char *what;
	std::vector<Peer> peers;
	int sockets;         // made and set up, each before it connects
	int reached;         // the peer connected to, or -1
	int error;           // otherwise errno
	bool socket_failed;  // and whether a socket could not be made
};

TEST(ConnectAny, TheFirstToStandIsKept)
{
	const Case cases[] = {
		{"one address", {Peer::listening}, 1, 0, 0, false},
		// The second is not tried: the first stands at once.
		{"two listening", {Peer::listening, Peer::listening}, 1, 0, 0, false},
		{"a refusal, then one listening", {Peer::refusing, Peer::listening}, 2, 1, 0, false},
		{"a black hole, then one listening", {Peer::black_hole, Peer::listening}, 2, 1, 0, false},
		{"a black hole, no family, then one listening", {Peer::black_hole, Peer::no_family, Peer::listening}, 2,
		 2, 0, false},
		{"every address refusing", {Peer::refusing, Peer::refusing}, 2, -1, ECONNREFUSED, false},
		{"no family, then a refusal", {Peer::no_family, Peer::refusing}, 1, -1, ECONNREFUSED, false},
		{"a refusal, then no family", {Peer::refusing, Peer::no_family}, 1, -1, EAFNOSUPPORT, true},
	};
	for (const Case &c : cases) {
		std::vector<std::unique_ptr<Port>> ports;
		std::vector<addrinfo> list(c.peers.size());
		for (size_t i = 0; i < c.peers.size(); i++) {
			ports.push_back(std::make_unique<Port>(c.peers[i]));
			list[i].ai_family = ports[i]->address()->sin_family;
			list[i].ai_addr = reinterpret_cast<sockaddr *>(ports[i]->address());
			list[i].ai_addrlen = sizeof(sockaddr_in);
			list[i].ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
		}
		set_up.clear();
		set_up_connected = false;
		const int before = open_descriptors();
		bool socket_failed = !c.socket_failed;
		errno = 0;
		int fd = connect_any(list.data(), record_setup, &socket_failed);
		const int error = errno;
		EXPECT_EQ(static_cast<int>(set_up.size()), c.sockets) << c.what;
		EXPECT_FALSE(set_up_connected) << c.what;
		if (c.reached < 0) {
			EXPECT_EQ(fd, -1) << c.what;
			EXPECT_EQ(error, c.error) << c.what << ": " << strerror(error);
			EXPECT_EQ(socket_failed, c.socket_failed) << c.what;
			EXPECT_EQ(open_descriptors(), before) << c.what;
			continue;
		}
		ASSERT_GE(fd, 0) << c.what << ": " << strerror(error);
		sockaddr_in peer;
		socklen_t len = sizeof peer;
		ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len), 0) << c.what;
		EXPECT_EQ(ntohs(peer.sin_port), ports[c.reached]->port()) << c.what;
		EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.what;
		// The others are closed: the connection is the one new descriptor.
		EXPECT_EQ(open_descriptors(), before + 1) << c.what;
		close(fd);
	}
}

}  // namespace
