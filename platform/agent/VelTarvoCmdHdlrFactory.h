// VelTarvoCmdHdlrFactory: the process-wide command-handler factory and its registries.
//
// A registry is a name ("VelTarvoClientRegistry", "VelTarvoWLNClientRegistry",
// "MorvTarvoClientRegistry" exist from the start, empty) mapping command names to handler
// creators. The host registers handlers at start-up with RegisterCommandHandler (registering a
// command again replaces it). InitializeCommandRegistry chooses the registry for the calling
// thread only, so requests that use different registries at the same time never get each other's
// handlers; a thread that never chose one uses "VelTarvoClientRegistry". On a QorThreads worker the
// choice lasts for the body that made it: the next body on that worker starts with the default.
//
// GetCmdHdlrFactory hands out the instance with a reference; DeleteCmdHdlrFactory gives one back;
// handlers already created stay valid. The instance keeps no state of its own (the registries are
// process-wide) and lives until the process ends, so a pointer stays usable after its release.
// Thread-safety: every operation may be called from any thread (registries under a lock).
#pragma once

#include <functional>

#include "QorUnicodeString.h"
#include "VelITarvoCmdHdlr.h"

class VelTarvoCmdHdlrFactory {
 public:
  // Makes a new handler with one reference (the caller's), or null.
  using Creator = std::function<VelITarvoCmdHdlr*()>;

  // The registries that exist from the start; the first is the default.
  static constexpr const char* kDefaultRegistry = "VelTarvoClientRegistry";
  static constexpr const char* kWLNRegistry = "VelTarvoWLNClientRegistry";
  static constexpr const char* kMorvRegistry = "MorvTarvoClientRegistry";

  static VelTarvoCmdHdlrFactory* GetCmdHdlrFactory();
  static void DeleteCmdHdlrFactory();
  // E_FAIL for a registry name that does not exist, E_INVALIDARG for an empty one (the thread's
  // choice is then unchanged).
  static HRESULT InitializeCommandRegistry(const QorUnicodeString& registryName);

  // handlerName receives a name for the command's handler in the thread's registry, empty when the
  // registry has none. The flag is accepted and has no effect.
  HRESULT LookupCommandName(const QorUnicodeString& command, QorUnicodeString& handlerName,
                            unsigned char flag);
  // *handler receives a new handler for the command from the thread's registry (one reference, the
  // caller's). E_FAIL when the registry has none or its creator gives none.
  HRESULT CreateCmdHdlrObject(const QorUnicodeString& command, VelITarvoCmdHdlr** handler);

  // Registration (creates the registry when new).
  static void RegisterCommandHandler(const QorUnicodeString& registry,
                                     const QorUnicodeString& command, Creator creator);
  static void RegisterRegistry(const QorUnicodeString& registry);
  // Removes every handler of every registry (tests); the three standard names stay, empty.
  static void ResetRegistries();
  // The registry the calling thread has chosen.
  static QorUnicodeString GetThreadRegistry();

 private:
  VelTarvoCmdHdlrFactory() = default;
};
