"""Runs of the simulator and their records: the file names a run writes, the run itself with its
messages watched for the time-budget warning, and the JSON record kept beside its coverage file
(the 28 arguments, the program's version, the exit status and whether the results are partial).

Run as `python3 -m launcher_tools.runrecords --launcher PATH [--cwd DIR] -- ARG1 ... ARG28` it runs
the simulator once, passes its messages through, writes the record and ends with the run's status."""

import argparse
import datetime
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import time

from . import programs, textnumbers, wholefile
from .errors import ToolError

ARGUMENT_COUNT = 28
TRANSMITTER = slice(12, 15)  # arguments 13 to 15
SAVERAYS = 23  # argument 24

# The warning a run gives when its time budget ended the propagation with rays still active; the
# run still ends with status 0 and writes what it traced.
BUDGET_WARNING = re.compile(r"time budget of (\S+) s spent: (\d+) of (\d+) rays not traced, the results are partial")


def transmitter_text(x, y, z):
    """The transmitter as the simulator names its files: [x, y, z], six significant digits each
    (the default form of a C++ stream), from the arguments read as atof reads them."""
    return "[" + ", ".join("%.6g" % textnumbers.atof(v) for v in (x, y, z)) + "]"


def work_folder(buildings_path):
    """The work folder the simulator derives from the building polygon path: everything up to the
    first "tmp/", the identifier after it and "/"."""
    position = buildings_path.find("tmp/")
    if position < 0:
        raise ToolError(f"building polygon file {buildings_path} must lie in a run folder below a folder "
                        "named tmp (tmp/RUN/...)")
    rest = buildings_path[position + 4:]
    return buildings_path[:position + 4] + rest.split("/")[0] + "/"


def coverage_path(arguments):
    return work_folder(arguments[0]) + "coverage/" + transmitter_text(*arguments[TRANSMITTER]) + ".txt"


def ray_dump_path(arguments):
    """The ray dump's path when the run writes one (SAVERAYS read as atoi, on exactly at 1), else None."""
    if int(textnumbers.atof(arguments[SAVERAYS])) != 1:
        return None
    return arguments[4] + transmitter_text(*arguments[TRANSMITTER]) + ".txt"


def record_path(coverage_file):
    """The run record beside a coverage file: the same name with .json for .txt."""
    stem = coverage_file[:-4] if coverage_file.endswith(".txt") else coverage_file
    return stem + ".json"


def run(launcher, arguments, cwd=None, env=None, echo=sys.stdout):
    """Runs the simulator; its messages (standard output and error) pass through to `echo` as they
    come. Returns (exit status as a shell reports it, the budget warning's line or None, seconds)."""
    started = time.monotonic()
    try:
        process = subprocess.Popen([launcher] + list(arguments), cwd=cwd, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, errors="replace", bufsize=1)
    except OSError as error:
        raise ToolError(f"cannot start the simulator {launcher}: {error.strerror}") from None
    warning = None
    with process.stdout:
        for line in process.stdout:
            echo.write(line)
            echo.flush()
            match = BUDGET_WARNING.search(line)
            if match and warning is None:
                warning = match.group(0)
    status = process.wait()
    return (128 - status if status < 0 else status), warning, time.monotonic() - started


def make_record(launcher, arguments, status, warning, seconds, started, **extra):
    record = {
        "arguments": list(arguments),
        "program": os.path.abspath(launcher),
        "version": programs.version_of(launcher),
        "exit_status": status,
        "partial": warning is not None,
        "budget_warning": warning,
        "started": started,
        "seconds": round(seconds, 3),
        "host": socket.gethostname(),
    }
    record.update(extra)
    return record


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def coverage_beside(record_file):
    """The coverage file a record stands beside: the same name with .txt for .json."""
    stem = record_file[:-5] if record_file.endswith(".json") else record_file
    return stem + ".txt"


def file_stamp(path):
    """What ties a record to its coverage file: the file's size, modification time (ns) and SHA-256;
    None when the file cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as stream:
            status = os.fstat(stream.fileno())
            for block in iter(lambda: stream.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return {"size": status.st_size, "mtime_ns": status.st_mtime_ns, "sha256": digest.hexdigest()}


def stamp_mismatch(record, coverage_file):
    """Why a record does not belong to the coverage file beside it (a text), or None when it does:
    the file's size and SHA-256 must be those recorded, so a later run that replaced the file
    (by another program, or a direct run) makes the record stale."""
    status = record.get("exit_status")
    if status not in (0, None):
        return f"the run it records ended with status {status}"
    recorded = record.get("coverage_stamp")
    if not isinstance(recorded, dict):
        return "it names no coverage file size and hash (written before records did)"
    current = file_stamp(coverage_file)
    if current is None:
        return "the coverage file cannot be read"
    if recorded.get("size") != current["size"] or recorded.get("sha256") != current["sha256"]:
        return (f"the coverage file was replaced after the run (recorded {recorded.get('size')} bytes, "
                f"now {current['size']} bytes{', other content' if recorded.get('size') == current['size'] else ''})")
    return None


def write_record(path, record):
    """Writes the record whole (a temporary file renamed over it), with the stamp of the coverage
    file beside it when the run succeeded (a failed run's file is not its result); the folder must
    exist."""
    stamp = file_stamp(coverage_beside(path)) if record.get("exit_status") == 0 else None
    if stamp is not None:
        record = dict(record, coverage_stamp=stamp)
    wholefile.write_text_whole(path, json.dumps(record, indent=2) + "\n")


def read_record(path):
    try:
        with open(path, "r", encoding="utf-8") as stream:
            record = json.load(stream)
    except (OSError, ValueError, RecursionError):
        return None
    return record if isinstance(record, dict) else None


def current_record(coverage_file, warn=None):
    """The record beside a coverage file when it belongs to it, else None; a record that does not
    is reported through `warn` (one line) and ignored."""
    path = record_path(coverage_file)
    if not os.path.exists(path):
        return None
    record = read_record(path)
    if record is None:
        reason = "it is not a readable JSON object"
    else:
        reason = stamp_mismatch(record, coverage_file)
    if reason is None:
        return record
    if warn is not None:
        warn(f"ignoring the run record {path}: {reason}")
    return None


def main(argv):
    parser = argparse.ArgumentParser(prog="runrecords", description="Runs the simulator once and records the run "
                                     "beside its coverage file.")
    parser.add_argument("--launcher", default=programs.launcher(), metavar="PATH")
    parser.add_argument("--cwd", metavar="DIR", help="folder to run in (default: the current one)")
    parser.add_argument("arguments", nargs=argparse.REMAINDER, metavar="ARG")
    args = parser.parse_args(argv)
    arguments = args.arguments[1:] if args.arguments[:1] == ["--"] else args.arguments
    if len(arguments) != ARGUMENT_COUNT:
        parser.error(f"expected the {ARGUMENT_COUNT} arguments of one run, got {len(arguments)}")
    started = utc_now()
    status, warning, seconds = run(args.launcher, arguments, cwd=args.cwd)
    coverage = coverage_path(arguments)
    folder = os.path.join(args.cwd or ".", os.path.dirname(coverage))
    if os.path.isdir(folder):
        write_record(os.path.join(args.cwd or ".", record_path(coverage)),
                     make_record(args.launcher, arguments, status, warning, seconds, started,
                                 coverage_file=coverage, ray_dump=ray_dump_path(arguments)))
    else:
        print(f"runrecords: warning: no record written, the coverage folder {folder} does not exist", file=sys.stderr)
    return status


if __name__ == "__main__":
    from .errors import run_main
    run_main(main)
