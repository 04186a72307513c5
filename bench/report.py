#!/usr/bin/env python3
"""Prints the results table of bench/run.sh (Markdown) from the JSON files it wrote.

    bench/report.py RESULTS-DIR [NOTE]

Medians throughout: of the benchmark repetitions for the benchmarks, of every run of every round
for the start-up programs. Times are wall-clock times; the search rows give the ratio of CPU times
too, which the load of other programs on the machine disturbs less.
"""

import glob
import json
import os
import statistics
import subprocess
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def medians(path):
    """Benchmark name -> {real, cpu (seconds), bytes_per_second, counters...} of the medians."""
    result = {}
    if not os.path.exists(path):
        return result
    with open(path) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].replace("/real_time", "").replace("/iterations:1", "")
        scale = UNIT[b["time_unit"]]
        entry = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        entry["real"] = b["real_time"] * scale
        entry["cpu"] = b["cpu_time"] * scale
        result[name] = entry
    return result


def startup(out):
    """Program -> (median wall time of every run, fastest run, mean CPU time) in seconds."""
    times, cpu = {}, {}
    for path in sorted(glob.glob(os.path.join(out, "startup-*.json"))):
        with open(path) as f:
            for r in json.load(f)["results"]:
                name = os.path.basename(r["command"].split()[0])
                times.setdefault(name, []).extend(r["times"])
                cpu.setdefault(name, []).append(r["user"] + r["system"])
    return {k: (statistics.median(v), min(v), statistics.mean(cpu[k])) for k, v in times.items()}


def gbps(bps):
    return f"{bps / 1e9:.2f} GB/s" if bps >= 1e9 else f"{bps / 1e6:.0f} MB/s"


def duration(seconds):
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} µs"


def verdict(ok):
    return "met" if ok else "**missed**"


def machine():
    lines = [f"- `nproc`: {os.cpu_count()}"]
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines()
        wanted = ("Architecture", "CPU(s)", "Model name", "Thread(s) per core", "Core(s) per socket",
                  "CPU max MHz", "BogoMIPS", "L2 cache", "L3 cache", "Hypervisor vendor")
        for line in lscpu:
            key = line.split(":")[0].strip()
            if key in wanted:
                lines.append(f"- {key}: {line.split(':', 1)[1].strip()}")
    except OSError:
        pass
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                lines.append(f"- memory: {int(line.split()[1]) / 1024 / 1024:.1f} GiB")
    lines.append(f"- kernel: {os.uname().release}")
    return lines


