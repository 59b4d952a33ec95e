// The owner checks of the kit on Windows: whose is the listener on 127.0.0.1, and whose is the
// agent's side of a connection we made, by the exact four-tuple in the system's TCP table, then
// the owning process's user compared with ours (fail closed: anything that cannot be told
// refuses). Each check reads through the lookup calls it is given, so that tests play back
// recorded tables; the kit's own checks use OwnerLookupInUse(). Windows leaf.
// Thread-safety: stateless; any thread. ReplaceOwnerLookupForTests only while no check runs.
#pragma once

#include <cstdint>
#include <string>

#include "TcpTable.h"
#include "win32/TcpOwners.h"

namespace tarvo::connect::detail {

struct OwnerAnswer {
  enum Verdict { kOwn, kOther, kNobody, kUnknown } verdict = kUnknown;
  std::string owner;  // kOther: the owner's SID
  std::string me;     // kOther: this user's SID
  std::string why;    // kUnknown: why the owner cannot be told
  // The table named the socket's process (its answer stands even when that process's user
  // cannot be told: no other socket then answers for it).
  bool processNamed = false;
};

// The owner of the listening sockets that take a connection to 127.0.0.1:port.
OwnerAnswer OwnerOfLoopbackListener(const OwnerLookupCalls& calls, std::uint16_t port);
// The owner of the agent's side of the connection from ours to agents: the socket that accepted
// it, or when the table names no process for that socket, the listener on agents.
OwnerAnswer OwnerOfServerSide(const OwnerLookupCalls& calls, const Endpoint& ours,
                              const Endpoint& agents);
// Throws as ListenerOwner.h says unless answer is kOwn.
void RequireOwn(const OwnerAnswer& answer, int port);

// The lookup the kit's checks use: the system's, except in the variant of the kit that the
// project's tests link, where a test may replace it.
const OwnerLookupCalls& OwnerLookupInUse();
// Only in the variant of the kit that the project's tests link (the shipped kit has no such
// function): puts calls in use, null puts the system's back. Under Wine the system's table names
// no process for a listening or an accepted socket, so that every real check refuses; tests
// that are not about the check stand in for the table there. calls must outlive every check.
void ReplaceOwnerLookupForTests(const OwnerLookupCalls* calls);

}  // namespace tarvo::connect::detail
