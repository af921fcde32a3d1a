// The kernel a test changes, private to it: network namespaces (with an
// IPv6 neighbour on a veth pair), mount namespaces, and the counters of
// the ICMP messages a namespace received.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace harness {

// Opens a handle to the calling thread's current network namespace before unsharing, so the
// destructor can move the thread back; if the open or the unshare fails, why_not_ says why and the
// thread stays where it was.
NetNamespace::NetNamespace()
{
	home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
	if (home_ < 0) {
		why_not_ = std::string("cannot open the current namespace: ") + strerror(errno);
		return;
	}
	if (unshare(CLONE_NEWNET) != 0) {
		why_not_ = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
		return;
	}
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ifreq ifr{};
	strcpy(ifr.ifr_name, "lo");
	ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
	if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
		why_not_ = std::string("cannot bring up lo: ") + strerror(errno);
	if (fd >= 0)
		close(fd);
}

NetNamespace::~NetNamespace()
{
	// The thread goes back home even when lo could not be raised, since unshare already moved it.
	if (home_ >= 0) {
		setns(home_, CLONE_NEWNET);
		close(home_);
	}
}

Ipv6Link::Ipv6Link()
{
	// This thread's id names the namespace that ip puts near6 into, so the near end lands here
	// while the helper thread sits in the far namespace.
	const std::string here = std::to_string(gettid());
	// The helper thread unshares so this thread keeps its own namespace; join() makes why_not_ and
	// far_ final before they are read and keeps the captured references valid.
	std::thread([&] {
		NetNamespace far;
		if (!far.entered()) {
			why_not_ = far.why_not();
			return;
		}
		// far_ keeps a handle to the far namespace after the helper's NetNamespace goes back home
		// and the thread ends; there() enters it through this descriptor.
		far_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
		Result made = shell("ip link add far6 type veth peer name near6 netns " + here +
				    " && ip addr add 2001:db8:28::2/64 dev far6 nodad && ip addr add fe80::2/64 dev far6 nodad"
				    " && ip link set far6 up");
		if (made.status != 0)
			why_not_ = "cannot make the veth pair: " + made.err;
	}).join();
	if (!why_not_.empty())
		return;
	Result made = shell("ip addr add 2001:db8:28::1/64 dev near6 nodad && ip addr add fe80::1/64 dev near6 nodad"
			    " && ip link set near6 up");
	if (made.status != 0)
		why_not_ = "cannot bring up near6: " + made.err;
}

Ipv6Link::~Ipv6Link()
{
	if (far_ >= 0)
		close(far_);
}

void Ipv6Link::there(const std::function<void()> &fn)
{
	// fn runs on a new thread that enters the far namespace, so the caller never moves; if setns
	// fails, fn is skipped without any report.
	std::thread([&] {
		if (setns(far_, CLONE_NEWNET) == 0)
			fn();
	}).join();
}

MountNamespace::MountNamespace()
{
	home_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
	// setns into a mount namespace resets the working directory, so it is saved here and restored
	// with fchdir in the destructor.
	cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (home_ < 0 || cwd_ < 0) {
		why_not_ = std::string("cannot open the current namespace: ") + strerror(errno);
		return;
	}
	if (unshare(CLONE_NEWNS) != 0) {
		why_not_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
		return;
	}
	// Nothing mounted here may reach the machine's own namespace.
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		why_not_ = std::string("cannot make / private: ") + strerror(errno);
}

MountNamespace::~MountNamespace()
{
	// A why_not_ that starts with "unshare" means the thread never left, so setns is skipped.
	if (home_ >= 0 && why_not_.rfind("unshare", 0) != 0)
		setns(home_, CLONE_NEWNS);
	if (cwd_ >= 0 && fchdir(cwd_) != 0)
		perror("fchdir");
	if (home_ >= 0)
		close(home_);
	if (cwd_ >= 0)
		close(cwd_);
}

bool MountNamespace::mount_tmpfs(const std::string &dir, size_t bytes)
{
	// The size is in bytes: 1 << 16 gives "size=65536".
	std::string size = "size=" + std::to_string(bytes);
	return entered() && mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
}

bool MountNamespace::bind(const std::string &source, const std::string &target)
{
	return entered() && mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool MountNamespace::show(const std::string &text, const std::string &target)
{
	// The mount keeps the file once its name is gone.
	char name[] = "/tmp/marlet-shown.XXXXXX";
	int fd = mkstemp(name);
	if (fd < 0)
		return false;
	// A short write counts as failure, and && stops at the first failed step, so bind is not tried
	// after one.
	bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
		  bind(name, target);
	close(fd);
	unlink(name);
	return ok;
}

// A 1 MiB tmpfs at scratch holds the upper and work directories, so writes under dir land in
// memory and the lower directory stays unchanged; unlike the members, nothing checks that a mount
// namespace was entered.
bool overlay(const std::string &dir, const std::string &scratch)
{
	std::string upper = scratch + "/upper", work = scratch + "/work";
	std::string options = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
	return mount("tmpfs", scratch.c_str(), "tmpfs", 0, "size=1048576") == 0 && mkdir(upper.c_str(), 0755) == 0 &&
	       mkdir(work.c_str(), 0755) == 0 && mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) == 0;
}

long icmp_counter(const std::string &name)
{
	// ICMPv6's: one line each, the name, then the value.
	if (name.rfind("Icmp6", 0) == 0) {
		std::istringstream snmp6(read_file("/proc/thread-self/net/snmp6"));
		std::string n;
		for (long value; snmp6 >> n >> value;)
			if (n == name)
				return value;
		return -1;
	}
	// Two lines: the names, then their values.
	std::vector<std::string> names;
	std::istringstream snmp(read_file("/proc/thread-self/net/snmp"));
	for (std::string line; std::getline(snmp, line);) {
		if (line.rfind("Icmp: ", 0) != 0)
			continue;
		// Drops the six characters of "Icmp: ". The first such line gives the names and the next
		// gives the values by position: names "InMsgs InErrors" and values "3 0" make InErrors
		// return 0.
		std::istringstream words(line.substr(6));
		if (names.empty()) {
			for (std::string w; words >> w;)
				names.push_back(w);
			continue;
		}
		long value;
		for (size_t i = 0; words >> value; i++)
			if (i < names.size() && names[i] == name)
				return value;
	}
	// -1 means the name was not found.
	return -1;
}

}  // namespace harness
