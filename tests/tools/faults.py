"""The ending every check of tests/tools shares."""


def report(faults, summary):
    """Prints each fault, then the summary line; the exit status: 1 when
    there is a fault, else 0."""
    for fault in faults:
        print(fault)
    print(summary)
    return 1 if faults else 0
