"""One way for every tool to stop on bad input: one clear message on standard error, status 1."""

import os
import sys


class ToolError(Exception):
    """A failure the user caused (bad input, missing file); the tool reports it and exits 1."""


def os_error_text(error):
    """An OSError as one line: what failed, and on which file when it names one."""
    what = error.strerror or str(error)
    if error.filename is not None:
        return f"{error.filename}: {what}"
    return f"cannot complete a read or write: {what}"


def run_main(main):
    """Runs main(argv) and ends with one message and status 1 for a failure the user can cause: a
    ToolError, an input nested too deeply to read (RecursionError), or a file that cannot be read or
    written (OSError, e.g. a full disk); Ctrl-C ends with status 130."""
    name = os.path.basename(sys.argv[0])
    try:
        status = main(sys.argv[1:])
    except ToolError as error:
        _stop(name, str(error), 1)
    except RecursionError:
        _stop(name, "the input is nested too deeply to read", 1)
    except OSError as error:
        _stop(name, os_error_text(error), 1)
    except KeyboardInterrupt:
        _stop(name, "interrupted", 130)
    _flush_or_stop(name)
    sys.exit(status or 0)


def _stop(name, message, status):
    try:
        print(f"{name}: error: {message}", file=sys.stderr, flush=True)
    except OSError:
        pass
    # Output still buffered would otherwise fail once more at exit, with a traceback.
    _discard_stdout()
    sys.exit(status)


def _flush_or_stop(name):
    """Flushes standard output now, so that a full disk under it is one message, not a traceback at exit."""
    try:
        sys.stdout.flush()
    except OSError as error:
        _discard_stdout()
        try:
            print(f"{name}: error: cannot write the output: {error.strerror or error}", file=sys.stderr, flush=True)
        except OSError:
            pass
        sys.exit(1)


def _discard_stdout():
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError, AttributeError):
        pass


def warn(message):
    name = os.path.basename(sys.argv[0])
    print(f"{name}: warning: {message}", file=sys.stderr)
