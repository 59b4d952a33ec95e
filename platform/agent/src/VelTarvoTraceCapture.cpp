// Test captures of trace lines: every live capture whose channel matches receives each line,
// masked, whatever the sink. Portable code.
#include <algorithm>
#include <string>
#include <vector>

#include "QorMutex.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoTraceInternal.h"

// Keeps copies of trace lines in memory for as long as a capture object lives. The constructor
// enters the object's Impl in a process-wide list, delivery appends to each entry whose channel
// fits, and the destructor takes it out again. One mutex guards the list and the lines of every
// Impl. The atomic count mirrors the list's size so that it can be read without that mutex, and
// Recount follows each change.
struct VelTarvoTraceCapture::Impl {
  std::string channel;             // empty: every channel
  std::vector<std::string> lines;  // "<step>:<text>"; guarded by the registry's mutex
  std::vector<std::size_t> textStart;
};

namespace veltarvo_trace {
namespace {

struct CaptureRegistry {
  QorMutex mutex;
  std::vector<VelTarvoTraceCapture::Impl*> captures QOR_GUARDED_BY(mutex);
  std::atomic<int> count{0};
};

CaptureRegistry& Registry() {
  // Lines traced while static objects are being destroyed still find a live mutex and list.
  static CaptureRegistry* registry = new CaptureRegistry;  // never destroyed
  return *registry;
}

}  // namespace

int CaptureCount() {
  return Registry().count.load();
}

void CaptureDeliver(const char* channel, const char* step, const std::string& text) {
  CaptureRegistry& registry = Registry();
  QorMutexLock lock(registry.mutex);
  for (VelTarvoTraceCapture::Impl* capture : registry.captures) {
    if (!capture->channel.empty() && capture->channel != channel) continue;
    std::string entry = std::string(step) + ":";
    // Where the text begins in the entry: for step "Open" the prefix is "Open:" and the start is
    // 5. It must stay in step with lines, index by index.
    capture->textStart.push_back(entry.size());
    capture->lines.push_back(entry + text);
  }
}

}  // namespace veltarvo_trace

VelTarvoTraceCapture::VelTarvoTraceCapture(const std::string& channelName)
    : impl_(new Impl{channelName, {}, {}}) {
  veltarvo_trace::Initialize();  // the environment's choice must not arrive after the capture
  auto& registry = veltarvo_trace::Registry();
  {
    QorMutexLock lock(registry.mutex);
    registry.captures.push_back(impl_);
    registry.count.store(static_cast<int>(registry.captures.size()));
  }
  veltarvo_trace::Recount();
}

VelTarvoTraceCapture::~VelTarvoTraceCapture() {
  auto& registry = veltarvo_trace::Registry();
  {
    QorMutexLock lock(registry.mutex);
    auto& captures = registry.captures;
    // Removed under the mutex before the delete below, so no delivery can still be using impl_.
    captures.erase(std::remove(captures.begin(), captures.end(), impl_), captures.end());
    registry.count.store(static_cast<int>(captures.size()));
  }
  veltarvo_trace::Recount();
  delete impl_;
}

std::vector<std::string> VelTarvoTraceCapture::Lines() const {
  QorMutexLock lock(veltarvo_trace::Registry().mutex);
  // The copy is made while the lock is held, so later deliveries do not affect it.
  return impl_->lines;
}

bool VelTarvoTraceCapture::Contains(const std::string& fragment) const {
  QorMutexLock lock(veltarvo_trace::Registry().mutex);
  for (std::size_t i = 0; i < impl_->lines.size(); ++i) {
    // The search starts after the prefix, so a fragment found only in the step name does not
    // count.
    if (impl_->lines[i].find(fragment, impl_->textStart[i]) != std::string::npos) return true;
  }
  return false;
}
