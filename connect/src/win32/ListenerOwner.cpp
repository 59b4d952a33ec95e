// Windows body of the owner checks of the agent's listener (see ListenerOwner.h and
// win32/OwnerChecks.h): the system's TCP table by the exact four-tuple, the owning process's
// user compared with ours; every answer that is not certain refuses.
#include "ListenerOwner.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <vector>

#include "tarvo/connect/Errors.h"
#include "win32/OwnerChecks.h"

namespace tarvo::connect::detail {
namespace {

OwnerAnswer Unknown(const std::string& why) {
  OwnerAnswer answer;
  answer.verdict = OwnerAnswer::kUnknown;
  answer.why = why;
  return answer;
}

// The process that owns the rows found by rule in the table which, and whose user it is. The
// table is read again while the process is held open, so that an id that passed to another
// process meanwhile is not taken for the owner.
// namesAProcess tells, where the rule finds no single owner, whether a row it looked at still
// named a process: that answer stands then (no other socket answers for it).
using Rule = std::function<Owner(const std::vector<TcpRow>&, std::uint32_t&)>;
using Naming = std::function<bool(const std::vector<TcpRow>&)>;
OwnerAnswer Judge(const OwnerLookupCalls& calls, TcpRows which, const Rule& rule,
                  const Naming& namesAProcess = nullptr) {
  Sid me;
  std::string why;
  if (!UserOfThisProcess(calls, me, why)) return Unknown(why);
  std::vector<TcpRow> rows;
  if (!ReadOwnedTcpRows(calls, which, rows, why)) return Unknown(why);
  std::uint32_t pid = 0;
  switch (rule(rows, pid)) {
    case Owner::kKnown:
      break;
    case Owner::kNobody: {
      OwnerAnswer answer;
      answer.verdict = OwnerAnswer::kNobody;
      return answer;
    }
    case Owner::kUnknown: {
      OwnerAnswer unknown = Unknown("the system's TCP table names no single process for it");
      unknown.processNamed = namesAProcess && namesAProcess(rows);
      return unknown;
    }
  }
  const auto stillOwner = [&calls, which, &rule, pid] {
    std::vector<TcpRow> again;
    std::string ignored;
    std::uint32_t now = 0;
    return ReadOwnedTcpRows(calls, which, again, ignored) && rule(again, now) == Owner::kKnown &&
           now == pid;
  };
  Sid user;
  if (!UserOfProcess(calls, pid, stillOwner, user, why)) {
    OwnerAnswer unknown = Unknown(why);
    unknown.processNamed = true;
    return unknown;
  }
  OwnerAnswer answer;
  answer.processNamed = true;
  answer.verdict = user == me ? OwnerAnswer::kOwn : OwnerAnswer::kOther;
  answer.owner = SidText(user);
  answer.me = SidText(me);
  return answer;
}

OwnerAnswer OwnerOfListenerAt(const OwnerLookupCalls& calls, const Endpoint& target) {
  return Judge(calls, TcpRows::kListeners,
               [&target](const std::vector<TcpRow>& rows, std::uint32_t& pid) {
                 return OwnerOfListener(rows, target, pid);
               });
}

bool EndsOf(SOCKET socket, Endpoint& ours, Endpoint& agents) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !EndpointFromSockaddr(address, ours)) {
    return false;
  }
  length = sizeof address;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         EndpointFromSockaddr(address, agents);
}

}  // namespace

OwnerAnswer OwnerOfLoopbackListener(const OwnerLookupCalls& calls, std::uint16_t port) {
  return OwnerOfListenerAt(calls, Endpoint::Loopback(port));
}

OwnerAnswer OwnerOfServerSide(const OwnerLookupCalls& calls, const Endpoint& ours,
                              const Endpoint& agents) {
  // The agent's accepted socket: its own end is our peer, its peer is our end.
  OwnerAnswer accepted = Judge(
      calls, TcpRows::kConnections,
      [&ours, &agents](const std::vector<TcpRow>& rows, std::uint32_t& pid) {
        return OwnerOfConnection(rows, agents, ours, pid);
      },
      [&ours, &agents](const std::vector<TcpRow>& rows) {
        // Rows of the four-tuple that disagree: a process is named, and none of them is trusted.
        for (const TcpRow& row : rows) {
          if (row.state == kTcpEstablished && row.local == agents && row.remote == ours &&
              row.inode != 0) {
            return true;
          }
        }
        return false;
      });
  if (accepted.processNamed) return accepted;
  // Not accepted yet, or its process not named: the listener answers for it.
  return OwnerOfListenerAt(calls, agents);
}

void RequireOwn(const OwnerAnswer& answer, int port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  switch (answer.verdict) {
    case OwnerAnswer::kOwn:
      return;
    case OwnerAnswer::kNobody:
      throw NoAgentError(NoAgentReason::kNothingListening, "no agent: nothing listens on " + where);
    case OwnerAnswer::kUnknown:
      throw ForeignListenerError(
          port, -1,
          "refusing the listener on " + where + ": its owner cannot be told (" + answer.why + ")");
    case OwnerAnswer::kOther:
      break;
  }
  throw ForeignListenerError(port, -1,
                             "refusing the listener on " + where + ": it belongs to " +
                                 answer.owner + ", not to this user (" + answer.me +
                                 "); a stale port file may name a port another user has taken");
}

void RequireOwnLoopbackListener(int port) {
  RequireOwn(OwnerOfLoopbackListener(OwnerLookupInUse(), static_cast<std::uint16_t>(port)), port);
}

void RequireOwnServerSide(const StreamSocket& socket, int port) {
  Endpoint ours, agents;
  if (!EndsOf(static_cast<SOCKET>(socket.Native()), ours, agents)) {
    RequireOwn(Unknown("the ends of the connection cannot be told"), port);
  }
  RequireOwn(OwnerOfServerSide(OwnerLookupInUse(), ours, agents), port);
}

}  // namespace tarvo::connect::detail