def main():
    out = sys.argv[1]
    note = sys.argv[2] if len(sys.argv) > 2 else ""
    r = medians(os.path.join(out, "records.json"))
    e = medians(os.path.join(out, "editor.json"))
    s = startup(out)
    rows = []

    def row(what, result, reference, ratio, target, ok):
        rows.append(f"| {what} | {result} | {reference} | {ratio} | {target} | {verdict(ok)} |")

    players = int(r.get("number_search_last/0", {}).get("records", 0))
    for kind, noun in (("players", "player"), ("teams", "team")):
        floor = r.get(f"floor_read_1MiB/{kind}")
        walk = r.get(f"walk_last/{kind}")
        if not floor or not walk:
            continue
        for case, what in (("last", f"only the last {noun} matches"),
                           ("none", f"no {noun} matches")):
            search = r.get(f"search_{case}/{kind}")
            if not search:
                continue
            ratio = search["real"] / floor["real"]
            cpu = search["cpu"] / floor["cpu"]
            row(f"Text search, {what} ({kind} file)", gbps(search["bytes_per_second"]),
                f"plain 1 MiB reads: {gbps(floor['bytes_per_second'])}",
                f"{ratio:.2f}× the reads' time (CPU {cpu:.2f}×)", "≤ 1.3×", ratio <= 1.3)
            speedup = walk["real"] / search["real"]
            row(f"Text search, {what} ({kind} file)", duration(search["real"]),
                f"record walk: {gbps(walk['bytes_per_second'])}, {duration(walk['real'])}",
                f"{speedup:.0f}× faster", "≥ 20×", speedup >= 20)
        screen = e.get(f"editor_search_last/{kind}")
        if screen:
            ratio = screen["real"] / floor["real"]
            rows.append(f"| Text search through the {noun} screen, only the last {noun} matches "
                        f"(Search button, progress dialog) | {gbps(screen['bytes_per_second'])} | "
                        f"plain 1 MiB reads: {gbps(floor['bytes_per_second'])} | "
                        f"{ratio:.2f}× (CPU {screen['cpu'] / floor['cpu']:.2f}×) | — | |")

    sizes = [(n, r[f"number_search_last/{n}"]) for n in ("100", "100000", "0")
             if f"number_search_last/{n}" in r]
    if sizes:
        times = [b["real"] for _, b in sizes]
        counts = ", ".join(f"{int(b.get('records', 0)):,}" for _, b in sizes)
        row(f"Number search for the last player ({counts} players)",
            " / ".join(duration(t) for t in times), "", f"largest/smallest {max(times) / min(times):.2f}×",
            "< 1 ms, independent of the size", max(times) < 1e-3)

    for kind, noun in (("players", "player"), ("teams", "team")):
        read = r.get(f"display_read_one/{kind}")
        shown = e.get(f"editor_display/{kind}")
        if read and shown:
            rows.append(f"| Display of one {noun} (Next on the screen, with the repaint) | "
                        f"{duration(shown['real'])} | the record's read alone: "
                        f"{duration(read['real'])} | | per operation | |")
        save = r.get(f"save_one/{kind}")
        saved = e.get(f"editor_save/{kind}")
        if save and saved:
            rows.append(f"| Save of one {noun} (Save Changes: checks, write, flush to the disk, "
                        f"close, reopen) | {duration(saved['real'])} | write, flush, close and "
                        f"reopen alone: {duration(save['real'])} | | per operation | |")
        edited = e.get(f"editor_cell_edit/{kind}")
        if edited and saved:
            paint = (f", of it the cell's paint {edited['paint_us']:.0f} µs"
                     if "paint_us" in edited else "")
            rows.append(f"| Edit of one cell in the {noun} browser (the editor's value handed on: "
                        f"checks, history, write, flush, the cell read afresh and painted{paint}) | "
                        f"{duration(edited['real'])} | the screen's save: "
                        f"{duration(saved['real'])} | {edited['real'] / saved['real']:.2f}x | "
                        f"per operation | no slower than a save |")
        entered = e.get(f"editor_cell_edit_by_enter/{kind}")
        clicked = e.get(f"editor_save_by_mouse/{kind}")
        if entered and clicked:
            rows.append(f"| The same edit from Enter in the cell's editor to the table painted | "
                        f"{duration(entered['real'])} | the save clicked with the mouse: "
                        f"{duration(clicked['real'])} | "
                        f"{entered['real'] / clicked['real']:.2f}x | per operation | |")

    memory = r.get("peak_memory_search")
    if memory:
        above = memory["above_idle_MiB"]
        row("Peak memory while searching the whole player file (scanner)",
            f"{above:.2f} MiB above before the search", "", "", "≤ 16 MiB", above <= 16)
    for kind, noun in (("players", "player"), ("teams", "team")):
        m = e.get(f"editor_peak_memory/{kind}")
        if m:
            row(f"Peak memory of the editor while it searches the whole {noun} file",
                f"{m['above_idle_MiB']:.2f} MiB above the idle editor",
                f"idle editor: {m['idle_MiB']:.0f} MiB resident", "", "≤ 16 MiB",
                m["above_idle_MiB"] <= 16)

    if "velmaro-startup-editor" in s and "velmaro-startup-minimal" in s:
        editor, minimal = s["velmaro-startup-editor"], s["velmaro-startup-minimal"]
        ratio = editor[0] / minimal[0]
        row("Start-up to the first shown window under Xvfb", duration(editor[0]),
            f"minimal Qt Widgets program: {duration(minimal[0])}",
            f"{ratio:.2f}× (fastest runs {editor[1] / minimal[1]:.2f}×, CPU time "
            f"{editor[2] * 1e3:.0f} / {minimal[2] * 1e3:.0f} ms = {editor[2] / minimal[2]:.2f}×)",
            "≤ 1.25×", ratio <= 1.25)

    sizes = []
    for name in ("players.db1", "tmdata.db1"):
        path = os.path.join(out, os.pardir, name)
        if os.path.exists(path):
            sizes.append(f"{name} {os.path.getsize(path):,} bytes")
    print(f"Files: {players:,} players; {', '.join(sizes)}; read once before, so in the page cache.")
    if note:
        print(f"\n{note}")
    print()
    print("| What | Result (median) | Compared with | Ratio | Target | |")
    print("|---|---|---|---|---|---|")
    print("\n".join(rows))
    print()
    print("Machine:")
    print("\n".join(machine()))
    load = os.path.join(out, "load.txt")
    if os.path.exists(load):
        with open(load) as f:
            print("- load average (1, 5, 15 min) during the run: " +
                  "; ".join(line.strip() for line in f))


if __name__ == "__main__":
    main()
