// VelTarvoClientLoop: the readiness loop of one listening server connection (one per Connect): the
// listening socket and every accepted client in one VelTarvoReadySet, served by the connection's
// one reading thread. Next gives the next complete message of any client, or the loss of one;
// the clients take turns (VelTarvoTurnQueue) with each other and with the connectors that wait to
// be accepted, so a client that sends a flood, trickles a message or holds an idle connection
// keeps nobody else waiting. A connector is accepted only when its socket belongs to our own user
// (the constant-cost check of VelTarvoPeerIsOwnUser); any other is closed at once.
//
// Bounds (VelTarvoClientLimits): at most maxClients are served at once, more wait in the listening
// socket's queue; a client whose requests run at its bound, or while all requests run at theirs,
// or to whom the listener's own reply has not gone out yet, is read no further until that changes
// (nothing is lost: its requests wait in the socket); a message that has begun must be complete
// within 5 s of the first wait for its rest; and while every place is taken, a client with nothing
// running that has sent nothing for the idle time gives its place to a connector that waits.
//
// Owned (std::shared_ptr) by its connection and by the thread inside Next or AwaitClient, so that
// Close never closes a socket under a waiting thread: it shuts the sockets down and signals the
// wake-up signal, and the sockets close with the last user.
// Thread-safety: Next, AwaitClient and Drop are the reading thread's (serialised here); Close and
// IsClosed may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QorMutex.h"
#include "QorResult.h"
#include "src/VelTarvoClientLimits.h"
#include "src/VelTarvoClientShare.h"
#include "src/VelTarvoReadySet.h"
#include "src/VelTarvoServerClient.h"
#include "src/VelTarvoSocketCalls.h"
#include "src/VelTarvoTurnQueue.h"

class VelTarvoClientLoop {
 public:
  enum class Outcome {
    kMessage,     // a whole message of a client
    kClientLost,  // a client has gone: its stream ended (it may still receive the replies it is
                  // owed), or it broke the framing, stalled, or gave its place to a connector
    kFailed,      // the loop is closed, or its listening socket is broken and no client is left
  };

  // listenFd: a listening, non-blocking socket, owned by the loop from now on.
  VelTarvoClientLoop(VelTarvoSocket listenFd, const VelTarvoClientLimits& limits);
  VelTarvoClientLoop(const VelTarvoClientLoop&) = delete;
  VelTarvoClientLoop& operator=(const VelTarvoClientLoop&) = delete;

  // Makes the ready set and the wake-up descriptors; E_FAIL (last error set) when it cannot.
  HRESULT Open();

  // Waits for the next message of any client, accepting connectors meanwhile. kMessage: message
  // and its client (the message may be empty).
  Outcome Next(std::string& message, std::shared_ptr<VelTarvoServerClient>& client);
  // Returns at once while a client is served; otherwise waits until a connector of our own user
  // has been accepted. E_FAIL when the loop is closed or its listening socket is broken.
  HRESULT AwaitClient();
  // Ends client and takes it out of the loop.
  void Drop(const std::shared_ptr<VelTarvoServerClient>& client);

  // Ends every client (those that still receive the replies they are owed too), shuts the
  // listening socket down and wakes the reading thread: Next and AwaitClient fail from now on.
  void Close();
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

 private:
  // One client in service; the fields beside the client are the reading thread's.
  struct Entry {
    std::uint64_t key;
    std::shared_ptr<VelTarvoServerClient> client;
    VelTarvoReadySet::Want watched;
    bool hungUp = false;              // reported gone while nothing was wanted of it
    std::int64_t restDeadlineMs = 0;  // the rest of a begun message is due by then (0: none)
  };

  // What a turn came to: nothing for the caller, or one of the outcomes.
  enum class Turn { kNothing, kMessage, kLost };

  // Looks for what is ready (waiting for it when no turn is left) and begins a round of turns;
  // false when the loop is closed or the wait fails.
  bool Gather() QOR_REQUIRES(readingMutex_);
  // Makes the set wait for what each client may do now, and gives a turn to every client that
  // may be read again and has a whole message waiting in its buffer.
  void WatchWhatMayHappen() QOR_REQUIRES(readingMutex_);
  // Milliseconds until the nearest deadline (-1: none).
  int NextDeadlineMs() const QOR_REQUIRES(readingMutex_);
  // Gives a turn to each client whose time is up (a begun message, output that waits).
  void TurnsForDeadlines() QOR_REQUIRES(readingMutex_);

  Turn TakeClientTurn(Entry& entry, std::string& message) QOR_REQUIRES(readingMutex_);
  Turn TakeListenTurn() QOR_REQUIRES(readingMutex_);
  // Accepts one connector; false when there is none to accept now (or accepting has stopped).
  bool AcceptOne() QOR_REQUIRES(readingMutex_);
  // The client that has been idle longest with its place wanted (nothing running, nothing waiting
  // to go out, idle for the idle time); null when there is none.
  Entry* LongestIdle() QOR_REQUIRES(readingMutex_);

  Entry* Find(std::uint64_t key) QOR_REQUIRES(readingMutex_);
  void Remove(std::uint64_t key) QOR_REQUIRES(readingMutex_);
  // A client whose stream has ended: out of the loop, ended once its requests are over.
  void LetFinish(Entry& entry) QOR_REQUIRES(readingMutex_);
  void EndAndRemove(Entry& entry) QOR_REQUIRES(readingMutex_);

  const VelTarvoClientLimits limits_;
  VelTarvoSocket listenFd_;
  VelTarvoWakeSignal wake_;  // signalled once the loop is closed
  std::shared_ptr<VelTarvoClientShare> share_;
  std::atomic<bool> closed_{false};

  QorMutex readingMutex_;  // held by Next, AwaitClient and Drop
  // The reading thread's, under readingMutex_:
  VelTarvoReadySet ready_ QOR_GUARDED_BY(readingMutex_);
  VelTarvoTurnQueue turns_ QOR_GUARDED_BY(readingMutex_);
  std::vector<VelTarvoReadySet::Event> events_ QOR_GUARDED_BY(readingMutex_);
  VelTarvoReadySet::Want listenWatched_ QOR_GUARDED_BY(readingMutex_) =
      VelTarvoReadySet::Want::kNothing;
  bool listenBroken_ QOR_GUARDED_BY(readingMutex_) = false;
  std::int64_t acceptPausedUntilMs_ QOR_GUARDED_BY(readingMutex_) = 0;
  std::uint64_t nextKey_ QOR_GUARDED_BY(readingMutex_);

  // Protects entries_ and finishing_ against Close. Clients are added and removed by the reading
  // thread only, holding both locks, and it reads them holding readingMutex_ alone: a rule the
  // analysis cannot state, so they carry no QOR_GUARDED_BY.
  QorMutex tableMutex_;
  std::vector<Entry> entries_;
  // Clients read to the end of their stream whose replies are still owed, for Close.
  std::vector<std::weak_ptr<VelTarvoServerClient>> finishing_;
};
