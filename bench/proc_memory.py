"""Memory of a running process, as the kernel counts it.

Private pages (smaps_rollup's Private_Clean + Private_Dirty) are what a
process costs the machine: the pages no other process maps. VmHWM counts
every resident page, the shared pages of the libraries that every process
maps anyway among them, so it is kept only for benchmarks that compare a
process with itself.
"""


def peak_kib(pid):
    """VmHWM of the process in KiB; 0 when the kernel does not report it."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def rollup_kib(pid):
    """The process's smaps_rollup fields in KiB ({"Private_Dirty": ..., "Pss": ...}); {} once it is gone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except (FileNotFoundError, ProcessLookupError):
        return {}
    return fields


def private_kib(pid):
    """Private_Clean + Private_Dirty of the process in KiB; 0 once it is gone."""
    fields = rollup_kib(pid)
    return fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def private_peak_kib(pid):
    """The most private memory the live process `pid` has held, in KiB. The
    kernel keeps a peak only of the whole resident set (VmHWM), so this is that
    peak less the pages the process shares with others now: exact while the
    shared pages stay as they were at the peak (libraries are mapped at start),
    and far closer than sampling, which misses what a run frees at once. Read it
    while the process still holds what it allocated (between requests)."""
    fields = rollup_kib(pid)
    shared = fields.get("Shared_Clean", 0) + fields.get("Shared_Dirty", 0)
    return peak_kib(pid) - shared
