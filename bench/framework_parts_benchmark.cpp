// The agent's own XML road, step by step: the same command document, thin request and response
// document as the other benchmarks, but through the framework's XML services (QorIXML...), which
// the listener and the request processor call. Each step runs on one kept thread, or on a new
// thread per call (new_thread:1), as a request processor does.
#include <benchmark/benchmark.h>

#include <functional>
#include <thread>

#include "QorXMLFactory.h"
#include "support/bench_main.h"
#include "support/latency_recorder.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

const QorListValQorUnicodeString kNoOptions;

struct Services {
  QorIXMLDOMDocumentBuilder_var builder;
  QorIXMLSAX2Factory_var factory;
  QorListValQorUnicodeString parse_names, parse_values, write_names, write_values;

  Services() {
    CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM);
    CreateQorIXMLSAX2Factory(factory, CLSID_XML4C_SAX);
    parse_names.Append("QorDoValidation");
    parse_values.Append("false");
    write_names.Append("QorEncoding");
    write_values.Append("UTF-8");
  }
  bool ok() const { return builder && factory; }

  bool Parse(QorIXMLInputSource_var& source, QorIDOMDocument_var& document) {
    return SUCCEEDED(builder->Parse(source, document, parse_names, parse_values,
                                    QorIXMLEntityResolver_var(), QorIXMLErrorHandler_var())) &&
           document;
  }
  bool ParseFile(const std::string& path, QorIDOMDocument_var& document) {
    QorIXMLInputSource_var source;
    return SUCCEEDED(factory->CreateInputSource(path, "TarvoRequest", source)) &&
           Parse(source, document);
  }
  bool ParseText(const std::string& text, QorIDOMDocument_var& document) {
    QorIXMLInputSource_var source;
    return SUCCEEDED(factory->CreateInputSourceFromString(text, "ThinRequest", source)) &&
           Parse(source, document);
  }
  bool Attribute(QorIDOMDocument_var& document, const char* name, QorUnicodeString& value) {
    QorIDOMElement_var root;
    return SUCCEEDED(document->GetDocumentElement(root)) && root &&
           SUCCEEDED(root->GetAttribute(name, value)) && !value.IsEmpty();
  }
};

// Runs step on this thread, or on a new thread that is joined (new_thread), timing both alike.
bool Timed(benchmark::State& state, LatencyRecorder& latency, bool new_thread,
           const std::function<bool()>& step) {
  bool ok = false;
  latency.Start();
  if (new_thread) {
    std::thread([&] { ok = step(); }).join();
  } else {
    ok = step();
  }
  latency.Stop(state);
  return ok;
}

// One parse per iteration, timed on the kept thread or on a new one (range(0)); parse reads the
// prepared request and says whether it gave what the listener reads.
template <class Parse>
void ParseBenchmark(benchmark::State& state, const char* failure, Parse&& parse) {
  Services xml;
  RequestFiles files;
  PreparedRequest request;
  if (!xml.ok() || !files.Prepare(request)) {
    state.SkipWithError("no XML services");
    return;
  }
  LatencyRecorder latency;
  for (auto _ : state) {
    const bool ok = Timed(state, latency, state.range(0) != 0, [&] { return parse(xml, request); });
    if (!ok) {
      state.SkipWithError(failure);
      break;
    }
  }
  latency.Report(state);
}

void FW_thin_request_parse(benchmark::State& state) {
  ParseBenchmark(state, "the thin request does not parse",
                 [](Services& xml, const PreparedRequest& request) {
                   QorIDOMDocument_var document;
                   QorUnicodeString dirname;
                   return xml.ParseText(request.thin_request, document) &&
                          xml.Attribute(document, "dirname", dirname);
                 });
}
BENCHMARK(FW_thin_request_parse)->ArgName("new_thread")->Arg(0)->Arg(1)->UseManualTime();

void FW_command_document_parse(benchmark::State& state) {
  ParseBenchmark(state, "the command document does not parse",
                 [](Services& xml, const PreparedRequest& request) {
                   QorIDOMDocument_var document;
                   QorUnicodeString cname;
                   return xml.ParseFile(request.document_path, document) &&
                          xml.Attribute(document, "cname", cname);
                 });
}
BENCHMARK(FW_command_document_parse)->ArgName("new_thread")->Arg(0)->Arg(1)->UseManualTime();

// The parsed command document written back to a string (the request keeps it).
void FW_command_document_write_back(benchmark::State& state) {
  Services xml;
  RequestFiles files;
  PreparedRequest request;
  QorIDOMDocument_var document;
  if (!xml.ok() || !files.Prepare(request) || !xml.ParseFile(request.document_path, document)) {
    state.SkipWithError("no XML services");
    return;
  }
  LatencyRecorder latency;
  QorUnicodeString text;
  for (auto _ : state) {
    latency.Start();
    const bool ok = SUCCEEDED(xml.builder->Write(document, text, kNoOptions, kNoOptions));
    latency.Stop(state);
    if (!ok) {
      state.SkipWithError("cannot write the document");
      break;
    }
  }
  latency.Report(state);
}
BENCHMARK(FW_command_document_write_back)->UseManualTime();

// A response-sized document built with the DOM and written to a new file in a fresh directory.
void FW_response_write_to_file(benchmark::State& state) {
  Services xml;
  RequestFiles files;
  if (!xml.ok() || !files.ok()) {
    state.SkipWithError("no XML services");
    return;
  }
  LatencyRecorder latency;
  PreparedRequest request;
  for (auto _ : state) {
    if (!files.Prepare(request)) {
      state.SkipWithError("cannot write the request directory");
      break;
    }
    latency.Start();
    QorIDOMDocument_var document;
    QorIDOMElement_var root, info, reason;
    QorIDOMNode_var text;
    bool ok = SUCCEEDED(xml.builder->CreateDocument(document)) &&
              SUCCEEDED(document->CreateElement("response", root)) &&
              SUCCEEDED(document->AppendChild(root));
    ok = ok && SUCCEEDED(root->SetAttribute("result", "success")) &&
         SUCCEEDED(root->SetAttribute("cname", "ping")) &&
         SUCCEEDED(root->SetAttribute("cse", "BenchConnector")) &&
         SUCCEEDED(document->CreateElement("info", info)) && SUCCEEDED(root->AppendChild(info)) &&
         SUCCEEDED(document->CreateElement("reason", reason)) &&
         SUCCEEDED(info->AppendChild(reason)) &&
         SUCCEEDED(document->CreateTextNode("pong: the agent is alive", text)) &&
         SUCCEEDED(reason->AppendChild(text));
    ok = ok && SUCCEEDED(xml.builder->WriteToFile(document, request.directory + "/Response.xml",
                                                  xml.write_names, xml.write_values));
    latency.Stop(state);
    files.Remove(request);
    if (!ok) {
      state.SkipWithError("cannot write the response document");
      break;
    }
  }
  latency.Report(state);
}
BENCHMARK(FW_response_write_to_file)->UseManualTime();

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, nullptr);
}
