// Which registry serves a request: the one the client context names, the default one when it names
// none, and still a handler when the named registry cannot be chosen.
#include "VelTarvoClientTrace.h"
#include "library/processor_fixture.h"

namespace processor_test {
namespace {

struct RegistryCase {
  const char* label;
  // Set on the client context before the run; an empty string means that no registry is named.
  const char* contextRegistry;
  // Both the name of a registry and the content its handler answers with.
  const char* servedBy;
  const char* traced;
};

void PrintTo(const RegistryCase& c, std::ostream* out) {
  *out << c.label;
}

class RegistryTest : public ProcessorTest, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryTest, HandlerComesFromTheRegistryInUse) {
  const RegistryCase& c = GetParam();
  // The same command is registered in both registries, each handler answering with its registry's
  // name. A request is thus served either way, and only the content tells which one was used.
  for (const char* registry : {"VelTarvoClientRegistry", "MorvTarvoClientRegistry"}) {
    HandlerScript answer;
    // A "string" answer is kept as response content, which an "XML" answer to saveEx would not be.
    answer.format = "string";
    answer.content = registry;
    RegisterScriptedHandler("saveEx", answer, registry);
  }
  context_->SetCommandRegistry(c.contextRegistry);
  VelTarvoTraceCapture trace("VelTarvoDetails");

  const RunOutcome outcome = RunProcessor(WriteCommand(R"(cname="saveEx")"));

  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.responseContent, c.servedBy);
  EXPECT_TRUE(trace.Contains(c.traced));
}

// For the unknown name the trace reports the failed initialization, yet the request succeeds with
// the default registry's handler.
INSTANTIATE_TEST_SUITE_P(
    Registries, RegistryTest,
    ::testing::Values(
        RegistryCase{"NoneNamed", "", "VelTarvoClientRegistry",
                     " EMPTY Command Registry, Set to default i.e. VelTarvoClientRegistry"},
        RegistryCase{"Named", "MorvTarvoClientRegistry", "MorvTarvoClientRegistry",
                     " [Client Context] Client command registry name : MorvTarvoClientRegistry"},
        RegistryCase{"UnknownStillServed", "NoSuchRegistry", "VelTarvoClientRegistry",
                     " Could not initialize Command Registry!!!"}),
    CaseLabel());

}  // namespace
}  // namespace processor_test
