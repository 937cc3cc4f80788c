// A host that answers pings late: a network namespace of its own, joined to the caller's by a
// veth pair, where icmp_responder.py (from the tests' data folder) sends every echo reply
// `delayMs` after its request came in, the kernel's own answers being off there. The caller
// must be root in a network namespace of its own (the peer's end of the pair is moved out of it).
// The peer's namespace, and the pair with it, goes when the responder ends with the object.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/Oracle.h"

namespace probetest {

class DelayedPingPeer {
public:
    // Our end is `link`0 with localAddress, the peer's `link`1 with peerAddress, both in a /24.
    DelayedPingPeer(const std::string& link, const std::string& localAddress, const std::string& peerAddress,
                    int delayMs) {
        const std::string ours = link + "0";
        const std::string theirs = link + "1";
        if (!testsupport::RequireTool("python3") || !testsupport::RequireTool("unshare") ||
            !testsupport::RequireTool("nsenter")) {
            return;
        }
        if (!testsupport::Ip({"link", "add", ours, "type", "veth", "peer", "name", theirs}) ||
            !testsupport::Ip({"addr", "add", localAddress + "/24", "dev", ours}) ||
            !testsupport::Ip({"link", "set", ours, "up"})) {
            return;
        }
        const std::string script = (testsupport::SourceDir() / "pacswatch/probe/tests/data/icmp_responder.py").string();
        responder_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"unshare", "--net", "python3", script, std::to_string(delayMs)},
            dir_ / "responder.log");
        // Listening, and so in its own namespace, once it says so.
        if (!responder_->WaitForLog("ready", std::chrono::seconds(20))) {
            ADD_FAILURE() << "the ICMP responder did not start: " << testsupport::ReadFile(responder_->log());
            return;
        }
        // Both ends know each other's hardware address from the start: a first request must not
        // wait out a lost ARP exchange (a second's retry) on a link that has just come up.
        const std::string ourMac = LinkAddress(ours);
        const std::string theirMac = LinkAddress(theirs);
        if (ourMac.empty() || theirMac.empty()) return;
        const std::string pid = std::to_string(responder_->pid());
        auto inPeer = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"nsenter", "-t", pid, "-n", "ip"});
            return testsupport::RunChecked(args);
        };
        ready_ = testsupport::Ip({"link", "set", theirs, "netns", pid}) && inPeer({"link", "set", "lo", "up"}) &&
                 inPeer({"addr", "add", peerAddress + "/24", "dev", theirs}) && inPeer({"link", "set", theirs, "up"}) &&
                 inPeer({"neigh", "replace", localAddress, "lladdr", ourMac, "dev", theirs, "nud", "permanent"}) &&
                 testsupport::Ip({"neigh", "replace", peerAddress, "lladdr", theirMac, "dev", ours, "nud", "permanent"});
    }
    DelayedPingPeer(const DelayedPingPeer&) = delete;
    DelayedPingPeer& operator=(const DelayedPingPeer&) = delete;

    bool ready() const { return ready_; }

private:
    // The link's hardware address as `ip` shows it in this namespace, or "" when unknown.
    static std::string LinkAddress(const std::string& link) {
        const testsupport::CommandResult shown = testsupport::Run({"ip", "-o", "link", "show", "dev", link});
        const std::string key = "link/ether ";
        const size_t at = shown.out.find(key);
        if (shown.exitCode != 0 || at == std::string::npos) return "";
        const size_t start = at + key.size();
        return shown.out.substr(start, shown.out.find(' ', start) - start);
    }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ChildProcess> responder_;
    bool ready_ = false;
};

}  // namespace probetest
