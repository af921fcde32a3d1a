// Network namespaces beside the test's own, each held by a sleeping
// process; and the names a test's own hosts file gives.
#include "harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

namespace harness {

// Returns the text of the namespace link, cut to 63 characters; when readlink fails the buffer
// stays zeroed and the result is empty, so two failed reads compare equal.
static std::string ns_of(const std::string &process)
{
	char target[64] = {};
	readlink(("/proc/" + process + "/ns/net").c_str(), target, sizeof target - 1);
	return target;
}

Beside::Beside()
{
	// The shell puts the sleeper in the background and prints its pid through $!. Redirecting all
	// three of its streams means the sleeper holds none of shell's pipes open.
	Result started = shell("unshare -n sleep 300 </dev/null >/dev/null 2>&1 & echo $!");
	pid_ = atoi(started.out.c_str());
	if (pid_ <= 0) {
		why_not_ = "cannot start a process in a namespace of its own: " + started.err;
		return;
	}
	const std::string own = ns_of("thread-self");
	// unshare may still be switching namespaces when this runs. So this polls every 10 ms, up to
	// 500 times (5 seconds), until the process's namespace differs from this thread's; until then,
	// run would enter the test's own namespace.
	for (int i = 0; i < 500 && ns_of(pid()) == own; i++)
		usleep(10000);
	// This is also the first command run inside, so its failure means nsenter could not reach the
	// namespace.
	Result lo = run("ip link set lo up");
	if (lo.status != 0)
		why_not_ = "cannot reach the namespace: " + lo.err;
}

Beside::~Beside()
{
	if (pid_ > 0)
		kill(pid_, SIGKILL);
}

Result Beside::run(const std::string &commands) const
{
	return shell("nsenter -t " + pid() + " -n sh -c '" + commands + "'");
}

bool Beside::there(const std::function<void()> &fn) const
{
	bool entered = false;
	// setns moves only the calling thread, so fn runs on a thread of its own that then ends, and
	// the caller's namespace is left as it was; entered is read only after join.
	std::thread([&] {
		int ns = open(("/proc/" + pid() + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
		entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
		if (entered)
			fn();
		if (ns >= 0)
			close(ns);
	}).join();
	return entered;
}

std::string show_hosts(MountNamespace &mounts, const std::string &hosts)
{
	// Lookups read the hosts file first, through nsswitch.conf; any DNS query goes to loopback
	// with a one-second timeout and a single attempt.
	const std::pair<const char *, std::string> files[] = {
		{"hosts", hosts},
		{"resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"},
		{"nsswitch.conf", "hosts: files dns\n"},
	};
	// This stops at the first file that cannot be bound and names it; an empty result means all
	// three are in place.
	for (const auto &[name, text] : files)
		if (!mounts.show(text, std::string("/etc/") + name))
			return std::string("cannot bind a file over /etc/") + name;
	return "";
}

}  // namespace harness
