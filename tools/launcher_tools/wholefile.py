"""Files written whole or not at all: the content goes to a temporary file beside the target,
which is renamed over the target only when it is complete, so that a failure leaves no half file."""

import contextlib
import os
import tempfile


@contextlib.contextmanager
def whole_file(path, mode=0o644):
    """Yields a temporary path beside `path` for the caller to write (by any means, e.g. a plotting
    library's save); on success it gets `mode` and replaces `path`, on failure it is removed."""
    folder = os.path.dirname(os.path.abspath(path))
    name, extension = os.path.splitext(os.path.basename(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}.partial-", suffix=extension)
    os.close(handle)
    try:
        yield temporary
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except OSError as error:
        if error.filename is not None:
            raise
        # A failed write (a full disk) names no file by itself: name the one being written.
        raise OSError(error.errno, error.strerror, path) from None
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def write_text_whole(path, text, mode=0o644):
    """Writes the text (UTF-8, line feeds as given) to `path` whole or not at all."""
    with whole_file(path, mode) as temporary:
        with open(temporary, "w", encoding="utf-8", newline="\n") as stream:
            stream.write(text)
