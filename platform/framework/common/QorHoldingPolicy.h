// HoldingPolicy: whether a body handed to a sleeping worker should start on the dispatcher's own
// processor. It should when the dispatcher hands bodies on one at a time and then waits (a
// listener serving one request at a time: this hand-off and the one before it found no other body
// running): the worker, held there until it runs, needs no other processor to wake and finds the
// dispatcher's data in the cache. Once several bodies run, workers start wherever the system puts
// them. The pool owns one, under its lock.
//
// Why: on the virtual machine it was measured on, a thread woken on an idle processor waits 38 us
// on average before it runs, and the hand-off to a worker was about a fifth of a one-at-a-time
// request's CPU time and latency, nearly all of it that crossing (the same agent confined to one
// processor gained as much as running the request without a hand-off). Holding the woken worker
// took the agent's CPU per request, one at a time, from 179 to 165 us and the median latency
// from 287 to 262 us (116 -> 96 us and 188 -> 152 us with request directories on a tmpfs), for
// three system calls per request. With eight requests in flight, 86 of 9,331 hand-offs were held
// and nothing moved beyond the noise (docs/performance.md: "The hand-off to the request
// processor, measured", and change 25).
//
// Thread-safety: none of its own; the pool calls it under its mutex.
#pragma once

#include <cstddef>

namespace qor_workers {

class HoldingPolicy {
 public:
  // Called at every hand-off, to a new worker too: othersRunning counts the bodies that run besides
  // the dispatcher's own. True when the body, if it goes to a worker asleep, should start on the
  // dispatcher's processor (a worker still awake already runs somewhere, and stays there).
  bool AtHandOff(std::size_t othersRunning) {
    const bool noneRunning = othersRunning == 0;
    const bool oneAtATime = noneRunning && previousFoundNoneRunning_;
    previousFoundNoneRunning_ = noneRunning;
    return oneAtATime;
  }

  // Forgets the hand-offs so far (a forked child: its parent's say nothing of its own).
  void Forget() { previousFoundNoneRunning_ = false; }

 private:
  bool previousFoundNoneRunning_ = false;
};

}  // namespace qor_workers
