#!/usr/bin/env python3
"""Runs the Tarvo benchmarks interleaved, round after round, and prints medians and ratios.

One command from the repository root:

    python3 bench/run.py

builds the benchmarks in build/bench (Release) when needed, runs every figure once per round in a
rotating order (so that a slow moment of the machine falls on all of them alike), and prints the
median of each figure over the rounds, the ratios between figures and whether each goal is met.
Ratios are the medians of the per-round ratios: both figures of a ratio come from the same round.

--smoke runs each benchmark for a moment (one round, tiny batches) and only checks that it works.
A benchmark program that is missing from the build fails the run, but the ZeroMQ one: figure C is
skipped when libzmq was not found at build time.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

# What Google Benchmark appends to a name: a fixed iteration count and the manual-time mark.
SUFFIX = "(/iterations:[0-9]+)?(/manual_time)?"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1024 * 1024


class Figure:
    """One benchmark of one program; metrics are counter names of its JSON report."""

    def __init__(self, key, program, name, metrics, text):
        self.key, self.program, self.name, self.metrics, self.text = (
            key, program, name, metrics, text)


LATENCY = ["p50_us", "p99_us"]
CPU = ["cpu_us"]  # CPU time of the server side per request (all of the agent's threads)
FIGURES = [
    Figure("A", "channel_benchmark", "A_channel", LATENCY,
           "loopback ping-pong, 4-byte framing, no work"),
    Figure("L", "work_benchmark", "L_floor", LATENCY + CPU,
           "the floor of the exchange: string search, one read, one write and a rename, "
           "snprintf, on the server's thread"),
    Figure("B", "work_benchmark", "B_work", LATENCY + CPU,
           "own minimal server, essential work on its thread"),
    Figure("B_rate1", "work_benchmark", "B_work_rate_1", ["rps"] + CPU,
           "B as a rate, 1 connection, 1 in flight"),
    Figure("B_rate8", "work_benchmark", "B_work_rate_8", ["rps"] + CPU,
           "B as a rate, 8 connections, 1 in flight each"),
    Figure("Bt_rate1", "work_benchmark", "B_work_thread_per_request_rate_1", ["rps"],
           "B with a new thread per request, 1 connection"),
    Figure("Bt_rate8", "work_benchmark", "B_work_thread_per_request_rate_8", ["rps"],
           "B with a new thread per request, 8 connections"),
    Figure("B_conn1", "work_benchmark", "B_work_connectors/processes:1", LATENCY + ["rps"],
           "B with K's connector processes: 1"),
    Figure("B_conn8", "work_benchmark", "B_work_connectors/processes:8", LATENCY + ["rps"],
           "B with K's connector processes: 8, a connection each"),
    Figure("C", "zmq_benchmark", "C_zmq", LATENCY,
           "ZeroMQ REQ/REP doing the same work"),
    Figure("D", "agent_benchmark", "D_agent", LATENCY + CPU,
           "tarvo-agent, tracing off, client class, ping"),
    Figure("E", "agent_benchmark", "E_agent_trace_file", LATENCY + CPU,
           "D with tracing to a file"),
    Figure("D_rate1", "agent_benchmark", "D_agent_rate_1", ["rps"] + CPU,
           "D as a rate, 1 in flight"),
    Figure("F", "agent_benchmark", "F_agent_rate_8", ["rps"] + CPU,
           "D with 8 in flight on one connection"),
    Figure("G", "agent_benchmark", "G_launch_port_file", ["port_file_ms"],
           "LaunchSeparateProcess until the port file exists"),
    Figure("J", "agent_benchmark", "J_crowd_ping", ["ping_after_crowd_ms"],
           "the user's ping after 4,000 connect-and-close cycles by another user"),
    Figure("K1", "agent_benchmark", "K_agent_connectors/processes:1", LATENCY + ["rps"] + CPU,
           "1 connector process with a connection of its own, 1 in flight"),
    Figure("K8", "agent_benchmark", "K_agent_connectors/processes:8", LATENCY + ["rps"] + CPU,
           "8 connector processes, a connection each, 1 in flight each"),
    Figure("N", "agent_benchmark", "N_idle_connection_first_request",
           ["first_alone_ms", "first_beside_new_idle_ms", "first_beside_used_idle_ms",
            "idle_delay_ms"],
           "a connector's first request beside another's idle connection"),
]
# Large command documents (file lists): the agent's whole request beside the limits of the same
# file, scanned by Xerces-C's SAX2 reader (no handler work) and parsed into a Xerces-C DOM.
LARGE_SIZES = [1, 4, 15]
for _mb in LARGE_SIZES:
    FIGURES += [
        Figure("I_scan_%d" % _mb, "work_benchmark", "I_scan/MB:%d" % _mb,
               ["p50_us", "doc_bytes"], "%d MB file list, Xerces-C SAX2 scan, no handler" % _mb),
        Figure("I_dom_%d" % _mb, "work_benchmark", "I_dom/MB:%d" % _mb,
               ["p50_us", "doc_bytes", "peak_growth_kib"],
               "%d MB file list, Xerces-C DOM parse as B does" % _mb),
        Figure("I_%d" % _mb, "agent_benchmark", "I_agent_large_document/MB:%d" % _mb,
               ["p50_us", "doc_bytes", "peak_growth_kib", "rss_after_1s_growth_kib"],
               "tarvo-agent, a request with a %d MB file list" % _mb),
    ]
SMOKE_SKIPPED = {"I_scan_4", "I_dom_4", "I_4", "I_scan_15", "I_dom_15", "I_15"}
PARTS = [
    ("P_thin_request_parse/reuse_parser:1", "thin request parse, kept parser"),
    ("P_thin_request_parse/reuse_parser:0", "thin request parse, new parser"),
    ("P_command_document_parse/reuse_parser:1/in_memory:1",
     "command document parse, kept parser, read into memory"),
    ("P_command_document_parse/reuse_parser:0/in_memory:1",
     "command document parse, new parser, read into memory"),
    ("P_command_document_parse/reuse_parser:1/in_memory:0",
     "command document parse, kept parser, Xerces reads the file"),
    ("P_command_document_parse/reuse_parser:0/in_memory:0",
     "command document parse, new parser, Xerces reads the file"),
    ("P_command_document_root_only",
     "command document, root attributes only (SAX2 scan stopping after the root tag)"),
    ("P_response_write/mode:0", "response document, new file (O_EXCL)"),
    ("P_response_write/mode:1", "response document, truncating an existing file"),
    ("P_response_write/mode:2", "response document, temporary file renamed into place"),
    ("P_response_write/mode:3", "response document, temporary file renamed twice"),
    ("P_response_write/mode:4", "response document, temporary file renamed over an existing one"),
    ("P_thin_response_build", "thin response, DOM and serializer"),
    ("P_thread_create", "create, run and join an empty thread"),
]
# One trace line of the agent.
TRACE_PARTS = [
    ("T_trace_line/file:0/long_line:0", "trace line, sink off"),
    ("T_trace_line/file:1/long_line:0", "trace line to a file"),
    ("T_trace_line/file:1/long_line:1", "trace line carrying a thin request, to a file"),
    ("T_trace_mask", "secret masking of a line carrying a thin request"),
]
# The same steps through the framework's XML services, which the agent uses.
FRAMEWORK_PARTS = [
    ("FW_thin_request_parse/new_thread:0", "framework: thin request parse, same thread"),
    ("FW_thin_request_parse/new_thread:1", "framework: thin request parse, new thread each"),
    ("FW_command_document_parse/new_thread:0", "framework: command document parse, same thread"),
    ("FW_command_document_parse/new_thread:1",
     "framework: command document parse, new thread each"),
    ("FW_command_document_write_back", "framework: command document written back to a string"),
    ("FW_response_write_to_file", "framework: response document built and written to a new file"),
]
PART_TABLES = [("parts_benchmark", PARTS), ("framework_parts_benchmark", FRAMEWORK_PARTS),
               ("trace_benchmark", TRACE_PARTS)]
SOAK = Figure("H", "agent_benchmark", "H_memory",
              ["rss_idle_kib", "rss_warm_kib", "rss_after_kib", "rss_growth_kib",
               "rss_anon_growth_kib", "rss_file_growth_kib", "rss_growth_after_warmup_kib",
               "threads_idle", "threads_after", "soak_requests"],
              "resident memory idle and after the soak")


# The one program that the build leaves out on its own (without libzmq); every other is required.
OPTIONAL_PROGRAMS = {"zmq_benchmark": "ZeroMQ not found at build time"}


def program_path(bin_dir, program):
    path = os.path.join(bin_dir, program)
    return path if os.access(path, os.X_OK) else None


def build(build_dir):
    """Configures and builds an optimised tree for the benchmarks."""
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        generator = ["-G", "Ninja"] if shutil_which("ninja") else []
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DTARVO_BUILD_TESTS=OFF",
                        "-DTARVO_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    jobs = str(min(8, os.cpu_count() or 2))
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs], check=True,
                   stdout=subprocess.DEVNULL)


def shutil_which(name):
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(directory, name)
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def run_benchmarks(path, names, min_time, extra, timeout):
    """Runs the named benchmarks of one program; returns {name: report} and an error or None."""
    pattern = "^(" + "|".join(re.escape(n) for n in names) + ")" + SUFFIX + "$"
    command = [path, "--benchmark_filter=" + pattern, "--benchmark_format=json",
               "--benchmark_min_time=%g" % min_time, *extra]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, text=True)
    except subprocess.TimeoutExpired:
        return {}, "%s timed out after %d s" % (os.path.basename(path), timeout)
    if done.returncode != 0:
        return {}, "%s exited with %d: %s" % (os.path.basename(path), done.returncode,
                                              done.stderr.strip()[-2000:])
    try:
        report = json.loads(done.stdout)
    except ValueError:
        return {}, "%s printed no JSON report" % os.path.basename(path)
    results = {}
    for entry in report.get("benchmarks", []):
        name = re.sub(SUFFIX + "$", "", entry.get("run_name", entry.get("name", "")))
        results[name] = entry
    errors = ["%s: %s" % (n, e.get("error_message", "error")) for n, e in results.items()
              if e.get("error_occurred")]
    missing = [n for n in names if n not in results]
    if missing:
        errors.append("not run: " + ", ".join(missing))
    return results, ("; ".join(errors) or None)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=1):
    if value is None:
        return "-"
    if abs(value) >= 1000:
        return "{:,.0f}".format(value)
    return "{:.{}f}".format(value, digits)


class Results:
    def __init__(self):
        self.rounds = []  # per round: {figure key: {metric: value}}
        self.parts = []   # per round: {name: p50}
        self.soak = None
        self.skipped = {}  # figure key -> reason

    def value(self, key, metric, round_index=None):
        if round_index is not None:
            return self.rounds[round_index].get(key, {}).get(metric)
        return median([r.get(key, {}).get(metric) for r in self.rounds])

    def paired(self, fn):
        """The median over rounds of fn(round) (pairs figures of the same round)."""
        values = []
        for i in range(len(self.rounds)):
            try:
                v = fn(lambda k, m, i=i: self.value(k, m, i))
            except (TypeError, ZeroDivisionError):
                v = None
            values.append(v)
        return median(values)


def collect_round(args, results, order, extra):
    row = {}
    for figure in order:
        if figure.key in results.skipped:
            continue
        path = program_path(args.bin_dir, figure.program)
        reports, error = run_benchmarks(path, [figure.name], args.min_time, extra,
                                        args.timeout)
        if error:
            raise RuntimeError("%s (%s): %s" % (figure.key, figure.name, error))
        report = reports[figure.name]
        row[figure.key] = {m: report.get(m) for m in figure.metrics}
        if args.verbose:
            print("  %-9s %s" % (figure.key, "  ".join(
                "%s=%s" % (m, fmt(row[figure.key][m])) for m in figure.metrics)), flush=True)
    results.rounds.append(row)
    if args.no_parts:
        return
    parts = {}
    for program, table in PART_TABLES:
        path = program_path(args.bin_dir, program)
        names = [p[0] for p in table]
        reports, error = run_benchmarks(path, names, min(args.min_time, 0.2), [], args.timeout)
        if error:
            raise RuntimeError("%s: %s" % (program, error))
        parts.update({n: reports[n].get("p50_us") for n in names})
    results.parts.append(parts)


GOALS = [
    # (text, function of value getter, comparison, limit, unit)
    # Against the floor of the exchange (L): what the agent adds to the least code a request needs.
    ("D p50 / L p50", lambda v: v("D", "p50_us") / v("L", "p50_us"), "<=", 1.5, "x"),
    ("D p99 / L p99", lambda v: v("D", "p99_us") / v("L", "p99_us"), "<=", 1.5, "x"),
    ("D CPU / L server CPU per request, one at a time",
     lambda v: v("D", "cpu_us") / v("L", "cpu_us"), "<=", 2.0, "x"),
    ("F CPU / L server CPU per request, 8 in flight",
     lambda v: v("F", "cpu_us") / v("L", "cpu_us"), "<=", 2.0, "x"),
    ("D p50 / C p50", lambda v: v("D", "p50_us") / v("C", "p50_us"), "<=", 0.9, "x"),
    ("E p50 / D p50", lambda v: v("E", "p50_us") / v("D", "p50_us"), "<=", 1.2, "x"),
    ("F / B rate with 8 connections", lambda v: v("F", "rps") / v("B_rate8", "rps"), ">=", 1.0,
     "x"),
    ("F / D rate with 1 in flight", lambda v: v("F", "rps") / v("D_rate1", "rps"), ">=", 3.0,
     "x"),
    ("G port file (ms)", lambda v: v("G", "port_file_ms"), "<", 50.0, "ms"),
    ("J ping after the crowd (ms)", lambda v: v("J", "ping_after_crowd_ms"), "<", 1000.0, "ms"),
    ("K8 p50 / K1 p50, 8 connector processes beside one alone",
     lambda v: v("K8", "p50_us") / v("K1", "p50_us"), "<=", 1.5, "x"),
    ("K8 / B rate with 8 connections", lambda v: v("K8", "rps") / v("B_rate8", "rps"), ">=", 1.0,
     "x"),
    ("N delay of a first request by another's idle connection (ms)",
     lambda v: v("N", "idle_delay_ms"), "<", 10.0, "ms"),
]
for _mb in LARGE_SIZES:
    GOALS += [
        ("I %d MB / I_scan %d MB" % (_mb, _mb),
         lambda v, m=_mb: v("I_%d" % m, "p50_us") / v("I_scan_%d" % m, "p50_us"), "<=", 2.5, "x"),
        ("I %d MB peak resident growth / document size" % _mb,
         lambda v, m=_mb: v("I_%d" % m, "peak_growth_kib") * 1024.0 / v("I_%d" % m, "doc_bytes"),
         "<=", 3.0, "x"),
        ("I %d MB resident growth one second after the reply (MiB)" % _mb,
         lambda v, m=_mb: v("I_%d" % m, "rss_after_1s_growth_kib") / 1024.0, "<=", 4.0, "MiB"),
    ]
SOAK_GOALS = [
    ("H idle RSS (MiB)", lambda s: s["rss_idle_kib"] / 1024.0, "<", 16.0),
    ("H RSS growth over the soak (MiB)", lambda s: s["rss_growth_kib"] / 1024.0, "<", 2.0),
    ("H threads after - threads idle", lambda s: s["threads_after"] - s["threads_idle"], "<=", 0),
]


def met(value, comparison, limit):
    if value is None:
        return None
    return {"<=": value <= limit, "<": value < limit, ">=": value >= limit}[comparison]


def report(args, results):
    lines = []
    out = lines.append
    out("Figures: medians over %d round(s)" % len(results.rounds))
    out("")
    out("| figure | what | p50 (us) | p99 (us) | requests/s | CPU/request (us) | other |")
    out("|---|---|---|---|---|---|---|")
    for figure in FIGURES:
        if figure.key in results.skipped:
            out("| %s | %s | skipped: %s | | | | |" % (figure.key, figure.text,
                                                      results.skipped[figure.key]))
            continue
        p50 = results.value(figure.key, "p50_us") if "p50_us" in figure.metrics else None
        p99 = results.value(figure.key, "p99_us") if "p99_us" in figure.metrics else None
        rps = results.value(figure.key, "rps") if "rps" in figure.metrics else None
        cpu = results.value(figure.key, "cpu_us") if "cpu_us" in figure.metrics else None
        other = ""
        if "port_file_ms" in figure.metrics:
            other = "%s ms" % fmt(results.value(figure.key, "port_file_ms"), 2)
        doc = results.value(figure.key, "doc_bytes") if "doc_bytes" in figure.metrics else None
        if doc:
            parts = ["%.1f ms per MB" % (p50 / 1000.0 / (doc / MIB))] if p50 else []
            peak = results.value(figure.key, "peak_growth_kib")
            if peak is not None:
                parts.append("peak resident +%.1f MiB (%.1fx the document)" % (
                    peak / 1024.0, peak * 1024.0 / doc))
            after = results.value(figure.key, "rss_after_1s_growth_kib")
            if after is not None:
                parts.append("+%.1f MiB one second after the reply" % (after / 1024.0))
            other = "; ".join(parts)
        if "ping_after_crowd_ms" in figure.metrics:
            other = "%s ms" % fmt(results.value(figure.key, "ping_after_crowd_ms"), 2)
        if "idle_delay_ms" in figure.metrics:
            other = "alone %s ms, beside a new idle connection %s ms, beside a used one %s ms" % (
                fmt(results.value(figure.key, "first_alone_ms"), 2),
                fmt(results.value(figure.key, "first_beside_new_idle_ms"), 2),
                fmt(results.value(figure.key, "first_beside_used_idle_ms"), 2))
        out("| %s | %s | %s | %s | %s | %s | %s |" % (figure.key, figure.text, fmt(p50), fmt(p99),
                                                       fmt(rps, 0), fmt(cpu), other))
    if results.soak is not None:
        s = results.soak
        out("| H | %s | | | | | idle %.1f MiB, after %d requests %.1f MiB (growth %+.2f MiB: "
            "anonymous %+.2f, file-backed %+.2f; %+.2f MiB after the first batch of 2,000); "
            "threads %d idle, %d after |" % (
                SOAK.text, s["rss_idle_kib"] / 1024.0, s["soak_requests"],
                s["rss_after_kib"] / 1024.0, s["rss_growth_kib"] / 1024.0,
                s["rss_anon_growth_kib"] / 1024.0, s["rss_file_growth_kib"] / 1024.0,
                s["rss_growth_after_warmup_kib"] / 1024.0, s["threads_idle"],
                s["threads_after"]))
    elif "H" in results.skipped:
        out("| H | %s | skipped: %s | | | | |" % (SOAK.text, results.skipped["H"]))
    out("")
    out("Ratios and goals (ratios are medians of per-round ratios)")
    out("")
    out("| goal | value | limit | met |")
    out("|---|---|---|---|")
    summary = []
    for text, fn, comparison, limit, unit in GOALS:
        value = results.paired(fn)
        ok = met(value, comparison, limit)
        shown = fmt(value, 2) + ("x" if unit == "x" and value is not None else "")
        out("| %s | %s | %s %g | %s |" % (text, shown, comparison, limit,
                                          {True: "yes", False: "NO", None: "not measured"}[ok]))
        summary.append(ok)
    for text, fn, comparison, limit in SOAK_GOALS:
        value = fn(results.soak) if results.soak is not None else None
        ok = met(value, comparison, limit)
        out("| %s | %s | %s %g | %s |" % (text, fmt(value, 2), comparison, limit,
                                          {True: "yes", False: "NO", None: "not measured"}[ok]))
        summary.append(ok)
    out("")
    extra = []
    b, d = results.value("B", "p50_us"), results.value("D", "p50_us")
    a, floor = results.value("A", "p50_us"), results.value("L", "p50_us")
    if a and floor:
        extra.append("L p50 / A p50 = %.2fx" % results.paired(
            lambda v: v("L", "p50_us") / v("A", "p50_us")))
    if d and floor:
        extra.append("D p50 - L p50 = %s us" % fmt(results.paired(
            lambda v: v("D", "p50_us") - v("L", "p50_us"))))
    if a and b:
        extra.append("B p50 / A p50 = %.2fx" % (b / a))
    if results.value("C", "p50_us") and b:
        extra.append("C p50 / B p50 = %.2fx" % results.paired(
            lambda v: v("C", "p50_us") / v("B", "p50_us")))
    if d and b:
        extra.append("D p50 / B p50 = %s" % fmt(results.paired(
            lambda v: v("D", "p50_us") / v("B", "p50_us")), 2))
    if results.value("D", "cpu_us") and results.value("B", "cpu_us"):
        extra.append("D CPU / B CPU = %s" % fmt(results.paired(
            lambda v: v("D", "cpu_us") / v("B", "cpu_us")), 2))
    if results.value("B_conn8", "p50_us") and results.value("B_conn1", "p50_us"):
        extra.append("B_conn8 p50 / B_conn1 p50 (the same 8 connector processes against B's "
                     "server) = %.2fx" % results.paired(
                         lambda v: v("B_conn8", "p50_us") / v("B_conn1", "p50_us")))
    if results.value("K8", "rps") and results.value("F", "rps"):
        extra.append("K8 rate / F rate (8 connections / 8 in flight on one) = %.2fx" %
                     results.paired(lambda v: v("K8", "rps") / v("F", "rps")))
    if results.value("Bt_rate8", "rps") and results.value("B_rate8", "rps"):
        extra.append("new thread per request at 8 connections: %.2fx of B's rate" %
                     results.paired(lambda v: v("Bt_rate8", "rps") / v("B_rate8", "rps")))
    if extra:
        out("Also: " + "; ".join(extra))
        out("")
    if results.parts:
        out("Where the time goes (parts_benchmark, p50 in us, median over rounds)")
        out("")
        out("| step | p50 (us) |")
        out("|---|---|")
        for name, text in PARTS + FRAMEWORK_PARTS + TRACE_PARTS:
            values = [p.get(name) for p in results.parts if name in p]
            if values:
                out("| %s | %s |" % (text, fmt(median(values))))
        out("")
    return "\n".join(lines), summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", help="folder of the built *_benchmark programs "
                        "(default: build and use build/bench/bench)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.5,
                        help="seconds per figure per round")
    parser.add_argument("--soak", type=int, default=100000, help="requests of the H soak")
    parser.add_argument("--launches", type=int, default=3, help="launches per round for G")
    parser.add_argument("--smoke", action="store_true",
                        help="one short round: check that every benchmark still works")
    parser.add_argument("--sanitizer", default="", help="the build's sanitizer, if any")
    parser.add_argument("--only", help="comma-separated figure keys to run")
    parser.add_argument("--no-parts", action="store_true", help="skip parts_benchmark")
    parser.add_argument("--markdown", help="also write the tables to this file")
    parser.add_argument("--json", help="also write the raw per-round figures to this file")
    parser.add_argument("--timeout", type=int, default=600, help="seconds per program run")
    parser.add_argument("--verbose", "-v", action="store_true")
    args = parser.parse_args()

    extra = []
    if args.smoke:
        args.rounds, args.min_time, args.soak, args.launches = 1, 0.01, 200, 1
        args.timeout = min(args.timeout, 60)
        extra = ["--batch_scale=0.05"]
    extra += ["--soak_requests=%d" % args.soak, "--launches=%d" % args.launches]
    if not args.bin_dir:
        build(args.build_dir)
        args.bin_dir = os.path.join(args.build_dir, "bench")

    results = Results()
    wanted = set(args.only.split(",")) if args.only else None
    needed = {f.program for f in FIGURES + [SOAK] if wanted is None or f.key in wanted}
    if not args.no_parts:
        needed |= {program for program, _ in PART_TABLES}
    missing = sorted(p for p in needed - set(OPTIONAL_PROGRAMS)
                     if not program_path(args.bin_dir, p))
    if missing:
        print("benchmark failed: not built in %s: %s" % (args.bin_dir, ", ".join(missing)),
              file=sys.stderr)
        return 1
    for figure in FIGURES + [SOAK]:
        if wanted is not None and figure.key not in wanted:
            results.skipped[figure.key] = "not asked for"
        elif not program_path(args.bin_dir, figure.program):
            results.skipped[figure.key] = OPTIONAL_PROGRAMS[figure.program]
        elif args.smoke and figure.key in SMOKE_SKIPPED:
            results.skipped[figure.key] = "not in the smoke run"
        elif args.sanitizer == "thread" and figure.program == "zmq_benchmark":
            # libzmq is not built for ThreadSanitizer, which cannot see its synchronisation.
            results.skipped[figure.key] = "not under ThreadSanitizer"

    started = time.time()
    figures = [f for f in FIGURES if f.key not in results.skipped]
    try:
        for r in range(args.rounds):
            shift = r % max(1, len(figures))
            order = figures[shift:] + figures[:shift]
            if not args.smoke:
                print("round %d/%d ..." % (r + 1, args.rounds), flush=True)
            collect_round(args, results, order, extra)
        if "H" not in results.skipped:
            if not args.smoke:
                print("soak: %d requests ..." % args.soak, flush=True)
            reports, error = run_benchmarks(program_path(args.bin_dir, SOAK.program),
                                            [SOAK.name], 0.01, extra, args.timeout)
            if error:
                raise RuntimeError("H: " + error)
            results.soak = {m: reports[SOAK.name].get(m) for m in SOAK.metrics}
    except RuntimeError as failure:
        print("benchmark failed: %s" % failure, file=sys.stderr)
        return 1

    text, _ = report(args, results)
    if args.smoke:
        ran = [f.key for f in FIGURES if f.key not in results.skipped]
        ran += [] if "H" in results.skipped else ["H"]
        print("bench smoke: ran %s in %.1f s" % (", ".join(ran), time.time() - started))
        for key, why in sorted(results.skipped.items()):
            print("bench smoke: skipped %s (%s)" % (key, why))
        return 0
    print()
    print(text)
    print("(%d rounds, %.0f s)" % (args.rounds, time.time() - started))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": results.rounds, "parts": results.parts, "soak": results.soak,
                       "skipped": results.skipped}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
