"""Peak resident memory of a running process, as the kernel counts it."""


def peak_kib(pid):
    """VmHWM of the process in KiB; 0 when the kernel does not report it."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0
