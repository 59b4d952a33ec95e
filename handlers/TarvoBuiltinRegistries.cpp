/*
 * Fills three registries of the command-handler factory with creators, which make a new handler on
 * each call. The common commands come from one name table, run through CreatorFor once per
 * registry; two info commands are then added to one registry each. All creators share a single
 * copy of the options. Stopping is separate: it raises the process-wide signal and leaves the
 * registries as they are.
 */
#include "TarvoBuiltinRegistries.h"

#include <memory>

#include "TarvoBasicHandlers.h"
#include "TarvoNotifyHandler.h"
#include "TarvoSessionHandlers.h"
#include "TarvoStatusHandler.h"
#include "TarvoStopSignal.h"
#include "TarvoWaitHandlers.h"
#include "VelTarvoCmdHdlrFactory.h"

const char* const kTarvoCommonCommands[] = {
    "ping",
    "echo",
    "status",
    "sleep",
    "longtask",
    "notify",
    "preLoginEx",
    "logout",
    "checkoutEx",
    "checkoutEx_overridedownload",
    "checkoutEx_overridegenericdownload",
    "checkoutEx_filesizedownload",
    "checkoutEx_filesizegenericdownload",
};
// Total size divided by the size of one pointer: 13 entries here, and it follows the table when
// names are added.
const int kTarvoCommonCommandCount =
    static_cast<int>(sizeof kTarvoCommonCommands / sizeof kTarvoCommonCommands[0]);

namespace {

using Options = std::shared_ptr<const TarvoBuiltinOptions>;

VelTarvoCmdHdlrFactory::Creator CreatorFor(const std::string& command, const Options& options) {
  if (command == "ping") return TarvoHandlerCreator<TarvoPingHandler>(options);
  if (command == "echo") return TarvoHandlerCreator<TarvoEchoHandler>(options);
  if (command == "status") return TarvoHandlerCreator<TarvoStatusHandler>(options);
  if (command == "sleep") return TarvoHandlerCreator<TarvoSleepHandler>(options);
  if (command == "longtask") return TarvoHandlerCreator<TarvoLongTaskHandler>(options);
  if (command == "notify") return TarvoHandlerCreator<TarvoNotifyHandler>(options);
  if (command == "preLoginEx") return TarvoHandlerCreator<TarvoPreLoginExHandler>(options);
  if (command == "logout") return TarvoHandlerCreator<TarvoLogoutHandler>(options);
  // This is also the fallback: a name added to the table without its own branch above becomes a
  // download command.
  return TarvoHandlerCreator<TarvoDownloadHandler>(options);  // the download family
}

void RegisterCommon(const char* registry, const Options& options) {
  // Creates the registry under its name before commands are added to it.
  VelTarvoCmdHdlrFactory::RegisterRegistry(registry);
  for (int i = 0; i < kTarvoCommonCommandCount; ++i) {
    VelTarvoCmdHdlrFactory::RegisterCommandHandler(registry, kTarvoCommonCommands[i],
                                                   CreatorFor(kTarvoCommonCommands[i], options));
  }
}

}  // namespace

void RegisterBuiltinRegistries(const TarvoBuiltinOptions& options) {
  // The creators hold this copy through shared ownership, so the caller's options may go out of
  // scope after the call.
  auto shared = std::make_shared<const TarvoBuiltinOptions>(options);
  RegisterCommon(VelTarvoCmdHdlrFactory::kDefaultRegistry, shared);
  RegisterCommon(VelTarvoCmdHdlrFactory::kWLNRegistry, shared);
  RegisterCommon(VelTarvoCmdHdlrFactory::kMorvRegistry, shared);
  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      VelTarvoCmdHdlrFactory::kWLNRegistry, "wlnInfo",
      TarvoHandlerCreator<TarvoRegistryInfoHandler>(shared));
  VelTarvoCmdHdlrFactory::RegisterCommandHandler(
      VelTarvoCmdHdlrFactory::kMorvRegistry, "morvInfo",
      TarvoHandlerCreator<TarvoRegistryInfoHandler>(shared));
}

void StopBuiltinHandlers() {
  TarvoRaiseStopSignal();
}
