"""The request logs of the test servers: one JSON text a line, appended while tests read them.

A server appends each line in one write to a file opened for appending, so lines never mix; a
reader takes the whole lines only, since the last one may still be on its way (a write that
crosses a page of the file shows its first part before the rest).
"""
import os


def append_line(path, text):
    """Appends `text` and a line feed to the file at `path` in one write."""
    data = (text + "\n").encode("utf-8")
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        written = os.write(fd, data)
        while written < len(data):  # only on a full disk or a signal: the rest, at the end
            written += os.write(fd, data[written:])
    finally:
        os.close(fd)


def whole_lines(path):
    """The finished lines of the log at `path` as text, without their line feeds; none when
    it does not exist yet. (Bytes first: a line still being written may end inside a
    character.)"""
    try:
        with open(path, "rb") as log:
            data = log.read()
    except FileNotFoundError:
        return []
    return [line.decode("utf-8") for line in data.split(b"\n")[:-1]]
